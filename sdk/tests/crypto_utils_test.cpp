/*
 * Checks the weights cipher, the commitment hash and the key parsing against expected values read
 * from crypto.json. The small rows are compared byte for byte; the large input is generated in
 * code and checked through commitments, so the JSON holds just its length, key and two hashes. The
 * same vectors go through one-pass, chunked and multi-threaded encryption, which must agree
 * because the key stream depends on the key and byte position alone. Two further tests run the
 * cipher on other threads while the process forks or exits. The rest cover refusals: wrong buffer
 * or chunk sizes, and keys that are malformed or not 32 bytes long.
 */
#include "sdk/crypto_utils.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/core/tests/golden.hpp"
#include "platform/encoding/base58.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/tests/fork_timing.hpp"

namespace sdk::crypto_utils {
namespace {

const nlohmann::json& vectors() { return golden::file("crypto.json"); }

// Dereferences the decode result unchecked, so the argument must be valid hex.
std::vector<std::uint8_t> from_hex(const std::string& s) { return *platform::hex::decode(s); }

// The JSON value must be the hex of exactly 32 bytes, because the parsed key is dereferenced
// without a check.
WeightsKey key_of(const nlohmann::json& j) { return *key_from_bytes(from_hex(j.get<std::string>())); }

// Byte i is (i % 256) * 7 + 3 cut to 8 bits: 3, 10, 17 and so on, with i = 37 giving 262, stored
// as 6. The stored commitments of the large vector depend on this formula, so changing it means
// regenerating them.
std::vector<std::uint8_t> large_plaintext(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i % 256) * 7 + 3);
  return out;
}

TEST(Commitment, MatchesBlake2b256AndItsBase58Text) {
  for (const auto& v : golden::rows(vectors(), "commitments")) {
    const auto data = from_hex(v["data"].get<std::string>());
    const Commitment c = commitment(data);
    EXPECT_EQ(std::vector<std::uint8_t>(c.begin(), c.end()), from_hex(v["commitment"].get<std::string>()));
    const std::string text = commitment_base58(data);
    EXPECT_EQ(text, v["base58"].get<std::string>());
    EXPECT_EQ(*platform::base58::decode(text), std::vector<std::uint8_t>(c.begin(), c.end()));
  }
}

TEST(Weights, EncryptionMatchesAes256CtrWithAZeroIv) {
  for (const auto& v : golden::rows(vectors(), "encryption")) {
    const WeightsKey key = key_of(v["key"]);
    const auto plain = from_hex(v["plaintext"].get<std::string>());
    const auto cipher = from_hex(v["ciphertext"].get<std::string>());
    SCOPED_TRACE(plain.size());
    auto enc = encrypt_weights(plain, key);
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->ciphertext, cipher);
    EXPECT_EQ(enc->key, key);
    // Decrypts the stored ciphertext rather than the one just produced, so an error shared by both
    // directions cannot cancel itself out.
    auto dec = decrypt_weights(cipher, key);
    ASSERT_TRUE(dec);
    EXPECT_EQ(*dec, plain);
  }
}

TEST(Weights, KeyStreamBlocksAreCounterZeroThenOne) {
  const auto& v = vectors().at("key_stream");
  // XOR with zero bytes leaves the key stream itself, and 32 bytes cover two 16-byte AES blocks,
  // hence counters 0 and 1.
  auto enc = encrypt_weights(std::vector<std::uint8_t>(32, 0), key_of(v["key"]));
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->ciphertext, from_hex(v["stream"].get<std::string>()));
}

// Chunked feeding must continue the counter and the partial block exactly.
class Chunks : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Chunks, GiveTheSameOutputAsOnePass) {
  for (const auto& v : golden::rows(vectors(), "encryption")) {
    const auto plain = from_hex(v["plaintext"].get<std::string>());
    std::vector<std::uint8_t> out(plain.size());
    ASSERT_TRUE(detail::aes256_ctr(plain, out, key_of(v["key"]), GetParam()));
    EXPECT_EQ(out, from_hex(v["ciphertext"].get<std::string>())) << plain.size();
  }
}

// The sizes sit around the 16-byte block. With 3, the sixth chunk covers bytes 15 to 17 and
// crosses a block border; 16 and 64 end on borders; 15 and 17 drift by one byte a chunk.
INSTANTIATE_TEST_SUITE_P(Sizes, Chunks, ::testing::Values(1, 3, 15, 16, 17, 64));

// Pieces on threads of their own must each start at their own counter block; inputs
// shorter than the pieces, or than a block a piece, stay in one piece.
class Parts : public ::testing::TestWithParam<unsigned> {};

TEST_P(Parts, GiveTheSameOutputAsOnePass) {
  for (const auto& v : golden::rows(vectors(), "encryption")) {
    const auto plain = from_hex(v["plaintext"].get<std::string>());
    std::vector<std::uint8_t> out(plain.size());
    ASSERT_TRUE(detail::aes256_ctr_parts(plain, out, key_of(v["key"]), GetParam()));
    EXPECT_EQ(out, from_hex(v["ciphertext"].get<std::string>())) << plain.size();
  }
  // The expected output of the large input is stored as a commitment, so the ciphertext is hashed
  // before comparing.
  const auto& v = vectors().at("large");
  const auto plain = large_plaintext(v["length"].get<std::size_t>());
  std::vector<std::uint8_t> out(plain.size());
  ASSERT_TRUE(detail::aes256_ctr_parts(plain, out, key_of(v["key"]), GetParam()));
  const auto c = commitment(out);
  EXPECT_EQ(std::vector<std::uint8_t>(c.begin(), c.end()), from_hex(v["ciphertext_commitment"].get<std::string>()));
}

INSTANTIATE_TEST_SUITE_P(Counts, Parts, ::testing::Values(1, 2, 3, 4, 7));

TEST(Weights, SeveralMegabytesRoundTrip) {
  const auto& v = vectors().at("large");
  const auto plain = large_plaintext(v["length"].get<std::size_t>());
  const auto c = commitment(plain);
  // Confirms the generated plaintext first; a mismatch here ends the test before the cipher could
  // be blamed for it.
  ASSERT_EQ(std::vector<std::uint8_t>(c.begin(), c.end()), from_hex(v["plaintext_commitment"].get<std::string>()));

  const WeightsKey key = key_of(v["key"]);
  auto enc = encrypt_weights(plain, key);
  ASSERT_TRUE(enc);
  const auto cc = commitment(enc->ciphertext);
  EXPECT_EQ(std::vector<std::uint8_t>(cc.begin(), cc.end()), from_hex(v["ciphertext_commitment"].get<std::string>()));

  std::vector<std::uint8_t> chunked(plain.size());
  // 1000003 is 3 more than a multiple of 16, so the second chunk starts 3 bytes into a block and
  // the third 6 bytes in.
  ASSERT_TRUE(detail::aes256_ctr(plain, chunked, key, 1000003));
  EXPECT_EQ(chunked, enc->ciphertext);

  auto dec = decrypt_weights(enc->ciphertext, key);
  ASSERT_TRUE(dec);
  EXPECT_TRUE(*dec == plain);
}

TEST(Weights, NoKeyDrawsAFreshOneEachCall) {
  const std::vector<std::uint8_t> data{'a', 'b', 'c'};
  auto a = encrypt_weights(data);
  auto b = encrypt_weights(data);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->key, b->key);
  EXPECT_NE(a->ciphertext, b->ciphertext);
  EXPECT_EQ(*decrypt_weights(a->ciphertext, a->key), data);

  auto same = encrypt_weights(data, a->key);  // no nonce: same key, same ciphertext
  EXPECT_EQ(same->ciphertext, a->ciphertext);

  // Empty input is a success with an empty ciphertext, not an error.
  auto empty = encrypt_weights({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->ciphertext.empty());
}

TEST(Weights, BadChunkOrBufferIsAnErrorNotACrash) {
  const std::vector<std::uint8_t> in(10);
  std::vector<std::uint8_t> out(9);
  EXPECT_FALSE(detail::aes256_ctr(in, out, WeightsKey{}, 4));
  // With the lengths now equal, the chunk size alone can cause the next two refusals: zero, and
  // 2^31, one more than a 32-bit int can hold.
  out.resize(10);
  EXPECT_FALSE(detail::aes256_ctr(in, out, WeightsKey{}, 0));
  EXPECT_FALSE(detail::aes256_ctr(in, out, WeightsKey{}, std::size_t{1} << 31));
  EXPECT_FALSE(detail::aes256_ctr_parts(in, out, WeightsKey{}, 0));
  out.resize(9);
  EXPECT_FALSE(detail::aes256_ctr_parts(in, out, WeightsKey{}, 2));
}

// A fork while a task of the blocking pool (inside its section for its whole run) ciphers
// over threads of its own waits milliseconds: the task waits for its pieces without holding
// the fork up, and they let it go ahead between two steps.
TEST(Weights, AForkWaitsForOnePieceOfACipherInTheBlockingPool) {
  const std::vector<std::uint8_t> in(std::size_t{64} << 20);
  std::vector<std::uint8_t> out(in.size());
  std::atomic<bool> stop{false};
  std::atomic<unsigned> rounds{0};
  std::promise<bool> ok;
  // The task borrows this test's locals by reference, so the test must wait for its result before
  // returning.
  platform::runtime::post_blocking([&] {
    bool all = true;
    while (!stop.load()) {
      // The cipher call stands left of && so that it still runs after an earlier round has failed.
      all = detail::aes256_ctr_parts(in, out, WeightsKey{}, 4) && all;
      ++rounds;
    }
    ok.set_value(all);
  });
  while (rounds.load() == 0) std::this_thread::yield();
  // At least one round has finished by now, so the forks meet a task that is already ciphering.
  platform::runtime::testing::expect_quick_forks(3);
  // Must come before waiting on the future, since the task sets its result only after leaving the
  // loop.
  stop = true;
  EXPECT_TRUE(ok.get_future().get());
}

// The process exits while other threads keep ciphering: OpenSSL's own exit handler frees what
// its ciphers use, and none of them may be inside a cipher then, nor begin one after.
TEST(Weights, TheProcessExitsCleanlyWhileThreadsCipher) {
  // In this style the child process runs the test binary afresh instead of continuing from a bare
  // fork, which suits a process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto exit_while_ciphering = [] {
    // Static because the detached threads go on counting while the process exits. The two threads
    // share the count, so the 20 rounds may come mostly from the smaller buffer.
    static std::atomic<unsigned> rounds{0};
    for (std::size_t size : {std::size_t{64} << 10, std::size_t{16} << 20}) {  // one piece; parts on threads
      std::thread([size] {
        const std::vector<std::uint8_t> in(size);
        std::vector<std::uint8_t> out(size);
        for (;;) {
          // _Exit skips the exit handlers and gives code 3, so a cipher refused during shutdown
          // fails the expectation of code 0.
          if (!weights_cipher_into(in, out, WeightsKey{})) std::_Exit(3);  // OpenSSL already gone
          ++rounds;
        }
      }).detach();
    }
    while (rounds.load() < 20) std::this_thread::yield();
    // Runs the exit handlers while both threads are still looping.
    std::exit(0);
  };
  // The overlap of exit and cipher depends on timing, so it is tried five times.
  for (int run = 0; run < 5; ++run) {
    EXPECT_EXIT(exit_while_ciphering(), ::testing::ExitedWithCode(0), "") << run;
  }
}

TEST(WeightsKeyText, Base58KeysOfTheRightLengthOnly) {
  for (const auto& v : golden::rows(vectors(), "key_texts")) {
    const auto text = v["text"].get<std::string>();
    const auto bytes = from_hex(v["bytes"].get<std::string>());
    auto key = key_from_base58(text);
    // The length of the stored bytes decides which outcome the row expects.
    if (bytes.size() == 32) {
      ASSERT_TRUE(key) << text;
      EXPECT_EQ(std::vector<std::uint8_t>(key->begin(), key->end()), bytes);
    } else {
      ASSERT_FALSE(key) << text;
      EXPECT_EQ(key.error().to_string(), "key must be exactly 32 bytes");
    }
  }
}

TEST(WeightsKeyText, Refusals) {
  const std::string bad = "Invalid base58 key: Invalid value was given to the function";
  const std::string length = "key must be exactly 32 bytes";
  const std::pair<std::string, std::string> cases[] = {
      {"0", bad},                          // not in the alphabet
      {"BmL51KenWd2c5eRNUEe5tUqDHdh8aKsCF5CnajYSQgU0", bad},
      {"BmL51KenWd2c5eRNUEe5tUqDHdh8aKsCF5CnajYSQgU ", bad},
      {"OIl", bad},
      {std::string(100000, '0'), bad},     // the character check comes first
      {std::string(100000, 'z'), length},  // too long to decode to 32 bytes
      {std::string(45, '1'), length},
      {std::string(33, '1'), length},
      {"", length},
  };
  for (const auto& [text, error] : cases) {
    auto key = key_from_base58(text);
    ASSERT_FALSE(key) << text.substr(0, 50);
    EXPECT_EQ(key.error().to_string(), error) << text.substr(0, 50);
  }
  EXPECT_TRUE(key_from_base58(std::string(32, '1')));  // 32 zero bytes
}

TEST(WeightsKeyBytes, LengthMustBe32) {
  for (std::size_t n : {0, 1, 31, 33, 64}) {
    auto key = key_from_bytes(std::vector<std::uint8_t>(n, 1));
    ASSERT_FALSE(key) << n;
    EXPECT_EQ(key.error().to_string(), "key must be exactly 32 bytes");
  }
  EXPECT_TRUE(key_from_bytes(std::vector<std::uint8_t>(32, 1)));
}

}  // namespace
}  // namespace sdk::crypto_utils
