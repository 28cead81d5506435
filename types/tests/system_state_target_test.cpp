// The BCS payload of a target object against hand-laid bytes (tests/vectors/gen_state.py).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "platform/core/tests/golden.hpp"
#include "platform/encoding/hex.hpp"
#include "types/system_state.hpp"

namespace types_system_state_target_test {

using namespace types;

namespace {

const nlohmann::json& vectors() { return golden::file("state.json"); }

std::vector<uint8_t> unhex(const std::string& s) { return platform::hex::decode(s).value(); }

// A tensor against its expected form: null for an absent option, else {"values", "shape"}.
void expect_tensor(const std::optional<MirnTensor>& got, const nlohmann::json& want, const std::string& what) {
  // An absent tensor must be null in the vectors; a tensor that was decoded anyway is a failure,
  // not something to skip.
  if (want.is_null()) {
    EXPECT_FALSE(got.has_value()) << what;
    return;
  }
  // A failed ASSERT leaves this helper only, so the caller goes on to compare the remaining fields
  // of the row. The text in what names the row and the field.
  ASSERT_TRUE(got.has_value()) << what;
  // Compared exactly, without a tolerance: decoding copies the numbers and computes nothing.
  EXPECT_EQ(got->to_vec(), want.at("values").get<std::vector<float>>()) << what;
  EXPECT_EQ(got->shape(), want.at("shape").get<std::vector<uint64_t>>()) << what;
}

// Keeps absence as nullopt, so that one comparison with text_or_null covers both cases: absent
// against null, and present against the same hex text.
template <class Id>
std::optional<std::string> hex_of(const std::optional<Id>& id) {
  if (!id) return std::nullopt;
  return platform::hex::encode(id->bytes());
}

std::optional<std::string> text_or_null(const nlohmann::json& j) {
  if (j.is_null()) return std::nullopt;
  return j.get<std::string>();
}

// Every field is compared with its own expected value, so that reading a field into its
// neighbour of the same type (reward pool and generation epoch, submitter and winning model
// owner, the three winning tensors) fails, which a round trip through our encoder cannot see.
TEST(TargetV1Golden, DecodesEveryFieldAndEncodesBack) {
  // Without this check an empty table would run the loop zero times and the test would pass
  // without testing anything.
  ASSERT_FALSE(vectors().at("targets").empty());
  for (const auto& row : golden::rows(vectors(), "targets")) {
    const std::string name = row.at("name");
    auto target = TargetV1::from_bcs_bytes(unhex(row.at("bytes")));
    // A row either names the error it must produce or carries the expected fields. An error row
    // ends here, as there is no decoded target to compare.
    if (row.contains("error")) {
      ASSERT_FALSE(target.has_value()) << name;
      EXPECT_EQ(target.error().to_string(), row.at("error").get<std::string>()) << name;
      continue;
    }
    // An ASSERT, because the code below dereferences the target; a failure ends the whole test,
    // including the rows after this one.
    ASSERT_TRUE(target.has_value()) << name << ": " << target.error().to_string();
    auto again = platform::bcs::to_bytes(*target);
    ASSERT_TRUE(again.has_value()) << name;
    // Compared with the canonical text and not with the input bytes, which leaves room for a row
    // whose input is rewritten on decoding, such as a URL that is not in normal form.
    EXPECT_EQ(platform::hex::encode(*again), row.at("canonical").get<std::string>()) << name;

    const auto& want = row.at("decoded");
    // The embedding is a plain tensor and converts to a present optional here, so a null in the
    // vectors would fail.
    expect_tensor(target->embedding, want.at("embedding"), name + ": embedding");
    std::vector<std::string> ids;
    for (const auto& id : target->model_ids) ids.push_back(platform::hex::encode(id.bytes()));
    // Compared as a list, so order and duplicates count as well as the ids themselves.
    EXPECT_EQ(ids, want.at("model_ids").get<std::vector<std::string>>()) << name;
    expect_tensor(target->distance_threshold, want.at("distance_threshold"), name + ": distance_threshold");
    EXPECT_EQ(target->reward_pool, want.at("reward_pool").get<uint64_t>()) << name;
    EXPECT_EQ(target->generation_epoch, want.at("generation_epoch").get<uint64_t>()) << name;
    EXPECT_EQ(target->status.value.index(), want.at("status").get<std::size_t>()) << name;
    // The fill epoch exists only in the filled state. For the others the vector must say null, so
    // that an epoch given by mistake does not go unnoticed.
    if (const auto* filled = std::get_if<TargetStatus::Filled>(&target->status.value)) {
      EXPECT_EQ(filled->fill_epoch, want.at("fill_epoch").get<uint64_t>()) << name;
    } else {
      EXPECT_TRUE(want.at("fill_epoch").is_null()) << name;
    }
    EXPECT_EQ(hex_of(target->submitter), text_or_null(want.at("submitter"))) << name;
    EXPECT_EQ(hex_of(target->winning_model_id), text_or_null(want.at("winning_model_id"))) << name;
    EXPECT_EQ(hex_of(target->winning_model_owner), text_or_null(want.at("winning_model_owner"))) << name;
    EXPECT_EQ(target->bond_amount, want.at("bond_amount").get<uint64_t>()) << name;
    const auto& manifest = want.at("winning_data_manifest");
    if (manifest.is_null()) {
      EXPECT_FALSE(target->winning_data_manifest.has_value()) << name;
    } else {
      // Must stop the test on failure, since the manifest is dereferenced in the next line.
      ASSERT_TRUE(target->winning_data_manifest.has_value()) << name;
      const auto& m = target->winning_data_manifest->manifest;
      EXPECT_EQ(m.url().to_string(), manifest.at("url").get<std::string>()) << name;
      EXPECT_EQ(platform::hex::encode(m.metadata().checksum().bytes()), manifest.at("checksum").get<std::string>())
          << name;
      EXPECT_EQ(m.metadata().size(), manifest.at("size").get<uint64_t>()) << name;
    }
    expect_tensor(target->winning_embedding, want.at("winning_embedding"), name + ": winning_embedding");
    expect_tensor(target->winning_distance_score, want.at("winning_distance_score"),
                  name + ": winning_distance_score");
    expect_tensor(target->winning_loss_score, want.at("winning_loss_score"), name + ": winning_loss_score");
    std::vector<std::string> reporters;
    for (const auto& a : target->submission_reporters) reporters.push_back(platform::hex::encode(a.bytes()));
    EXPECT_EQ(reporters, want.at("submission_reporters").get<std::vector<std::string>>()) << name;
  }
}

TEST(TargetV1, FieldsOfAnOpenTarget) {
  // Depends on the first row of the table: an open target with a three-element embedding and a
  // threshold of 0.75. Inserting another row before it breaks this test.
  const auto& first = vectors().at("targets").at(0);
  auto target = TargetV1::from_bcs_bytes(unhex(first.at("bytes")));
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->embedding.shape(), std::vector<uint64_t>{3});
  // 0.75 is 1/2 + 1/4 and has an exact binary form, so plain equality on the float is right.
  EXPECT_EQ(target->distance_threshold.as_scalar().value(), 0.75f);
}

}  // namespace

}  // namespace types_system_state_target_test
