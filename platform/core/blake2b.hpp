#pragma once
// BLAKE2b with a 32-byte output, unkeyed: every digest of the system.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <sodium.h>

namespace platform {

using Hash32 = std::array<uint8_t, 32>;

// Makes sure libsodium is initialised; cheap after the first call.
void crypto_init();

class Blake2b256 {
 public:
  Blake2b256();
  void update(std::span<const uint8_t> bytes);
  void update(std::string_view text);
  Hash32 finalize();

 private:
  crypto_generichash_state state_;
};

Hash32 blake2b256(std::span<const uint8_t> bytes);

}  // namespace platform
