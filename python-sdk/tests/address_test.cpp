// Account-address arguments and the error they map to.
#include <gtest/gtest.h>

#include <string>

#include "python-sdk/src/address.hpp"

namespace {

TEST(ParseAddress, Forms) {
  // With one more digit this makes the full 64-digit form, so 0x1 is expected back padded with
  // zeros on the left.
  const std::string zeros63(63, '0');
  struct Case {
    std::string text;
    std::string address;  // "" when refused
  };
  // After a lower-case 0x, from zero to 64 hex digits are accepted, and letters come back in lower
  // case.
  const Case cases[] = {
      {"0x1", zeros63 + "1"},
      {"0x", zeros63 + "0"},
      {"0xABCdef", std::string(58, '0') + "abcdef"},
      {"0x" + std::string(64, 'f'), std::string(64, 'f')},
      {std::string(64, 'A'), std::string(64, 'a')},
      {"xyz", ""},
      {"", ""},
      {"1", ""},                             // no prefix: exactly 64 digits only
      {"0x" + std::string(65, '1'), ""},     // too long
      {std::string(63, '1'), ""},
      {"0X1", ""},
      {"0xg", ""},
  };
  for (const auto& c : cases) {
    auto r = pysdk::parse_address(c.text);
    if (c.address.empty()) {
      // ASSERT ends the test here on a wrong outcome, since the next lines read the error, which
      // exists only after a refusal.
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().cls, pysdk::ExcClass::ValueError);
      EXPECT_EQ(r.error().text, "Unable to parse AccountAddress (must be hex string of length 32)");
    } else {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(r->to_string(), c.address) << c.text;
    }
  }
}

}  // namespace
