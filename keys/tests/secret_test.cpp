/*
 * Exercises the containers for secret bytes and text: contents survive growth, copies are
 * independent, and bytes given up by shrinking, clearing or moving read as zero afterwards.
 */
#include "keys/secret.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace keys {
namespace {

std::vector<std::uint8_t> bytes_of(const SecretBytes& s) { return {s.data(), s.data() + s.size()}; }

TEST(SecretBytes, GrowingKeepsContentsAcrossReallocations) {
  SecretBytes s;
  std::vector<std::uint8_t> expected;
  // Going past 255 makes the stored values wrap, so 256 is kept as 0 on both sides.
  for (int i = 0; i < 300; ++i) {
    s.push_back(static_cast<std::uint8_t>(i));
    expected.push_back(static_cast<std::uint8_t>(i));
  }
  EXPECT_EQ(bytes_of(s), expected);
}

TEST(SecretBytes, CopyIsDeepAndMoveEmptiesTheSource) {
  SecretBytes a(std::vector<std::uint8_t>{1, 2, 3});
  SecretBytes b = a;
  b[0] = 9;
  EXPECT_EQ(a[0], 1);
  SecretBytes c = std::move(a);
  EXPECT_EQ(a.size(), 0u);  // NOLINT(bugprone-use-after-move): moved-from state is specified
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(bytes_of(c), (std::vector<std::uint8_t>{1, 2, 3}));
  // Move assignment onto an object that already holds bytes; the old 1, 2, 3 must be replaced.
  c = std::move(b);
  EXPECT_EQ(bytes_of(c), (std::vector<std::uint8_t>{9, 2, 3}));
}

TEST(SecretBytes, ClearAndShrinkWipeTheBytesTheyDrop) {
  SecretBytes s(std::vector<std::uint8_t>{7, 7, 7, 7});
  // Reading through this pointer later relies on resize and clear keeping the same allocation.
  const std::uint8_t* block = s.data();
  s.resize(1);
  EXPECT_EQ(block[1], 0);
  EXPECT_EQ(block[3], 0);
  EXPECT_EQ(block[0], 7);
  s.clear();
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(block[0], 0);
}

TEST(SecretArray, MoveWipesTheSource) {
  std::array<std::uint8_t, 4> raw{1, 2, 3, 4};
  SecretArray<4> a{std::span<const std::uint8_t, 4>(raw)};
  SecretArray<4> b = std::move(a);
  EXPECT_EQ(b[3], 4);
  // A fixed-size array cannot become empty, so zeroed elements are the sign that it was moved
  // from.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(a[i], 0);  // NOLINT(bugprone-use-after-move)
}

TEST(SecretString, AppendsText) {
  SecretString s("abandon");
  s.push_back(' ');
  s.append("about");
  EXPECT_EQ(s.view(), "abandon about");
}

}  // namespace
}  // namespace keys
