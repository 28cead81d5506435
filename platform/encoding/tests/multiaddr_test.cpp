/*
 * Checks that a multiaddr has the same meaning as text and as bytes, and that malformed input in
 * either form is refused. Golden vectors supply accepted pairs and refused inputs, two tables fix
 * the error messages for text and for bytes, and a last test feeds truncated and random bytes
 * through the parser. Both forms meet in one value type, so the tests parse from one side, print
 * or serialize to the other and compare the values.
 */
#include "platform/encoding/multiaddr.hpp"

#include <gtest/gtest.h>

#include <random>

#include "platform/encoding/hex.hpp"
#include "platform/encoding/tests/vectors.hpp"

using platform::multiaddr::Multiaddr;
using encoding_test::unhex;
using encoding_test::vectors;

TEST(Multiaddr, MatchesOracleTextAndBytes) {
  for (const auto& v : golden::rows(vectors().at("multiaddr"), "valid")) {
    const std::string text = v.at("text");
    // The printed form, which can differ from the text that was parsed.
    const std::string canonical = v.at("canonical");
    const auto bytes = unhex(v.at("hex"));
    auto m = Multiaddr::parse(text);
    ASSERT_TRUE(m.has_value()) << text << ": " << m.error().to_string();
    EXPECT_EQ(m->bytes(), bytes) << text;
    EXPECT_EQ(m->to_string(), canonical);
    EXPECT_EQ(m->debug_string(), canonical);

    auto from_bytes = Multiaddr::from_bytes(bytes);
    ASSERT_TRUE(from_bytes.has_value()) << text << ": " << from_bytes.error().to_string();
    // Both ways in must lead to equal values, whichever form the address came from.
    EXPECT_EQ(*from_bytes, *m);
    EXPECT_EQ(from_bytes->to_string(), canonical);
  }
}

// Only the refusal is compared here; the wording of the errors is fixed by the tables below.
TEST(Multiaddr, RefusesWhatTheOracleRefuses) {
  for (const auto& v : golden::rows(vectors().at("multiaddr"), "invalid_text"))
    EXPECT_FALSE(Multiaddr::parse(v.get<std::string>()).has_value()) << v;
  for (const auto& v : golden::rows(vectors().at("multiaddr"), "invalid_bytes"))
    EXPECT_FALSE(Multiaddr::from_bytes(unhex(v)).has_value()) << v;
}

// The empty address is a valid value: empty text and empty bytes both parse to it, whereas a lone
// "/" is an error.
TEST(Multiaddr, Empty) {
  const Multiaddr empty = Multiaddr::empty();
  EXPECT_TRUE(empty.is_empty());
  EXPECT_EQ(empty.to_string(), "");
  EXPECT_EQ(empty.debug_string(), "");
  EXPECT_TRUE(empty.bytes().empty());
  EXPECT_EQ(Multiaddr::parse("").value(), empty);
  EXPECT_EQ(Multiaddr::from_bytes({}).value(), empty);
  EXPECT_FALSE(Multiaddr::parse("/ip4/1.2.3.4").value().is_empty());
}

// Hex digits become lower case, the run of zero groups shrinks to "::", and the port loses its
// leading zero. "080" is read as decimal 80.
TEST(Multiaddr, NonCanonicalTextPrintsCanonically) {
  EXPECT_EQ(Multiaddr::parse("/ip6/2001:DB8:0:0::1/tcp/080").value().to_string(),
            "/ip6/2001:db8::1/tcp/80");
}

struct BadText {
  std::string text;
  std::string message;
};

class MultiaddrRejectsText : public testing::TestWithParam<BadText> {};

TEST_P(MultiaddrRejectsText, WithMessage) {
  auto r = Multiaddr::parse(GetParam().text);
  ASSERT_FALSE(r.has_value()) << GetParam().text;
  EXPECT_EQ(r.error().to_string(), GetParam().message);
  // The debug form of an error must not differ from the normal one.
  EXPECT_EQ(r.error().debug_string(), GetParam().message);
}

// Names and values are read in turn. In "/http/80" the http part takes no value, so "80" is read
// as the next protocol name. A closing "/" is an empty name after a complete part, but a missing
// value after "/dns". Unknown names are cut to 64 characters followed by "...", while the value of
// 50 digits is quoted in full.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultiaddrRejectsText,
    testing::Values(
        BadText{"/foo", "invalid multiaddr: unknown protocol 'foo'"},
        BadText{"/ip4/1.2.3.4/tcp/1/foo", "invalid multiaddr: unknown protocol 'foo'"},
        BadText{"/ipfs/QmcgpsyWgH8Y8ajJz1Cu72KnS5uo2Aa2LpzU7kinSupNKC",
                "invalid multiaddr: unknown protocol 'ipfs'"},
        BadText{"/http/80", "invalid multiaddr: unknown protocol '80'"},
        BadText{"ip4/1.2.3.4", "invalid multiaddr: must begin with '/'"},
        BadText{" /ip4/1.2.3.4", "invalid multiaddr: must begin with '/'"},
        BadText{"/", "invalid multiaddr: empty protocol name"},
        BadText{"/ip4/1.2.3.4/", "invalid multiaddr: empty protocol name"},
        BadText{"//ip4/1.2.3.4", "invalid multiaddr: empty protocol name"},
        BadText{"/ip4/1.2.3.4//tcp/1", "invalid multiaddr: empty protocol name"},
        BadText{"/ip4", "invalid multiaddr: missing value for 'ip4'"},
        BadText{"/tcp", "invalid multiaddr: missing value for 'tcp'"},
        BadText{"/dns/", "invalid multiaddr: missing value for 'dns'"},
        BadText{"/p2p", "invalid multiaddr: missing value for 'p2p'"},
        BadText{"/ip4/1.2.3", "invalid multiaddr: invalid value '1.2.3' for 'ip4'"},
        BadText{"/ip4/01.2.3.4", "invalid multiaddr: invalid value '01.2.3.4' for 'ip4'"},
        BadText{"/ip4/256.0.0.1", "invalid multiaddr: invalid value '256.0.0.1' for 'ip4'"},
        BadText{"/ip4/1.2.3.4.", "invalid multiaddr: invalid value '1.2.3.4.' for 'ip4'"},
        BadText{"/ip4/1.2.3.1234", "invalid multiaddr: invalid value '1.2.3.1234' for 'ip4'"},
        BadText{"/ip4/::1", "invalid multiaddr: invalid value '::1' for 'ip4'"},
        BadText{"/ip6/1.2.3.4", "invalid multiaddr: invalid value '1.2.3.4' for 'ip6'"},
        BadText{"/ip6/fe80::1%eth0", "invalid multiaddr: invalid value 'fe80::1%eth0' for 'ip6'"},
        BadText{"/ip6/" + std::string(50, '1'),
                "invalid multiaddr: invalid value '" + std::string(50, '1') + "' for 'ip6'"},
        BadText{"/tcp/65536", "invalid multiaddr: invalid value '65536' for 'tcp'"},
        BadText{"/tcp/+1", "invalid multiaddr: invalid value '+1' for 'tcp'"},
        BadText{"/udp/-1", "invalid multiaddr: invalid value '-1' for 'udp'"},
        BadText{"/udp/99999999999999999999999",
                "invalid multiaddr: invalid value '99999999999999999999999' for 'udp'"},
        BadText{"/dns/\xff", "invalid multiaddr: invalid value '\\xff' for 'dns'"},
        BadText{"/p2p/abc0", "invalid multiaddr: invalid value 'abc0' for 'p2p'"},
        // Base58 of 0x12 0x20 without the digest.
        BadText{"/p2p/3yQ", "invalid multiaddr: invalid value '3yQ' for 'p2p'"},
        BadText{"/" + std::string(100, 'x'),
                "invalid multiaddr: unknown protocol '" + std::string(64, 'x') + "...'"}));

// Each pair holds the input bytes in hex and the expected message.
class MultiaddrRejectsBytes : public testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(MultiaddrRejectsBytes, WithMessage) {
  auto r = Multiaddr::from_bytes(unhex(GetParam().first));
  ASSERT_FALSE(r.has_value()) << GetParam().first;
  EXPECT_EQ(r.error().to_string(), GetParam().second);
}

// Codes and lengths are varints, 7 bits per byte with the low bits first: e7 07 is 103 + 7 * 128 =
// 999. In "3505616263" the length says 5 and only 3 bytes follow, so the value is truncated. In
// "a503021220" the two announced bytes are present, but they are only the header of a digest.
// "35012f" is the name "/", which could not be told from a separator in the text form.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultiaddrRejectsBytes,
    testing::Values(
        std::pair{"04010203", "invalid multiaddr: truncated value for 'ip4'"},
        std::pair{"29", "invalid multiaddr: truncated value for 'ip6'"},
        std::pair{"0601", "invalid multiaddr: truncated value for 'tcp'"},
        std::pair{"3505616263", "invalid multiaddr: truncated value for 'dns'"},
        std::pair{"35", "invalid multiaddr: bad value length for 'dns'"},
        std::pair{"3500", "invalid multiaddr: invalid value for 'dns'"},
        std::pair{"35012f", "invalid multiaddr: invalid value for 'dns'"},
        std::pair{"3502c328", "invalid multiaddr: invalid value for 'dns'"},  // bad UTF-8
        std::pair{"a503021220", "invalid multiaddr: invalid value for 'p2p'"},  // digest missing
        std::pair{"a5030212", "invalid multiaddr: truncated value for 'p2p'"},
        std::pair{"8400", "invalid multiaddr: bad protocol code"},  // 4, not minimal
        std::pair{"ff", "invalid multiaddr: bad protocol code"},
        std::pair{"ffffffffffffffffffff01", "invalid multiaddr: bad protocol code"},
        std::pair{"e707", "invalid multiaddr: unknown protocol code 999"},
        std::pair{"0401020304e707", "invalid multiaddr: unknown protocol code 999"}));

// Truncations of valid byte forms and random bytes end in a value or an
// error; every accepted value prints and parses back to itself.
TEST(Multiaddr, ArbitraryBytesAreSafe) {
  // The fixed seed makes the inputs the same in every run, so a failure can be repeated.
  std::mt19937 rng(4001);
  std::vector<std::vector<std::uint8_t>> inputs;
  for (const auto& v : golden::rows(vectors().at("multiaddr"), "valid")) {
    const auto bytes = unhex(v.at("hex"));
    // n runs from 0 to the full size, so the empty input and the complete address are included.
    for (std::size_t n = 0; n <= bytes.size(); ++n) inputs.emplace_back(bytes.begin(), bytes.begin() + n);
  }
  for (int i = 0; i < 2000; ++i) {
    std::vector<std::uint8_t> b(rng() % 24);
    // About a quarter of the bytes are arbitrary. The others come from the eight in the literal,
    // such as 0x04 and 0x06, which begin known codes, so more inputs get past the first code. The
    // index stays within 0 to 7 and does not reach the terminating zero.
    for (auto& x : b) x = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : "\x04\x06\x29\x35\xa5\x03\x91\x02"[rng() % 8]);
    inputs.push_back(std::move(b));
  }
  for (const auto& in : inputs) {
    auto m = Multiaddr::from_bytes(in);
    // A refusal is a valid outcome; only accepted values have to survive the round trip.
    if (!m) continue;
    // Going through text catches values that from_bytes accepts but whose printed form parse
    // refuses or reads differently.
    auto again = Multiaddr::parse(m->to_string());
    ASSERT_TRUE(again.has_value()) << platform::hex::encode(in) << " -> " << m->to_string();
    EXPECT_EQ(*again, *m) << m->to_string();
  }
}
