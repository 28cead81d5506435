#include <gtest/gtest.h>

#include "rpc/proto/tests/test_messages.hpp"

namespace rpc::proto {
namespace {
using testmsg::Inner;
using testmsg::Outer;

TEST(ProtoEncode, RoundTrip) {
  Outer o;
  o.inner = Inner{7, "x", {1, 2}};
  o.kind.emplace(std::in_place_index<1>, "memo");
  o.balances["b"] = 2;
  o.neg = -1;
  auto bytes = encode(o);
  auto back = decode<Outer>(bytes);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, o);
}
}  // namespace
}  // namespace rpc::proto
