/*
 * Turns a Python argument into a 32-byte key, trying the byte reading first and the Base58 reading
 * second. Both routes end in from_bytes, where the length is checked. The buffers filled along the
 * way are overwritten before the result is returned.
 */
#include "python-sdk/src/weights_key.hpp"

#include <sodium.h>

#include <algorithm>
#include <string_view>

#include "platform/encoding/base58.hpp"
#include "python-sdk/src/extract.hpp"

namespace pysdk {

namespace {

using platform::unexpected;

Err wrong_length() { return to_py_val_err(std::string("key must be exactly 32 bytes")); }

// The most Base58 characters that can spell 32 bytes: 58^44 > 2^256, so a
// longer text of valid characters decodes to more than 32 bytes.
constexpr std::size_t kMaxBase58For32 = 44;

platform::Result<WeightsKey, Err> from_bytes(std::vector<std::uint8_t>& v) {
  if (v.size() != 32) return unexpected(wrong_length());
  WeightsKey k;
  std::copy(v.begin(), v.end(), k.bytes.begin());
  return k;
}

}  // namespace

WeightsKey::~WeightsKey() { sodium_memzero(bytes.data(), bytes.size()); }

platform::Result<WeightsKey, Err> weights_key(PyObject* key) {
  if (auto raw = extract_byte_vec(key)) {
    auto k = from_bytes(*raw);
    // from_bytes copies, so raw still holds the key material here, and just as much when the
    // length was refused.
    sodium_memzero(raw->data(), raw->size());
    return k;
  }
  PyErr_Clear();
  auto text = extract_str(key);
  if (!text) {
    PyErr_Clear();
    return unexpected(to_py_val_err(std::string("key must be bytes or a base58 string")));
  }
  const std::string_view t = *text;
  // Characters are judged before length: 50 characters with a '0' among them give the Base58
  // error, not the length error.
  const bool valid = std::all_of(t.begin(), t.end(), [](char c) {
    return platform::base58::kAlphabet.find(c) != std::string_view::npos;
  });
  // Starts as the length error, which valid text of more than 44 characters keeps because it skips
  // decoding.
  platform::Result<WeightsKey, Err> out = unexpected(wrong_length());
  if (!valid) {
    out = unexpected(
        to_py_val_err(std::string("Invalid base58 key: Invalid value was given to the function")));
  } else if (t.size() <= kMaxBase58For32) {
    auto decoded = platform::base58::decode(t);
    if (!decoded) {
      out = unexpected(to_py_val_err(
          std::string("Invalid base58 key: Invalid value was given to the function")));
    } else {
      out = from_bytes(*decoded);
      sodium_memzero(decoded->data(), decoded->size());
    }
  }
  sodium_memzero(text->data(), text->size());
  return out;
}

}  // namespace pysdk
