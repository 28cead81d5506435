#include "python-sdk/src/secret_key_text.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <vector>

#include "python-sdk/src/extract.hpp"

namespace pysdk {

namespace {

using platform::unexpected;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Err wrong_size(std::size_t n) {
  return to_py_val_err(fmt::format("Secret key must be exactly 32 bytes, got {}", n));
}

// The whole UTF-8 character that starts at `i` (one byte when it is not a
// well-formed lead byte).
std::string_view char_at(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t len = 1;
  if (lead >= 0xf0 && lead < 0xf8) {
    len = 4;
  } else if (lead >= 0xe0) {
    len = lead < 0xf0 ? 3 : 1;
  } else if (lead >= 0xc0) {
    len = 2;
  }
  return s.substr(i, std::min(len, s.size() - i));
}

}  // namespace

SecretKeyArg::~SecretKeyArg() {
  sodium_memzero(text.data(), text.size());
  sodium_memzero(bytes.data(), bytes.size());
}

platform::Result<std::array<std::uint8_t, 32>, Err> secret_from_hex(std::string_view text) {
  if (text.size() >= 2 && text.substr(0, 2) == "0x") text.remove_prefix(2);
  if (text.size() % 2 != 0) {
    return unexpected(to_py_val_err(std::string("Invalid hex string: Odd number of digits")));
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hex_value(text[i]) < 0) {
      return unexpected(to_py_val_err(fmt::format("Invalid hex string: Invalid character '{}' at position {}",
                                                  char_at(text, i), i)));
    }
  }
  if (text.size() != 64) return unexpected(wrong_size(text.size() / 2));
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(hex_value(text[2 * i]) << 4 | hex_value(text[2 * i + 1]));
  }
  return out;
}

platform::Result<SecretKeyArg, Err> read_secret_key_arg(PyObject* secret) {
  SecretKeyArg out;
  if (auto raw = extract_byte_vec(secret)) {
    const std::size_t n = raw->size();
    if (n == 32) std::copy(raw->begin(), raw->end(), out.bytes.begin());
    sodium_memzero(raw->data(), raw->size());
    if (n != 32) return unexpected(wrong_size(n));
    return out;
  }
  PyErr_Clear();
  auto text = extract_str(secret);
  if (!text) {
    PyErr_Clear();
    return unexpected(to_py_val_err(
        std::string("secret_key must be bytes, a hex string, or a Bech32 mirnprivkey1... string")));
  }
  out.text = *text;
  sodium_memzero(text->data(), text->size());
  if (out.text.compare(0, 11, "mirnprivkey") == 0) {
    out.encoded = true;
    return out;
  }
  auto bytes = secret_from_hex(out.text);
  if (!bytes) return unexpected(std::move(bytes.error()));
  out.bytes = *bytes;
  sodium_memzero(bytes->data(), bytes->size());
  return out;
}

}  // namespace pysdk
