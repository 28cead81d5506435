// Checks against vectors written by tests/vectors/gen_types.py from independent libraries.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/core/tests/golden.hpp"
#include "platform/encoding/hex.hpp"
#include "types/object.hpp"

namespace types_golden_test {

using namespace types;
using nlohmann::json;

namespace {
const json& vectors() { return golden::file("types.json"); }
// The decoded value is taken without a check, so s must be valid hex.
std::vector<uint8_t> unhex(const std::string& s) { return *platform::hex::decode(s); }
// v must hold exactly 32 bytes, because the copy runs for the length of v and not of the array.
Bytes32 to32(const std::vector<uint8_t>& v) {
  Bytes32 b;
  std::copy(v.begin(), v.end(), b.begin());
  return b;
}
}  // namespace

TEST(Golden, DeriveId) {
  for (const auto& row : golden::rows(vectors(), "derive_id")) {
    auto digest = *TransactionDigest::from_str(row["digest"].get<std::string>());
    // The creation number is a decimal string in the JSON, so it keeps the full 64-bit range that
    // a tool reading JSON numbers as doubles would round.
    EXPECT_EQ(ObjectID::derive_id(digest, std::stoull(row["creation_num"].get<std::string>())).to_string(),
              row["id"].get<std::string>());
  }
}

TEST(Golden, DigestTexts) {
  for (const auto& row : golden::rows(vectors(), "digest_texts")) {
    auto bytes = to32(unhex(row["hex"]));
    EXPECT_EQ(Digest(bytes).to_string(), row["base58"].get<std::string>());
    EXPECT_EQ(Digest::from_str(row["base58"].get<std::string>())->bytes(), bytes);
  }
  // Each of these texts has to be refused, since error() is read without first testing for
  // failure.
  for (const auto& text : golden::rows(vectors(), "wrong_length_texts"))
    EXPECT_EQ(ObjectDigest::from_str(text.get<std::string>()).error().to_string(),
              "Invalid digest length. Expected 32 bytes");
}

TEST(Golden, Objects) {
  for (const auto& row : golden::rows(vectors(), "objects")) {
    const auto bytes = unhex(row["bcs"]);
    auto obj = bcs::from_bytes<Object>(bytes);
    // ASSERT leaves the test at the first row that does not decode, because the lines below
    // dereference obj.
    ASSERT_TRUE(obj) << obj.error().to_string();
    EXPECT_EQ(obj->version().value, std::stoull(row["version"].get<std::string>()));
    EXPECT_EQ(obj->inner().data.object_type.kind(), row["object_type"].get<int>());
    EXPECT_EQ(platform::hex::encode(obj->inner().data.contents), row["contents"].get<std::string>());
    EXPECT_EQ(obj->inner().previous_transaction.to_string(), row["previous_transaction"].get<std::string>());
    // Encoding the decoded object must give back the input, so a field lost or normalised in
    // decoding shows up even if no check above names it.
    EXPECT_EQ(*bcs::to_bytes(*obj), bytes);
    EXPECT_EQ(obj->digest().to_string(), row["digest"].get<std::string>());
    EXPECT_EQ(platform::hex::encode(*bcs::to_bytes(obj->compute_object_reference())), row["ref_bcs"].get<std::string>());
  }
}

}  // namespace types_golden_test
