/*
 * Builds the dictionary forms of raw byte lists and certified checkpoints, passing a failed
 * signature conversion up as an error.
 */
#include "types/checkpoint.hpp"

#include "platform/core/debug.hpp"
#include "platform/core/dict.hpp"

namespace types {

void ByteList::debug_fmt(std::string& out) const { platform::debug::write(out, bytes); }

platform::value::Value ByteList::to_value() const {
  platform::value::List list;
  list.items.reserve(bytes.size());
  // Widened so that each byte becomes an integer item: bytes 01 ff give [1, 255].
  for (uint8_t b : bytes) list.items.emplace_back(uint64_t{b});
  return list;
}

Result<platform::value::Value, std::string> certified_checkpoint_to_value(const CertifiedCheckpointSummary& certified) {
  // Converted first because it can fail; no dictionary is started on an error.
  auto sign_info = certified.auth_signature.try_to_value();
  if (!sign_info) return unexpected(sign_info.error());
  platform::value::Dict d;
  d.add("data", platform::dict::to_value(certified.data));
  d.add("auth_signature", std::move(*sign_info));
  return platform::value::Value(std::move(d));
}

}  // namespace types
