/*
 * Checks the route from phrase to address: parse_mnemonic, mnemonic_to_seed, then
 * derive_key_pair_from_path, with slip10_ed25519 tested directly as well. Known rows come from the
 * JSON behind vectors() and are compared as hex or address text. Freshly generated keys have no
 * fixed expected value, so those tests derive the key again from the returned phrase and compare.
 * The remaining tests pin path parsing, path validation, error texts and which check wins when
 * several inputs are bad.
 */
#include "keys/key_derive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "keys/tests/vectors.hpp"

namespace keys::key_derive {
namespace {

using testing::hex;
using testing::unhex;
using testing::vectors;

// The hardened bit. ORing it into an index gives what path text writes with a quote, so 44 | H is
// 44'.
constexpr std::uint32_t H = kHardened;

// The JSON numbers already carry the hardened bit, which is why rows can be compared with H
// directly.
DerivationPath path_of(const nlohmann::json& j) { return j.get<std::vector<std::uint32_t>>(); }

TEST(Slip10, PublishedEd25519Vectors) {
  for (const auto& v : golden::rows(vectors(), "slip10")) {
    const auto seed = unhex(v["seed"].get<std::string>());
    const auto path = path_of(v["path"]);
    // One test loops over many rows, so the trace tells which seed and depth a failure belongs to.
    SCOPED_TRACE(v["seed"].get<std::string>() + " depth " + std::to_string(path.size()));
    const Slip10Node node = slip10_ed25519(seed, path);
    EXPECT_EQ(hex(node.chain_code.span()), v["chain_code"].get<std::string>());
    EXPECT_EQ(hex(node.key.span()), v["private_key"].get<std::string>());
    // Feeds the derived private key back in as an Ed25519 seed, which ties the derivation to the
    // key pair type as well.
    EXPECT_EQ(hex(types::MirnKeyPair::from_seed(node.key.span()).public_key().ed25519), v["public_key"].get<std::string>());
  }
}

TEST(Slip10, EveryLevelIsHardened) {
  const std::vector<std::uint8_t> seed(16, 7);
  // Plain indices must give the same key as hardened ones at this level: 44 and 44 | H are
  // equivalent to slip10_ed25519. validate_path is stricter and refuses a path with a plain index.
  const std::vector<std::uint32_t> soft{44, 784, 0};
  const std::vector<std::uint32_t> hard{44 | H, 784 | H, 0 | H};
  EXPECT_EQ(slip10_ed25519(seed, soft).key, slip10_ed25519(seed, hard).key);
}

TEST(DeriveKeyPair, PhrasesGiveTheExpectedKeysAndAddresses) {
  for (const auto& v : golden::rows(vectors(), "derived")) {
    SCOPED_TRACE(v["phrase"].get<std::string>());
    auto mnemonic = parse_mnemonic(v["phrase"].get<std::string>());
    // ASSERT rather than EXPECT, because the result is dereferenced next. A failure ends the whole
    // test, so later rows are not tried.
    ASSERT_TRUE(mnemonic);
    auto seed = mnemonic_to_seed(*mnemonic);
    ASSERT_TRUE(seed);
    const auto path = path_of(v["path"]);
    auto derived = derive_key_pair_from_path(seed->span(), path, KeyScheme::ED25519);
    ASSERT_TRUE(derived) << derived.error().debug_string();
    EXPECT_EQ(hex(derived->key_pair.to_bytes_no_flag().span()), v["secret"].get<std::string>());
    EXPECT_EQ(hex(derived->key_pair.public_key().ed25519), v["public_key"].get<std::string>());
    EXPECT_EQ(derived->address.to_string(), v["address"].get<std::string>());

    // Only the third level is looked at, so a row with a hardened zero there must also end in two
    // hardened zeros, or the comparison with the default path fails.
    if (path[2] == H) {  // the default path: no path gives the same key
      auto by_default = derive_key_pair_from_path(seed->span(), std::nullopt, KeyScheme::ED25519);
      ASSERT_TRUE(by_default);
      EXPECT_EQ(by_default->address, derived->address);
    }
  }
}

TEST(DeriveKeyPair, SchemeOtherThanEd25519IsRefused) {
  const std::vector<std::uint8_t> seed(64, 1);
  for (auto [scheme, text] : {std::pair{KeyScheme::BLS12381, "BLS12381"}, std::pair{KeyScheme::MultiSig, "MultiSig"}}) {
    auto r = derive_key_pair_from_path(seed, std::nullopt, scheme);
    ASSERT_FALSE(r);
    // Compares the whole error value, so both the alternative held and its text must match.
    EXPECT_EQ(r.error(), KeyError{KeyError::UnsupportedFeatureError{std::string("key derivation not supported ") + text}});
  }
  // A single level with an accepted scheme: the scheme check passes and the path check refuses.
  auto bad_path = derive_key_pair_from_path(seed, DerivationPath{44 | H}, KeyScheme::ED25519);
  ASSERT_FALSE(bad_path);
  EXPECT_EQ(bad_path.error().debug_string(), "SignatureKeyGenError(\"Invalid path\")");
}

// One row for ValidatePath. The name becomes part of the GoogleTest test name, so it must be
// unique and made of letters and digits.
struct PathCase {
  std::string name;
  std::optional<std::string> text;  // none: no path given
  KeyScheme scheme;
  std::optional<std::string> debug;  // none: accepted
};

// Inside namespace keys, plain testing means keys::testing, so GoogleTest's own names need the
// leading colons.
class ValidatePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ValidatePath, AcceptsOnlyTheFiveLevelAccountPaths) {
  const PathCase& c = GetParam();
  std::optional<DerivationPath> path;
  if (c.text) {
    // Parsing must succeed even for rows that are refused later; this keeps a typing mistake in
    // the table apart from a refusal by validate_path.
    auto parsed = parse_derivation_path(*c.text);
    ASSERT_TRUE(parsed) << *c.text;
    path = *parsed;
  }
  auto r = validate_path(c.scheme, path);
  if (!c.debug) {
    ASSERT_TRUE(r) << r.error().debug_string();
    // An accepted path comes back unchanged, and a missing one is replaced by m/44'/784'/0'/0'/0'.
    const DerivationPath expected = path ? *path : DerivationPath{44 | H, 784 | H, H, H, H};
    EXPECT_EQ(*r, expected);
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().debug_string(), *c.debug);
  }
}

// Refusal texts as debug_string() prints them. GenerateNewKey.Failures reuses kInvalid and kBls as
// the tail of a longer message.
const std::string kInvalid = "SignatureKeyGenError(\"Invalid path\")";
const std::string kBls = "UnsupportedFeatureError { error: \"key derivation not supported BLS12381\" }";
const std::string kMultiSig = "UnsupportedFeatureError { error: \"key derivation not supported MultiSig\" }";

// The accepted rows show that the first two levels are fixed while the last three may hold any
// hardened index tried here. Apart from the bare "m", each refused ED25519 row differs from the
// default path in one respect, so a failing row points at one rule. The closing lambda turns the
// row's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidatePath,
    ::testing::Values(
        PathCase{"NoPath", std::nullopt, KeyScheme::ED25519, std::nullopt},
        PathCase{"DefaultPath", "m/44'/784'/0'/0'/0'", KeyScheme::ED25519, std::nullopt},
        PathCase{"OtherAccount", "m/44'/784'/1'/0'/0'", KeyScheme::ED25519, std::nullopt},
        PathCase{"LargestHardened", "m/44'/784'/2147483647'/2147483647'/2147483647'", KeyScheme::ED25519,
                 std::nullopt},
        PathCase{"FourLevels", "m/44'/784'/0'/0'", KeyScheme::ED25519, kInvalid},
        PathCase{"SixLevels", "m/44'/784'/0'/0'/0'/0'", KeyScheme::ED25519, kInvalid},
        PathCase{"Empty", "m", KeyScheme::ED25519, kInvalid},
        PathCase{"LastNotHardened", "m/44'/784'/0'/0'/0", KeyScheme::ED25519, kInvalid},
        PathCase{"ThirdNotHardened", "m/44'/784'/0/0'/0'", KeyScheme::ED25519, kInvalid},
        PathCase{"OtherCoinType", "m/44'/1'/0'/0'/0'", KeyScheme::ED25519, kInvalid},
        PathCase{"CoinTypeNotHardened", "m/44'/784/0'/0'/0'", KeyScheme::ED25519, kInvalid},
        PathCase{"PurposeNotHardened", "m/44/784'/0'/0'/0'", KeyScheme::ED25519, kInvalid},
        PathCase{"OtherPurpose", "m/54'/784'/0'/0'/0'", KeyScheme::ED25519, kInvalid},
        // The scheme is checked first.
        PathCase{"Bls", std::nullopt, KeyScheme::BLS12381, kBls},
        PathCase{"BlsWithBadPath", "m/44'", KeyScheme::BLS12381, kBls},
        PathCase{"MultiSig", "m/44'/784'/0'/0'/0'", KeyScheme::MultiSig, kMultiSig}),
    [](const auto& info) { return info.param.name; });

TEST(DerivationPathText, DefaultIsComposedFromItsNumbers) {
  // Written out in full so the text stays in step with the path that validate_path returns when
  // none is given.
  EXPECT_EQ(default_derivation_path_text(), "m/44'/784'/0'/0'/0'");
}

TEST(DerivationPathText, Parses) {
  // The bare root parses to an empty path. Parsing checks syntax only; it is validate_path that
  // demands five levels.
  EXPECT_EQ(*parse_derivation_path("m"), DerivationPath{});
  // The extra parentheses keep the macro from splitting the braced list at its commas. The quote
  // sets the top bit, so 1' becomes 0x80000001.
  EXPECT_EQ(*parse_derivation_path("m/0/1'/2147483647"), (DerivationPath{0, 1 | H, 2147483647}));
  // 2147483647 is 2^31 - 1, the largest index that leaves the top bit free; with the quote all 32
  // bits are set.
  EXPECT_EQ(*parse_derivation_path("m/2147483647'"), (DerivationPath{0xFFFFFFFF}));
}

TEST(DerivationPathText, RefusesMalformedText) {
  // Covers a wrong or missing root, empty levels, stray or doubled quotes, signs, spaces and the h
  // and H spellings. The large numbers probe overflow: 2147483648 would collide with the hardened
  // bit, 4294967296 would wrap to 0 in 32 bits, and the longest does not fit in 64 bits either.
  for (const char* text : {"", "M", "n/1", "m/", "m//1", "/1", "m1", "m/1/", "m/1''", "m/'", "m/-1", "m/+1",
                           "m/ 1", "m/1 ", "m/1h", "m/1H", "m/2147483648", "m/4294967296", "m/99999999999999999999",
                           "m/1'x"}) {
    EXPECT_FALSE(parse_derivation_path(text)) << text;
  }
}

TEST(KeyError, DebugFormsEscapeLikeTheDomainError) {
  EXPECT_EQ(KeyError{KeyError::SignatureKeyGenError{"Cannot parse path"}}.debug_string(),
            "SignatureKeyGenError(\"Cannot parse path\")");
  // The quote, the backslash and the newline must each come out as a two-character escape, so the
  // printed form stays on one line.
  EXPECT_EQ(KeyError{KeyError::SignatureKeyGenError{"a\"b\\c\n"}}.debug_string(),
            "SignatureKeyGenError(\"a\\\"b\\\\c\\n\")");
}

TEST(SchemeName, Names) {
  EXPECT_EQ(scheme_name(KeyScheme::ED25519), "ED25519");
  EXPECT_EQ(scheme_name(KeyScheme::BLS12381), "BLS12381");
  EXPECT_EQ(scheme_name(KeyScheme::MultiSig), "MultiSig");
  // Pins the numeric value, so reordering the enumerators before it does not go unnoticed.
  EXPECT_EQ(static_cast<int>(KeyScheme::MultiSig), 2);
}

// Each parameter pairs the word-length option with the expected number of words; no option means
// the default of 12.
class WordLength : public ::testing::TestWithParam<std::pair<std::optional<std::string>, std::size_t>> {};

TEST_P(WordLength, SelectsTheNumberOfWords) {
  const auto& [text, count] = GetParam();
  // The view points into the test parameter, which outlives the call.
  auto generated = generate_new_key(KeyScheme::ED25519, std::nullopt,
                                    text ? std::optional<std::string_view>(*text) : std::nullopt);
  ASSERT_TRUE(generated) << generated.error().to_string();
  const std::string_view phrase = generated->phrase.view();
  // Counts separators: 12 words joined by single spaces hold 11 spaces, hence the + 1. A trailing
  // or doubled space would break the count.
  EXPECT_EQ(static_cast<std::size_t>(std::count(phrase.begin(), phrase.end(), ' ')) + 1, count);
  EXPECT_EQ(generated->scheme, KeyScheme::ED25519);

  // The phrase leads back to the same key along the default path.
  auto mnemonic = parse_mnemonic(phrase);
  ASSERT_TRUE(mnemonic);
  auto seed = mnemonic_to_seed(*mnemonic);
  auto derived = derive_key_pair_from_path(seed->span(), std::nullopt, KeyScheme::ED25519);
  ASSERT_TRUE(derived);
  EXPECT_EQ(derived->address, generated->address);
  EXPECT_EQ(derived->key_pair, generated->key_pair);
  // The reported address must be the one the key pair computes for itself.
  EXPECT_EQ(generated->key_pair.address(), generated->address);
}

INSTANTIATE_TEST_SUITE_P(Lengths, WordLength,
                         ::testing::Values(std::pair{std::optional<std::string>{}, 12},
                                           std::pair{std::optional<std::string>{"word12"}, 12},
                                           std::pair{std::optional<std::string>{"word15"}, 15},
                                           std::pair{std::optional<std::string>{"word18"}, 18},
                                           std::pair{std::optional<std::string>{"word21"}, 21},
                                           std::pair{std::optional<std::string>{"word24"}, 24}));

TEST(GenerateNewKey, Failures) {
  // The option is matched exactly: case, a trailing space or a missing prefix is enough for
  // refusal. An empty string is refused too, unlike std::nullopt, which selects 12 words.
  for (const char* text : {"word13", "12", "", "Word12", "word12 ", "word9"}) {
    auto r = generate_new_key(KeyScheme::ED25519, std::nullopt, std::string_view(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().to_string(), "Invalid word length");
  }
  // The word length is checked before anything else.
  auto both = generate_new_key(KeyScheme::BLS12381, DerivationPath{1}, std::string_view("word13"));
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().to_string(), "Invalid word length");

  auto bls = generate_new_key(KeyScheme::BLS12381, std::nullopt, std::nullopt);
  ASSERT_FALSE(bls);
  EXPECT_EQ(bls.error().to_string(), "Failed to generate keypair: " + kBls);

  // Only the last level lacks the hardened bit. The derivation error is passed on behind a prefix.
  auto path = generate_new_key(KeyScheme::ED25519, DerivationPath{44 | H, 784 | H, H, H, 0}, std::nullopt);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().to_string(), "Failed to generate keypair: " + kInvalid);
}

TEST(GenerateNewKey, KeysAreFreshAndHonourAGivenPath) {
  // A set drops duplicates, so eight distinct addresses are needed to reach size 8.
  std::set<types::MirnAddress> seen;
  for (int i = 0; i < 8; ++i) {
    auto r = generate_new_key(KeyScheme::ED25519, std::nullopt, std::nullopt);
    ASSERT_TRUE(r);
    seen.insert(r->address);
  }
  EXPECT_EQ(seen.size(), 8u);

  // Account 5 instead of 0. The same phrase must lead to the reported address along this path and
  // to a different one along the default path, which proves the path was used.
  const DerivationPath other{44 | H, 784 | H, 5 | H, H, H};
  auto r = generate_new_key(KeyScheme::ED25519, other, std::nullopt);
  ASSERT_TRUE(r);
  auto seed = mnemonic_to_seed(*parse_mnemonic(r->phrase.view()));
  EXPECT_EQ(derive_key_pair_from_path(seed->span(), other, KeyScheme::ED25519)->address, r->address);
  EXPECT_NE(derive_key_pair_from_path(seed->span(), std::nullopt, KeyScheme::ED25519)->address, r->address);
}

}  // namespace
}  // namespace keys::key_derive

namespace keys::key_derive {
namespace {

TEST(KeyPairFromMnemonic, SameKeyWhateverTheWhiteSpace) {
  for (const auto& v : golden::rows(testing::vectors(), "derived")) {
    if (v["path"][2] != kHardened) continue;  // default-path entries only
    std::string phrase = v["phrase"].get<std::string>();
    auto plain = key_pair_from_mnemonic(phrase);
    ASSERT_TRUE(plain) << plain.error().to_string();
    EXPECT_EQ(plain->address.to_string(), v["address"].get<std::string>());

    // U+3000 and U+00A0 are white space outside ASCII, so splitting on ASCII blanks alone would
    // fail this test.
    std::string spaced = "\t\u3000 ";
    // Each single space becomes a space, a newline and U+00A0, so a run of mixed white space must
    // count as one separator.
    for (char c : phrase) spaced += c == ' ' ? std::string(" \n\u00a0") : std::string(1, c);
    spaced += "  \r\n";
    auto other = key_pair_from_mnemonic(spaced);
    ASSERT_TRUE(other) << other.error().to_string();
    EXPECT_EQ(other->address, plain->address);
  }
}

TEST(KeyPairFromMnemonic, ErrorTexts) {
  std::string twelve, thirteen;
  for (int i = 0; i < 12; ++i) twelve += "abandon ";
  thirteen = twelve + "abandon";
  // No words at all is reported as a bad word at index 0, not as a bad length. Four words is also
  // a wrong length, yet the unknown word at zero-based index 2 is what gets reported. Twelve times
  // "abandon" has known words and a valid count, so only the checksum is left to fail; its
  // trailing space is ignored.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Invalid mnemonic: InvalidWord(0)"},
      {" \n\t ", "Invalid mnemonic: InvalidWord(0)"},
      {thirteen, "Invalid mnemonic: InvalidWordLength(13)"},
      {"abandon abandon notaword abandon", "Invalid mnemonic: InvalidWord(2)"},
      {twelve, "Invalid mnemonic: InvalidChecksum"},
  };
  for (const auto& [phrase, text] : cases) {
    auto r = key_pair_from_mnemonic(phrase);
    ASSERT_FALSE(r) << phrase;
    EXPECT_EQ(r.error().to_string(), text);
  }
}

TEST(KeyPairFromMnemonic, TwentyFourWordsAreAccepted) {
  std::string phrase;
  // "zoo" is the last of the 2048 words, so it stands for eleven one bits. 23 of them give 253
  // bits, and the last word adds the final 3 entropy bits and the 8 checksum bits.
  for (int i = 0; i < 23; ++i) phrase += "zoo ";
  phrase += "vote";  // 0xff * 32 entropy
  auto r = key_pair_from_mnemonic(phrase);
  EXPECT_TRUE(r) << r.error().to_string();
}

}  // namespace
}  // namespace keys::key_derive
