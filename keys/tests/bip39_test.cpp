/*
 * Checks the word list, phrase parsing and encoding, seeds, NFKD and the white space table.
 * Expected values come from the shared vectors file, from literals, and from ICU for the white
 * space property. Hand-made phrases are built around "abandon", the word with index 0, so their
 * entropy bits are mostly zero and the effect of each change is easy to follow. The parameterised
 * suites vary the separators of a valid phrase and the ways in which a phrase can be refused.
 */
#include "keys/bip39.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <unicode/uchar.h>

#include <string>

#include "keys/tests/vectors.hpp"
#include "keys/wordlist.hpp"

namespace keys {
namespace {

using testing::hex;
using testing::unhex;
using testing::vectors;
using Kind = MnemonicError::Kind;

// The phrase of 16 zero bytes. "about" has index 3, binary 00000000011: seven zero bits of
// entropy, then the checksum 0011.
const std::string kAbout =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// The digest covers every word followed by a newline, the last one included, so a changed, missing
// or reordered word shows up here.
TEST(Wordlist, MatchesThePublishedEnglishList) {
  std::string file;
  for (std::string_view w : kEnglishWords) {
    file += w;
    file += '\n';
  }
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(file.data()), file.size());
  EXPECT_EQ(hex(digest), vectors().at("wordlist_sha256").get<std::string>());
}

TEST(Wordlist, LookupIsExact) {
  EXPECT_EQ(english_word_index("abandon"), 0u);
  EXPECT_EQ(english_word_index("zoo"), 2047u);
  EXPECT_EQ(english_word_index("Abandon"), std::nullopt);
  // A prefix must fail although the binary search stops right at "abandon".
  EXPECT_EQ(english_word_index("aban"), std::nullopt);
  EXPECT_EQ(english_word_index(""), std::nullopt);
}

TEST(Bip39, VectorsBothWaysAndSeeds) {
  for (const auto& v : golden::rows(vectors(), "bip39")) {
    const auto phrase = v["phrase"].get<std::string>();
    SCOPED_TRACE(phrase);
    const auto entropy = unhex(v["entropy"].get<std::string>());

    // The two directions are checked separately against the vector, so an error that cancels out
    // in a round trip is still caught.
    auto from_entropy = mnemonic_from_entropy(entropy);
    ASSERT_TRUE(from_entropy);
    EXPECT_EQ(from_entropy->phrase.view(), phrase);

    auto parsed = parse_mnemonic(phrase);
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    EXPECT_EQ(hex(parsed->entropy.span()), v["entropy"].get<std::string>());
    EXPECT_EQ(parsed->phrase.view(), phrase);

    // The same phrase must give two different seeds, one with the vectors' passphrase in the salt
    // and one with the empty passphrase.
    auto trezor = seed_with_passphrase(parsed->phrase.view(), "TREZOR");
    ASSERT_TRUE(trezor);
    EXPECT_EQ(hex(trezor->span()), v["seed_trezor"].get<std::string>());
    auto empty = mnemonic_to_seed(*parsed);
    ASSERT_TRUE(empty);
    EXPECT_EQ(hex(empty->span()), v["seed_empty"].get<std::string>());
  }
}

// The passphrase is passed as the vector holds it; seed_with_passphrase has to normalise it before
// it goes into the salt.
TEST(Bip39, PassphraseIsNormalisedToNfkd) {
  const auto& v = vectors().at("unicode_passphrase");
  auto seed = seed_with_passphrase(v["phrase"].get<std::string>(), v["passphrase"].get<std::string>());
  ASSERT_TRUE(seed) << seed.error().to_string();
  EXPECT_EQ(hex(seed->span()), v["seed"].get<std::string>());
}

TEST(Bip39, EntropyOfAWrongLengthIsRefused) {
  // 15 and 17 miss a multiple of four on either side of the shortest length, while 0, 12 and 36
  // are multiples of four outside the range of 16 to 32.
  for (std::size_t n : {0, 12, 15, 17, 36}) {
    std::vector<std::uint8_t> e(n, 1);
    EXPECT_FALSE(mnemonic_from_entropy(e)) << n;
  }
}

TEST(Bip39, GeneratedPhrasesParseBack) {
  for (std::size_t words : {12, 15, 18, 21, 24}) {
    auto m = generate_mnemonic(words);
    ASSERT_TRUE(m);
    // 12 words come from 16 bytes and 24 words from 32.
    EXPECT_EQ(m->entropy.size(), words / 3 * 4);
    auto parsed = parse_mnemonic(m->phrase.view());
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    EXPECT_EQ(parsed->entropy, m->entropy);
  }
  EXPECT_FALSE(generate_mnemonic(13));
  // Two draws of 128 random bits are equal with negligible probability, so equal entropy would
  // mean the source is not random.
  auto a = generate_mnemonic(12);
  auto b = generate_mnemonic(12);
  EXPECT_FALSE(a->entropy == b->entropy);
}

// Phrases whose separators differ from single ASCII spaces, all normalising to kAbout.
class WhiteSpace : public ::testing::TestWithParam<std::string> {};

// The separator also goes before the first word and after the last, where it must not produce
// empty words.
TEST_P(WhiteSpace, SplitsAndNormalisesToSingleSpaces) {
  std::string phrase;
  for (int i = 0; i < 11; ++i) phrase += "abandon" + GetParam();
  phrase = GetParam() + phrase + "about" + GetParam();
  auto parsed = parse_mnemonic(phrase);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_EQ(parsed->phrase.view(), kAbout);
}

INSTANTIATE_TEST_SUITE_P(Separators, WhiteSpace,
                         ::testing::Values(" ", "  ", "\t", "\n", "\r\n", "\v\f", " \t \n ",
                                           "\u0085",        // next line
                                           "\u00a0",        // no-break space
                                           "\u1680",        // ogham space mark
                                           "\u2003\u2009",  // em space, thin space
                                           "\u2028\u2029",  // line and paragraph separators
                                           "\u202f\u205f",  // narrow no-break, math space
                                           "\u3000"));      // ideographic space

// `name` becomes the suffix of the test's name, so GoogleTest needs it to be unique and made of
// letters, digits and underscores.
struct BadPhrase {
  std::string name;
  std::string phrase;
  MnemonicError error;
};

class BadPhrases : public ::testing::TestWithParam<BadPhrase> {};

// Comparing the whole error checks the position or count as well as the kind.
TEST_P(BadPhrases, ReportTheFirstFailureInOrder) {
  auto parsed = parse_mnemonic(GetParam().phrase);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), GetParam().error) << parsed.error().to_string();
}

// Gives `n` copies joined by single spaces, with none at either end: words(2) is "abandon
// abandon".
std::string words(int n, const std::string& word = "abandon") {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + word;
  return out;
}

// Several phrases are wrong in more than one way, to pin down the order of the checks. "abandon
// abandon xyzzy abandon" has a bad count too but reports word 2. Twelve times "abandon" passes the
// word and count checks and fails on the checksum, which is 0000 where 0011 is needed. In the
// Mongolian separator case the eleventh "abandon" fuses with "about", so the bad word is at
// position 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadPhrases,
    ::testing::Values(
        BadPhrase{"Empty", "", {Kind::InvalidWord, 0}},
        BadPhrase{"OnlyWhiteSpace", " \t\n\u3000 ", {Kind::InvalidWord, 0}},
        BadPhrase{"ThirteenWords", words(13), {Kind::InvalidWordLength, 13}},
        BadPhrase{"OneWord", "abandon", {Kind::InvalidWordLength, 1}},
        BadPhrase{"ThirdWordUnknownAndCountWrong", "abandon abandon xyzzy abandon", {Kind::InvalidWord, 2}},
        BadPhrase{"UnknownWordBeforeLaterOne", words(11) + " Abandon zzzz", {Kind::InvalidWord, 11}},
        BadPhrase{"Capitals", "ABANDON " + words(10) + " about", {Kind::InvalidWord, 0}},
        BadPhrase{"PrefixOfAWord", words(11) + " abo", {Kind::InvalidWord, 11}},
        BadPhrase{"WrongChecksum", words(12), {Kind::InvalidChecksum, 0}},
        BadPhrase{"WrongChecksum24", words(24), {Kind::InvalidChecksum, 0}},
        // Not White_Space: zero-width space and the Mongolian vowel separator join words.
        BadPhrase{"ZeroWidthSpaceIsNotASeparator", "abandon\u200babandon " + words(10) + " about",
                  {Kind::InvalidWord, 0}},
        BadPhrase{"MongolianVowelSeparator", words(11) + "\u180eabout", {Kind::InvalidWord, 10}},
        BadPhrase{"NotUtf8", "aband\xff" "on " + words(10) + " about", {Kind::InvalidWord, 0}},
        BadPhrase{"AccentedWordStaysUnlisted", words(11) + " abo\u0301ut", {Kind::InvalidWord, 11}}),
    [](const auto& info) { return info.param.name; });

// The value of a checksum error is not printed.
TEST(MnemonicError, Texts) {
  EXPECT_EQ((MnemonicError{Kind::InvalidWord, 2}.to_string()), "InvalidWord(2)");
  EXPECT_EQ((MnemonicError{Kind::InvalidWordLength, 13}.to_string()), "InvalidWordLength(13)");
  EXPECT_EQ((MnemonicError{Kind::InvalidChecksum, 0}.to_string()), "InvalidChecksum");
}

TEST(Bip39, WordsAreComparedInNfkd) {
  // Full-width letters and a ligature decompose to the listed ASCII words.
  const std::string phrase = "\uff41\uff42\uff41\uff4e\uff44\uff4f\uff4e " + words(10) + " about";
  auto parsed = parse_mnemonic(phrase);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_EQ(parsed->phrase.view(), kAbout);

  // The count error is the proof that the word was accepted: an unlisted word would have given
  // InvalidWord at position 0.
  auto fi = parse_mnemonic("\ufb01eld");  // "ﬁeld" -> "field", then the count fails
  ASSERT_FALSE(fi);
  EXPECT_EQ(fi.error(), (MnemonicError{Kind::InvalidWordLength, 1}));
}

// Mathematical bold small letters (4 bytes of UTF-8 each) decompose to ASCII.
std::string bold(std::string_view word) {
  std::string out;
  for (char c : word) {
    // `word` must be lower-case a to z, which map to consecutive code points from U+1D41A. That
    // one, for 'a', is encoded as F0 9D 90 9A.
    const char32_t cp = 0x1D41A + static_cast<char32_t>(c - 'a');
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

TEST(Bip39, LongestWordsInFourByteCharactersStillNormalise) {
  // "abstract" has 8 letters: 32 bytes here, the most a listed word can take.
  const std::string ascii = "abstract " + words(10) + " about";
  auto parsed = parse_mnemonic(bold("abstract") + " " + words(10) + " " + bold("about"));
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_EQ(parsed->phrase.view(), ascii);
  // Nine letters make 36 bytes, over the 32-byte limit for a word, so this one is refused without
  // being normalised. The phrase has twelve words, which rules out a count error.
  auto longer = parse_mnemonic(bold("abstracts") + " " + words(11));
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error(), (MnemonicError{Kind::InvalidWord, 0}));
}

TEST(Nfkd, DecomposesCompatibilityAndComposedCharacters) {
  EXPECT_EQ(nfkd("abc")->view(), "abc");
  EXPECT_EQ(nfkd("\u00e9")->view(), "e\u0301");
  EXPECT_EQ(nfkd("\ufb01")->view(), "fi");
  // The circled digit becomes "1" and the half sign "1", U+2044, "2", so the two run together.
  EXPECT_EQ(nfkd("\u2460\u00bd")->view(), "11\u20442");
  // The 33 bytes are 15 Arabic letters of two bytes each and three spaces.
  EXPECT_EQ(nfkd("\ufdfa")->view().size(), 33u);  // 18 code points, the longest expansion
  // A lead byte with nothing after it is not well-formed UTF-8.
  EXPECT_FALSE(nfkd("\xc3"));
  // The accented letter matters: ASCII alone skips the bound, and with it the text is 65538 bytes
  // long.
  EXPECT_FALSE(nfkd(std::string(1 << 16, 'a') + "\u00e9"));  // over the 64 KiB bound
}

// The table is written out by hand, so all code points, surrogates included, are compared with
// ICU's own property data.
TEST(WhiteSpaceProperty, AgreesWithIcuOnEveryCodePoint) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(is_white_space(c), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c))))
        << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace keys
