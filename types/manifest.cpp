/*
 * Decodes sizes and URLs; decoding a URL goes through the same parse() that other callers use, so
 * both ways in accept the same texts.
 */
#include "types/manifest.hpp"

#include "platform/core/debug.hpp"

namespace types {

bcs::Res<Usize> Usize::bcs_decode(bcs::Decoder& d) {
  auto v = d.u64();
  if (!v) return platform::unexpected(v.error());
  return Usize(*v);
}

platform::Result<Url, platform::url::ParseError> Url::parse(std::string_view text) {
  auto parsed = platform::url::parse(text);
  if (!parsed) return platform::unexpected(parsed.error());
  return Url(std::move(*parsed));
}

void Url::debug_fmt(std::string& out) const { platform::debug::write_quoted(out, parsed_.href()); }

bcs::Res<Url> Url::bcs_decode(bcs::Decoder& d) {
  auto text = d.str();  // "malformed utf8" for bytes that are not UTF-8
  if (!text) return platform::unexpected(text.error());
  auto url = parse(*text);
  // Only a BCS error can be returned from here, so the parser's reason is folded into a custom
  // one.
  if (!url) return platform::unexpected(bcs::Error::custom(url.error().reason + ": " + platform::debug::quote(*text)));
  return std::move(*url);
}

}  // namespace types
