// Point decoding against vectors from py_ecc (tests/vectors/gen_bls.py).
#include <gtest/gtest.h>

#include <random>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/bls/bls.hpp"
#include "platform/core/tests/golden.hpp"
#include "platform/encoding/hex.hpp"

namespace {

using platform::bls::PublicKey;
using platform::bls::Signature;

const nlohmann::json& vectors() { return golden::file("bls.json"); }

std::vector<uint8_t> unhex(const std::string& s) { return platform::hex::decode(s).value(); }

template <class Point>
void check_group(const char* group) {
  const auto& rows = golden::rows(vectors(), group);
  for (const auto& row : rows) {
    const std::string name = row.at("name");
    const auto bytes = unhex(row.at("bytes"));
    auto point = Point::from_bytes(bytes);
    if (!row.at("ok").get<bool>()) {
      ASSERT_FALSE(point.has_value()) << group << ": " << name;
      EXPECT_EQ(point.error().to_string(), "Invalid value was given to the function");
      continue;
    }
    ASSERT_TRUE(point.has_value()) << group << ": " << name;
    const auto compressed = unhex(row.at("compressed"));
    EXPECT_EQ(std::vector<uint8_t>(point->to_bytes().begin(), point->to_bytes().end()), compressed)
        << group << ": " << name;
    // The compressed form decodes to the same point, and only it is a compressed input.
    auto again = Point::from_compressed(compressed);
    ASSERT_TRUE(again.has_value()) << group << ": " << name;
    EXPECT_EQ(*again, *point);
    if (bytes.size() != compressed.size()) {
      EXPECT_FALSE(Point::from_compressed(bytes).has_value()) << group << ": " << name;
    }
  }
}

TEST(BlsGolden, SignaturesInG1) { check_group<Signature>("g1"); }
TEST(BlsGolden, PublicKeysInG2) { check_group<PublicKey>("g2"); }

TEST(Bls, Base64OfCompressedForm) {
  // The G2 generator, compressed.
  const auto bytes = unhex(vectors().at("g2").at(12).at("compressed"));
  auto key = PublicKey::from_compressed(bytes);
  ASSERT_TRUE(key.has_value());
  const std::string text = key->to_base64();
  EXPECT_EQ(text.size(), 128u);
  EXPECT_EQ(text.find('='), std::string::npos);
  auto sig = Signature::from_compressed(unhex(vectors().at("g1").at(12).at("compressed")));
  ASSERT_TRUE(sig.has_value());
  EXPECT_EQ(sig->to_base64().size(), 64u);
}

}  // namespace

namespace {

TEST(Bls, DefaultIsThePointAtInfinity) {
  std::vector<uint8_t> g2(96, 0), g1(48, 0);
  g2[0] = g1[0] = 0xc0;
  EXPECT_EQ(PublicKey::from_compressed(g2).value(), PublicKey());
  EXPECT_EQ(Signature::from_compressed(g1).value(), Signature());
}

}  // namespace

namespace {

// Arbitrary bytes never crash the decoder, and whatever it accepts re-encodes to a compressed
// form that decodes to the same point. Random x coordinates are on the curve about half the time.
template <class Point>
void random_inputs(std::size_t compressed_len, uint32_t seed) {
  std::mt19937 rng(seed);
  int accepted = 0;
  for (int i = 0; i < 200; ++i) {
    const std::size_t len = (i % 3 == 0) ? compressed_len * 2 : compressed_len;
    std::vector<uint8_t> bytes(len);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    if (len == compressed_len) {
      // Flags 100 or 101, and every coordinate below 2^381 so most are below p.
      bytes[0] = static_cast<uint8_t>(0x80 | (bytes[0] & 0x3f & ~0x1e));
      if (len == 96) bytes[48] &= 0x01;
    }
    auto point = Point::from_bytes(bytes);
    if (!point) continue;
    ++accepted;
    auto again = Point::from_compressed(point->to_bytes());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *point);
    EXPECT_EQ(std::vector<uint8_t>(point->to_bytes().begin(), point->to_bytes().end()), bytes);
  }
  EXPECT_GT(accepted, 20);
}

TEST(Bls, RandomG1Inputs) { random_inputs<Signature>(48, 1); }
TEST(Bls, RandomG2Inputs) { random_inputs<PublicKey>(96, 2); }

}  // namespace
