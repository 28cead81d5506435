/*
 * Turns a prefix and bytes into checksummed Bech32 text and back. encode validates prefix and
 * sizes, regroups the bytes into 5-bit words inside a Scratch, runs prefix and words through
 * Polymod and spells the result with kCharset. Both decoders go through parse, which settles
 * characters and checksum before regroup_to_bytes makes bytes of the words, so text with a wrong
 * checksum produces no output. They differ in where the bytes land: decode goes through a stack
 * buffer that it wipes, decode_into writes straight to the caller's span.
 */
#include "platform/encoding/bech32.hpp"

#include <sodium.h>

#include <array>

#include "platform/encoding/alphabet.hpp"

namespace platform::bech32 {
namespace {

constexpr char kCharset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::uint32_t kBech32Const = 1;
constexpr std::uint32_t kBech32mConst = 0x2bc830a3;
constexpr std::size_t kChecksumLength = 6;
// 83 characters plus the separator and 6 checksum characters make exactly 90, so a prefix of this
// length leaves room for no data.
constexpr std::size_t kMaxHrpLength = 83;

constexpr auto kTable = encoding::decoding_table(kCharset);

// The BCH checksum generator of BIP-173, fed one 5-bit value at a time.
// Its state is derived from the data, so it is wiped when it goes.
struct Polymod {
  std::uint32_t chk = 1;
  Polymod() = default;
  Polymod(const Polymod&) = delete;
  Polymod& operator=(const Polymod&) = delete;
  ~Polymod() { sodium_memzero(&chk, sizeof chk); }
  void feed(std::uint32_t v) {
    const std::uint32_t top = chk >> 25;
    // The state stays within 30 bits: masking to the low 25 before the shift leaves room for 5 new
    // ones, so v must be below 32. The 5 bits pushed out are kept in top and choose which
    // constants are folded back in.
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    if (top & 1) chk ^= 0x3b6a57b2;
    if (top & 2) chk ^= 0x26508e6d;
    if (top & 4) chk ^= 0x1ea119fa;
    if (top & 8) chk ^= 0x3d4233dd;
    if (top & 16) chk ^= 0x2a1462b3;
  }
  // hrp characters must already be lower case.
  void feed_hrp(std::string_view hrp) {
    // High bits of all characters go first, then a zero, then the low 5 bits: 'b' (0x62)
    // contributes 3 here and 2 in the second loop.
    for (char c : hrp) feed(static_cast<unsigned char>(c) >> 5);
    feed(0);
    for (char c : hrp) feed(static_cast<unsigned char>(c) & 31);
  }
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

unexpected<Error> fail(Error::Reason r) { return unexpected(Error{r}); }

// Scratch state wiped on every way out.
struct Scratch {
  std::array<std::uint8_t, kMaxLength> words{};
  std::uint32_t acc = 0;
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    sodium_memzero(words.data(), words.size());
    sodium_memzero(&acc, sizeof acc);
  }
};

// Checks the text and fills `scratch.words` with the data words (checksum
// excluded). Returns the number of data words; `hrp_len` gets the hrp length.
Result<std::size_t, Error> parse(std::string_view text, Scratch& scratch, std::size_t& hrp_len) {
  // This limit also bounds the writes to scratch.words below, since at most 88 characters can
  // follow a one-character prefix and its separator.
  if (text.size() > kMaxLength) return fail(Error::Reason::TooLong);
  bool has_lower = false;
  bool has_upper = false;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126) return fail(Error::Reason::InvalidCharacter);
    has_lower |= (c >= 'a' && c <= 'z');
    has_upper |= (c >= 'A' && c <= 'Z');
  }
  if (has_lower && has_upper) return fail(Error::Reason::MixedCase);

  // The last '1' is the separator because kCharset has no '1', while a prefix may contain one:
  // "a1b1qqqqqq" splits into "a1b" and six words.
  const auto sep = text.rfind('1');
  if (sep == std::string_view::npos) return fail(Error::Reason::MissingSeparator);
  if (sep == 0) return fail(Error::Reason::EmptyHrp);
  const std::size_t nwords = text.size() - sep - 1;
  if (nwords < kChecksumLength) return fail(Error::Reason::ShortChecksum);

  Polymod pm;
  // Same sequence as feed_hrp, lowering each character on the way so that upper-case text gives
  // the same checksum without a lowered copy.
  for (std::size_t i = 0; i < sep; ++i) pm.feed(static_cast<unsigned char>(lower(text[i])) >> 5);
  pm.feed(0);
  for (std::size_t i = 0; i < sep; ++i) pm.feed(static_cast<unsigned char>(lower(text[i])) & 31);
  for (std::size_t i = 0; i < nwords; ++i) {
    const int v = kTable[static_cast<unsigned char>(lower(text[sep + 1 + i]))];
    if (v < 0) return fail(Error::Reason::InvalidCharacter);
    // Checksum words are stored too, behind the data words; the returned count stops before them.
    scratch.words[i] = static_cast<std::uint8_t>(v);
    pm.feed(static_cast<std::uint32_t>(v));
  }
  const std::uint32_t chk = pm.chk;
  // Tested ahead of the general mismatch so that this variant gets its own reason.
  if (chk == kBech32mConst) return fail(Error::Reason::Bech32mChecksum);
  if (chk != kBech32Const) return fail(Error::Reason::InvalidChecksum);
  hrp_len = sep;
  return nwords - kChecksumLength;
}

std::string lower_hrp(std::string_view text, std::size_t hrp_len) {
  std::string hrp(text.substr(0, hrp_len));
  for (auto& c : hrp) c = lower(c);
  return hrp;
}

// 5-bit words to bytes into `out` (at least nwords * 5 / 8 long).
Result<std::size_t, Error> regroup_to_bytes(Scratch& s, std::size_t nwords, std::uint8_t* out) {
  std::size_t n = 0;
  int bits = 0;
  s.acc = 0;
  for (std::size_t i = 0; i < nwords; ++i) {
    // At most 7 bits wait from the previous round, so 12 bits hold everything still needed and the
    // mask drops bits already written out.
    s.acc = ((s.acc << 5) | s.words[i]) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out[n++] = static_cast<std::uint8_t>(s.acc >> bits);
    }
  }
  // Two words are 10 bits: one byte and 2 leftover bits that must be zero. A single word leaves 5
  // bits and is refused. By this point the bytes are already in `out`, so callers have to clear
  // them on failure.
  if (bits >= 5 || (s.acc & ((1u << bits) - 1)) != 0) return fail(Error::Reason::InvalidPadding);
  return n;
}

}  // namespace

std::string Error::to_string() const {
  const char* what = "invalid";
  switch (reason) {
    case Reason::TooLong: what = "longer than 90 characters"; break;
    case Reason::InvalidCharacter: what = "invalid character"; break;
    case Reason::MixedCase: what = "mixed case"; break;
    case Reason::MissingSeparator: what = "missing separator"; break;
    case Reason::EmptyHrp: what = "empty human-readable part"; break;
    case Reason::ShortChecksum: what = "checksum too short"; break;
    case Reason::InvalidChecksum: what = "bad checksum"; break;
    case Reason::Bech32mChecksum: what = "Bech32m checksum where Bech32 is required"; break;
    case Reason::InvalidPadding: what = "bad padding bits"; break;
    case Reason::InvalidHrp: what = "invalid human-readable part"; break;
    case Reason::OutputTooSmall: what = "data larger than the output buffer"; break;
  }
  return std::string("invalid bech32: ") + what;
}

Result<std::string, Error> encode(std::string_view hrp, std::span<const std::uint8_t> data) {
  if (hrp.empty() || hrp.size() > kMaxHrpLength) return fail(Error::Reason::InvalidHrp);
  for (char c : hrp) {
    const auto u = static_cast<unsigned char>(c);
    // Upper case is refused here rather than lowered, which is what lets feed_hrp and the output
    // use hrp unchanged.
    if (u < 33 || u > 126 || (c >= 'A' && c <= 'Z')) return fail(Error::Reason::InvalidHrp);
  }
  // Checked before any arithmetic on the data size can overflow.
  if (data.size() > kMaxDataBytes) return fail(Error::Reason::TooLong);
  // Rounds up to whole words: 1 byte needs 2 words, 20 bytes need 32.
  const std::size_t nwords = (data.size() * 8 + 4) / 5;
  const std::size_t total = hrp.size() + 1 + nwords + kChecksumLength;
  if (total > kMaxLength) return fail(Error::Reason::TooLong);

  Scratch s;
  std::size_t n = 0;
  int bits = 0;
  for (auto b : data) {
    s.acc = ((s.acc << 8) | b) & 0xfff;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      s.words[n++] = static_cast<std::uint8_t>((s.acc >> bits) & 31);
    }
  }
  // The remaining bits move to the top of a last word and zeros fill the rest: 0xff becomes 31,
  // then 111 becomes 11100, which is 28.
  if (bits > 0) s.words[n++] = static_cast<std::uint8_t>((s.acc << (5 - bits)) & 31);

  Polymod pm;
  pm.feed_hrp(hrp);
  for (std::size_t i = 0; i < n; ++i) pm.feed(s.words[i]);
  // Six zero words hold the place of the checksum; the xor below then yields the words that, fed
  // in their place, bring the state to kBech32Const, as parse expects.
  for (std::size_t i = 0; i < kChecksumLength; ++i) pm.feed(0);
  const std::uint32_t checksum = pm.chk ^ kBech32Const;

  std::string out;
  out.reserve(total);
  out.append(hrp);
  out.push_back('1');
  for (std::size_t i = 0; i < n; ++i) out.push_back(kCharset[s.words[i]]);
  // The 30-bit checksum is written from its highest 5 bits down, with shifts 25, 20 and so on to
  // 0.
  for (std::size_t i = 0; i < kChecksumLength; ++i)
    out.push_back(kCharset[(checksum >> (5 * (5 - i))) & 31]);
  return out;
}

Result<Decoded, Error> decode(std::string_view text) {
  Scratch s;
  std::size_t hrp_len = 0;
  auto nwords = parse(text, s, hrp_len);
  if (!nwords) return unexpected(nwords.error());
  std::array<std::uint8_t, kMaxDataBytes> buf{};
  auto size = regroup_to_bytes(s, *nwords, buf.data());
  Decoded out;
  if (size) {
    out.hrp = lower_hrp(text, hrp_len);
    out.data.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*size));
  }
  // Placed before the error return because a padding failure also leaves decoded bytes in buf.
  sodium_memzero(buf.data(), buf.size());
  if (!size) return unexpected(size.error());
  return out;
}

Result<DecodedInto, Error> decode_into(std::string_view text, std::span<std::uint8_t> out) {
  Scratch s;
  std::size_t hrp_len = 0;
  auto nwords = parse(text, s, hrp_len);
  if (!nwords) return unexpected(nwords.error());
  // The rounded-down size is exactly what regroup_to_bytes writes, so checking it first keeps
  // every write inside `out`. It also means a short buffer is reported ahead of bad padding.
  if (*nwords * 5 / 8 > out.size()) return fail(Error::Reason::OutputTooSmall);
  auto size = regroup_to_bytes(s, *nwords, out.data());
  if (!size) {
    // Clears just the bytes regroup_to_bytes wrote; the rest of a larger buffer is left as it was.
    sodium_memzero(out.data(), *nwords * 5 / 8);
    return unexpected(size.error());
  }
  return DecodedInto{lower_hrp(text, hrp_len), *size};
}

}  // namespace platform::bech32
