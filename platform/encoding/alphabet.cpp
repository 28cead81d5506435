/*
 * Shows one character in error texts; the unsigned conversion keeps bytes from 0x80 up at two hex
 * digits.
 */
#include "platform/encoding/alphabet.hpp"

#include <cstdio>

namespace platform::encoding {

std::string quote_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
  char buf[8];
  std::snprintf(buf, sizeof buf, "'\\x%02x'", u);
  return buf;
}

}  // namespace platform::encoding
