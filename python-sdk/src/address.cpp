/*
 * Converts address text into the library's address type and turns a parse failure into the single
 * error Python callers get.
 */
#include "python-sdk/src/address.hpp"

#include <string>

namespace pysdk {

platform::Result<types::MirnAddress, Err> parse_address(std::string_view text) {
  auto address = types::MirnAddress::from_str(text);
  if (!address) {
    return platform::unexpected(to_py_val_err(
        std::string("Unable to parse AccountAddress (must be hex string of length 32)")));
  }
  return *address;
}

}  // namespace pysdk
