#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::utf8 {

// Decodes one code point starting at text[i]; returns its length in bytes, or 0 when the bytes
// there are not well-formed UTF-8 (overlongs, surrogates and values above U+10FFFF included).
std::size_t decode(std::string_view text, std::size_t i, char32_t& cp);

// Strict validation of a whole text.
bool valid(std::string_view text);

}  // namespace platform::utf8
