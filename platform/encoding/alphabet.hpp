#pragma once
// What the text codecs of this folder share: the table from a character to its digit value, and
// the way their error texts show an offending character.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::encoding {

// Every byte's digit value in `alphabet` (its index), -1 for a byte outside it.
constexpr std::array<std::int8_t, 256> decoding_table(std::string_view alphabet) {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

// A character as the error texts show it: 'g' when printable ASCII, else '\x0a'.
std::string quote_char(char c);

}  // namespace platform::encoding
