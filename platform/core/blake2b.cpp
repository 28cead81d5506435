/*
 * Streams data into libsodium's generic hash: construct, update any number of times, then finalize
 * once. The constructor runs crypto_init, so hashing cannot start before the library is ready.
 */
#include "platform/core/blake2b.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {

void crypto_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // sodium_init returns 1 when it has already run, so only a negative result is a failure.
    if (sodium_init() < 0) {
      std::fputs("libsodium could not be initialised\n", stderr);
      std::abort();
    }
  });
}

Blake2b256::Blake2b256() {
  crypto_init();
  // The length given here must match the size of the array that finalize fills.
  crypto_generichash_init(&state_, nullptr, 0, 32);
}

void Blake2b256::update(std::span<const uint8_t> bytes) {
  crypto_generichash_update(&state_, bytes.data(), bytes.size());
}

void Blake2b256::update(std::string_view text) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

Hash32 Blake2b256::finalize() {
  Hash32 out{};
  crypto_generichash_final(&state_, out.data(), out.size());
  return out;
}

Hash32 blake2b256(std::span<const uint8_t> bytes) {
  Blake2b256 h;
  h.update(bytes);
  return h.finalize();
}

}  // namespace platform
