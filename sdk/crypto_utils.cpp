#include "sdk/crypto_utils.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>

#include "platform/encoding/base58.hpp"
#include "platform/runtime/runtime.hpp"

namespace sdk::crypto_utils {

namespace {

using platform::Result;
using platform::TextError;
using platform::unexpected;

// Per cipher call: a fork waits for one such piece at most (a few milliseconds).
constexpr std::size_t kChunk = std::size_t{4} << 20;
// Inputs from kSplitFrom on are split over at most kMaxParts threads, each piece at
// least kMinPart long.
constexpr std::size_t kSplitFrom = std::size_t{8} << 20;
constexpr std::size_t kMinPart = std::size_t{2} << 20;
constexpr std::size_t kMaxParts = 4;
constexpr std::size_t kBlock = 16;
// A valid Base58 text longer than this decodes to more than 32 bytes.
constexpr std::size_t kMaxKeyText = 44;

TextError cipher_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text = "AES-256-CTR failed";
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  return TextError{text};
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// ---- the process's exit
//
// OpenSSL frees what its ciphers use in an exit handler of its own, and Python does not wait for
// its daemon threads: one may still be ciphering then, or about to begin. The handler below runs
// before OpenSSL's (it is registered after OpenSSL is set up): no piece begins any more, and it
// waits a moment for those under way. A thread stopped there stays until the process ends.
constexpr auto kExitWait = std::chrono::seconds(1);

struct ExitGate {
  std::mutex mutex;
  std::condition_variable idle;
  bool closed = false;
  unsigned inside = 0;  // threads within a piece
};
ExitGate* const g_exit = new ExitGate();  // never destroyed: threads use it until the process ends

void close_at_exit() {
  std::unique_lock lk(g_exit->mutex);
  g_exit->closed = true;
  g_exit->idle.wait_for(lk, kExitWait, [] { return g_exit->inside == 0; });
}

// In a child made by fork(): no thread of the parent is inside a piece here, and one may have
// held the gate's lock.
void forget_the_parents_pieces() { new (g_exit) ExitGate(); }
[[maybe_unused]] const int g_fork_hook = ::pthread_atfork(nullptr, nullptr, &forget_the_parents_pieces);

// A thread's OpenSSL calls, one piece at a time: a thread within a piece is waited for at exit;
// from the exit on, a thread begins none (it stops where it would).
class Pieces {
 public:
  Pieces() { begin(); }
  ~Pieces() { end(); }
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;

  // Once OpenSSL has set itself up (a cipher initialised), which registers its exit handler:
  // ours, registered after, runs before it.
  static void guard_the_exit() {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(&close_at_exit); });
  }

  // Between two pieces: a fork being prepared goes ahead, and from the exit on the thread stops.
  void between() {
    end();
    platform::runtime::fork_point();
    begin();
  }

 private:
  static void begin() {
    std::unique_lock lk(g_exit->mutex);
    if (g_exit->closed) {
      lk.unlock();
      for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    ++g_exit->inside;
  }
  static void end() {
    std::lock_guard lk(g_exit->mutex);
    if (--g_exit->inside == 0 && g_exit->closed) g_exit->idle.notify_all();
  }
};

Result<std::vector<std::uint8_t>, TextError> run_ctr(std::span<const std::uint8_t> data, const WeightsKey& key) {
  std::vector<std::uint8_t> out(data.size());
  auto done = weights_cipher_into(data, out, key);
  if (!done) return unexpected(done.error());
  return out;
}

}  // namespace

Commitment commitment(std::span<const std::uint8_t> data) {
  Commitment out{};
  crypto_generichash(out.data(), out.size(), data.data(), data.size(), nullptr, 0);
  return out;
}

std::string commitment_base58(std::span<const std::uint8_t> data) {
  const Commitment c = commitment(data);
  return platform::base58::encode(std::span<const std::uint8_t>(c.data(), c.size()));
}

Result<void, TextError> weights_cipher_into(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                            const WeightsKey& key) {
  if (in.size() < kSplitFrom) return detail::aes256_ctr(in, out, key, kChunk);
  const std::size_t by_size = in.size() / kMinPart;
  const unsigned processors = platform::runtime::available_parallelism();  // the process's, as the runtime's
  const auto parts = static_cast<unsigned>(std::min<std::size_t>({kMaxParts, processors, by_size}));
  return detail::aes256_ctr_parts(in, out, key, parts);
}

Result<WeightsKey, TextError> random_weights_key() {
  if (sodium_init() < 0) return unexpected(TextError{"random source unavailable"});
  WeightsKey key{};
  randombytes_buf(key.data(), key.size());
  return key;
}

Result<EncryptedWeights, TextError> encrypt_weights(std::span<const std::uint8_t> data,
                                                    const std::optional<WeightsKey>& key) {
  EncryptedWeights out;
  if (key) {
    out.key = *key;
  } else {
    auto fresh = random_weights_key();
    if (!fresh) return unexpected(fresh.error());
    out.key = *fresh;
    sodium_memzero(fresh->data(), fresh->size());
  }
  auto ciphertext = run_ctr(data, out.key);
  if (!ciphertext) return unexpected(ciphertext.error());
  out.ciphertext = std::move(*ciphertext);
  return out;
}

Result<std::vector<std::uint8_t>, TextError> decrypt_weights(std::span<const std::uint8_t> data,
                                                             const WeightsKey& key) {
  return run_ctr(data, key);
}

Result<WeightsKey, TextError> key_from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != WeightsKey{}.size()) return unexpected(TextError{"key must be exactly 32 bytes"});
  WeightsKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

Result<WeightsKey, TextError> key_from_base58(std::string_view text) {
  const bool in_alphabet = std::all_of(text.begin(), text.end(), [](char c) {
    return platform::base58::kAlphabet.find(c) != std::string_view::npos;
  });
  if (!in_alphabet) {
    return unexpected(TextError{"Invalid base58 key: Invalid value was given to the function"});
  }
  // Decoding is quadratic in the length; a longer text cannot give 32 bytes.
  if (text.size() > kMaxKeyText) return unexpected(TextError{"key must be exactly 32 bytes"});
  auto bytes = platform::base58::decode(text);
  if (!bytes) return unexpected(TextError{"Invalid base58 key: Invalid value was given to the function"});
  auto key = key_from_bytes(*bytes);
  sodium_memzero(bytes->data(), bytes->size());
  return key;
}

namespace detail {

Result<void, TextError> aes256_ctr(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                   const WeightsKey& key, std::size_t chunk, std::uint64_t first_block) {
  if (out.size() != in.size() || chunk == 0 || chunk > static_cast<std::size_t>(INT32_MAX) - 16) {
    return unexpected(TextError{"AES-256-CTR: bad buffer or chunk size"});
  }
  // OpenSSL's, from the context's making to its freeing: a fork waits for the piece under way,
  // and goes ahead between two.
  platform::runtime::LibrarySection section;
  Pieces pieces;  // made before the context, so that the context is freed within a piece
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return unexpected(cipher_error());
  std::array<std::uint8_t, 16> iv{};  // counter block `first_block`, big-endian
  for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<std::uint8_t>(first_block >> (8 * i));
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, key.data(), iv.data()) != 1) {
    return unexpected(cipher_error());
  }
  Pieces::guard_the_exit();
  std::size_t offset = 0;
  while (offset < in.size()) {
    if (offset > 0) pieces.between();
    const std::size_t n = std::min(chunk, in.size() - offset);
    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), out.data() + offset, &written, in.data() + offset, static_cast<int>(n)) != 1 ||
        static_cast<std::size_t>(written) != n) {
      return unexpected(cipher_error());
    }
    offset += n;
  }
  int tail = 0;
  std::array<std::uint8_t, 16> final_block{};
  if (EVP_EncryptFinal_ex(ctx.get(), final_block.data(), &tail) != 1 || tail != 0) {
    return unexpected(cipher_error());
  }
  return {};
}

Result<void, TextError> aes256_ctr_parts(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                         const WeightsKey& key, unsigned parts) {
  if (out.size() != in.size() || parts == 0) return unexpected(TextError{"AES-256-CTR: bad buffer or part count"});
  const std::size_t step = in.size() / parts / kBlock * kBlock;
  if (parts == 1 || step == 0) return aes256_ctr(in, out, key, kChunk);
  std::vector<Result<void, TextError>> results(parts);
  auto run = [&](unsigned i) {
    const std::size_t begin = i * step;
    const std::size_t len = i + 1 == parts ? in.size() - begin : step;
    try {
      results[i] = aes256_ctr(in.subspan(begin, len), out.subspan(begin, len), key, kChunk, begin / kBlock);
    } catch (const std::bad_alloc&) {  // only the error text allocates; a thread must not throw
      results[i] = unexpected(TextError{"AES-256-CTR failed"});
    }
  };
  std::vector<std::thread> threads;
  std::vector<unsigned> left_over;
  threads.reserve(parts);
  left_over.reserve(parts);
  for (unsigned i = 1; i < parts; ++i) {
    try {
      threads.emplace_back(run, i);
    } catch (const std::system_error&) {
      left_over.push_back(i);
    }
  }
  run(0);
  for (unsigned i : left_over) run(i);
  // The other threads let a fork go ahead between their steps; a caller inside a section of its
  // own (a task of the blocking pool) must not hold that fork up while it waits for them.
  platform::runtime::ParkedWait joining;
  for (auto& t : threads) t.join();
  for (auto& r : results) {
    if (!r) return r;
  }
  return {};
}

}  // namespace detail

}  // namespace sdk::crypto_utils
