/*
 * Reads the three intent bytes in the order Intent::bcs_encode writes them and refuses an
 * out-of-range byte before reading the next.
 */
#include "types/intent.hpp"

namespace types {

bcs::Res<Intent> Intent::bcs_decode(bcs::Decoder& d) {
  if (auto r = d.enter("Intent"); !r) return platform::unexpected(r.error());
  auto scope = d.u8();
  if (!scope) return platform::unexpected(scope.error());
  // The byte is unsigned, so one bound is enough: 8 passes, 9 fails and is named in the error.
  if (*scope > 8)
    return platform::unexpected(
        bcs::Error::invalid_value(std::to_string(*scope), "one of: 0, 1, 2, 3, 4, 5, 6, 7, 8"));
  auto version = d.u8();
  if (!version) return platform::unexpected(version.error());
  if (*version != 0) return platform::unexpected(bcs::Error::invalid_value(std::to_string(*version), "0"));
  auto app = d.u8();
  if (!app) return platform::unexpected(app.error());
  if (*app > 1) return platform::unexpected(bcs::Error::invalid_value(std::to_string(*app), "0 or 1"));
  d.leave();
  return Intent{*scope, *version, *app};
}

}  // namespace types
