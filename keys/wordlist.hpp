#pragma once
// The BIP-39 English word list (2048 lower-case ASCII words, sorted).
#include <array>
#include <optional>
#include <string_view>

namespace keys {

extern const std::array<std::string_view, 2048> kEnglishWords;

// The index of `word` in the English list (exact match), if it is there.
std::optional<unsigned> english_word_index(std::string_view word);

}  // namespace keys
