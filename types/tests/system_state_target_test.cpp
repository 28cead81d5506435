// The BCS payload of a target object against hand-laid bytes (tests/vectors/gen_state.py).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/encoding/hex.hpp"
#include "types/system_state.hpp"

using namespace types;

namespace {

const nlohmann::json& vectors() {
  static const nlohmann::json doc = [] {
    std::ifstream in(MIRN_SOURCE_DIR "/tests/vectors/state.json");
    if (!in) throw std::runtime_error("cannot open tests/vectors/state.json");
    return nlohmann::json::parse(in);
  }();
  return doc;
}

std::vector<uint8_t> unhex(const std::string& s) { return platform::hex::decode(s).value(); }

TEST(TargetV1Golden, DecodesAndEncodesBack) {
  ASSERT_FALSE(vectors().at("targets").empty());
  for (const auto& row : vectors().at("targets")) {
    const std::string name = row.at("name");
    auto target = TargetV1::from_bcs_bytes(unhex(row.at("bytes")));
    if (row.contains("error")) {
      ASSERT_FALSE(target.has_value()) << name;
      EXPECT_EQ(target.error().to_string(), row.at("error").get<std::string>()) << name;
      continue;
    }
    ASSERT_TRUE(target.has_value()) << name << ": " << target.error().to_string();
    auto again = platform::bcs::to_bytes(*target);
    ASSERT_TRUE(again.has_value()) << name;
    EXPECT_EQ(platform::hex::encode(*again), row.at("canonical").get<std::string>()) << name;

    EXPECT_EQ(target->status.value.index(), row.at("status").get<std::size_t>()) << name;
    if (row.contains("fill_epoch")) {
      EXPECT_EQ(std::get<TargetStatus::Filled>(target->status.value).fill_epoch, row.at("fill_epoch").get<uint64_t>());
    }
    EXPECT_EQ(target->model_ids.size(), row.at("model_ids").get<std::size_t>()) << name;
    EXPECT_EQ(target->submission_reporters.size(), row.at("reporters").get<std::size_t>()) << name;
    if (row.at("url").is_null()) {
      EXPECT_FALSE(target->winning_data_manifest.has_value()) << name;
    } else {
      ASSERT_TRUE(target->winning_data_manifest.has_value()) << name;
      const auto& m = target->winning_data_manifest->manifest;
      EXPECT_EQ(m.url().to_string(), row.at("url").get<std::string>()) << name;
      EXPECT_EQ(m.metadata().size(), row.at("manifest_size").get<uint64_t>()) << name;
    }
  }
}

TEST(TargetV1, FieldsOfAnOpenTarget) {
  const auto& first = vectors().at("targets").at(0);
  auto target = TargetV1::from_bcs_bytes(unhex(first.at("bytes")));
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->embedding.shape(), std::vector<uint32_t>{3});
  EXPECT_EQ(target->distance_threshold.as_scalar().value(), 0.75f);
}

}  // namespace
