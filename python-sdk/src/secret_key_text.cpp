/*
 * Reads a secret key argument into either 32 raw bytes or encoded text left for the caller to
 * decode. Byte values are tried first, then text, which is taken as hex unless it starts with the
 * Bech32 prefix. The extracted copies are overwritten once their content has been taken over, and
 * the result's destructor overwrites what it holds.
 */
#include "python-sdk/src/secret_key_text.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <vector>

#include "platform/core/fault.hpp"
#include "platform/encoding/hex.hpp"
#include "python-sdk/src/extract.hpp"

namespace pysdk {

namespace {

using platform::unexpected;

Err wrong_size(std::size_t n) {
  return to_py_val_err(fmt::format("Secret key must be exactly 32 bytes, got {}", n));
}

// The whole UTF-8 character that starts at `i` (one byte when it is not a
// well-formed lead byte).
std::string_view char_at(std::string_view s, std::size_t i) {
  // For "é" the lead byte 0xc3 gives 2, so the message shows the whole character. Bytes from 0xf8
  // up land in the second branch and get length 1, as stray continuation bytes do by default. The
  // length is capped at the end of the text, so a cut-off character can't run past it.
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

platform::Result<void, Err> secret_from_hex(std::string_view text, std::span<std::uint8_t, 32> out) {
  if (text.size() >= 2 && text.substr(0, 2) == "0x") text.remove_prefix(2);
  if (text.size() % 2 != 0) {
    return unexpected(to_py_val_err(std::string("Invalid hex string: Odd number of digits")));
  }
  // Every digit is checked before the length, so a bad character is reported even in a text of
  // the wrong size.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (platform::hex::digit_value(text[i]) < 0) {
      return unexpected(to_py_val_err(fmt::format("Invalid hex string: Invalid character '{}' at position {}",
                                                  char_at(text, i), i)));
    }
  }
  // The digit count is even by now, so 66 digits report 33 bytes and an empty text reports 0.
  if (text.size() != 2 * out.size()) return unexpected(wrong_size(text.size() / 2));
  if (!platform::hex::decode_into(text, out)) platform::internal_fault("checked hex digits should decode");
  return {};
}

platform::Result<SecretKeyArg, Err> read_secret_key_arg(PyObject* secret) {
  SecretKeyArg out;
  if (auto raw = extract_byte_vec(secret)) {
    const std::size_t n = raw->size();
    if (n == 32) std::copy(raw->begin(), raw->end(), out.bytes.begin());
    // The copy is wiped before a wrong size is refused, so the error path leaves it cleared too.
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
  if (auto r = secret_from_hex(out.text, out.bytes); !r) return unexpected(std::move(r.error()));
  return out;
}

}  // namespace pysdk
