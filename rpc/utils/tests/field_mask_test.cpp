// The read-mask tree and the parsing of comma-separated masks.
#include <gtest/gtest.h>

#include "rpc/utils/field_mask.hpp"

namespace {

using rpc::utils::FieldMaskTree;
using rpc::utils::field_mask_from_str;

// Under a wildcard root, odd shapes such as "." and "x." are contained too; the empty path is the
// one refusal shown.
TEST(FieldMaskTree, WildcardContainsEveryNonEmptyPath) {
  const auto all = FieldMaskTree::all();
  for (const char* p : {"digest", "kind", "a.b.c", ".", "x.", "transactions.digest"}) EXPECT_TRUE(all.contains(p)) << p;
  EXPECT_FALSE(all.contains(""));
}

// A fresh root has no children either, yet it does not count as a leaf that covers everything
// below it.
TEST(FieldMaskTree, EmptyRootContainsNothing) {
  FieldMaskTree t;
  EXPECT_FALSE(t.contains("digest"));
  EXPECT_FALSE(t.contains("a.b"));
}

TEST(FieldMaskTree, LeafCoversEverythingBelowIt) {
  FieldMaskTree t;
  t.add_path("transactions");
  EXPECT_TRUE(t.contains("transactions"));
  EXPECT_TRUE(t.contains("transactions.digest"));
  EXPECT_TRUE(t.contains("transactions.effects.status"));
  EXPECT_FALSE(t.contains("transaction"));
  EXPECT_FALSE(t.contains("sequence_number"));
}

// Adding "transactions.digest" makes "transactions" an inner node: asking for it succeeds because
// something below it is wanted, while its sibling "transactions.effects" stays out.
TEST(FieldMaskTree, InnerNodeOnlyLeadsToItsChildren) {
  FieldMaskTree t;
  t.add_path("transactions.digest").add_path("sequence_number");
  EXPECT_TRUE(t.contains("transactions"));
  EXPECT_TRUE(t.contains("transactions.digest"));
  EXPECT_TRUE(t.contains("transactions.digest.more"));
  EXPECT_FALSE(t.contains("transactions.effects"));
  EXPECT_TRUE(t.contains("sequence_number"));
  EXPECT_FALSE(t.contains(""));
}

// "a" has the child "b", so it is no leaf. Setting its wildcard flag by hand does not let "a.c"
// through.
TEST(FieldMaskTree, ChildWildcardIsNotConsulted) {
  FieldMaskTree t;
  t.add_path("a.b");
  t.children.at("a").wildcard = true;
  EXPECT_FALSE(t.contains("a.c"));
}

// One mask text and the paths it must give, in the order of the text.
struct MaskCase {
  const char* text;
  std::vector<std::string> paths;
};

class FieldMaskFromStr : public testing::TestWithParam<MaskCase> {};

// Pieces are neither trimmed nor validated: "a, b" keeps the space in " b", and "a..b" passes as
// one path.
TEST_P(FieldMaskFromStr, SplitsAtCommasAndDropsEmptyPieces) {
  EXPECT_EQ(field_mask_from_str(GetParam().text).paths, GetParam().paths);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FieldMaskFromStr,
    testing::Values(MaskCase{"transactions.digest,sequence_number", {"transactions.digest", "sequence_number"}},
                    MaskCase{"", {}}, MaskCase{",", {}}, MaskCase{"a,,b", {"a", "b"}}, MaskCase{",a,", {"a"}},
                    MaskCase{"a, b", {"a", " b"}}, MaskCase{"a..b", {"a..b"}}));

// Both constants are compared in full, so adding, dropping or reordering a path in either one must
// be matched here.
TEST(ReadMasks, SubscriptionMaskParsesToItsTwoPaths) {
  auto m = field_mask_from_str(rpc::utils::read_masks::kSubscribeCheckpoints);
  EXPECT_EQ(m.paths, (std::vector<std::string>{"transactions.digest", "sequence_number"}));
  auto o = rpc::utils::field_mask(rpc::utils::read_masks::kObject);
  EXPECT_EQ(o.paths, (std::vector<std::string>{"object_id", "version", "digest", "object_type", "owner", "contents",
                                               "previous_transaction"}));
}

}  // namespace
