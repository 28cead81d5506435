/*
 * Turns gRPC status codes, metadata and transport failures into text, and maps wire values
 * (integer codes, HTTP statuses, percent-encoded messages) into the forms the client uses. The
 * code names and descriptions all come from one table indexed by the numeric code, and the status
 * display texts are assembled from that table, the metadata dump and the debug form of the error
 * source. Metadata is a flat list searched linearly, with names compared without regard to ASCII
 * case. Nothing here keeps shared mutable state, so the free functions can be called in any order.
 */
#include "platform/grpc/status.hpp"

#include <array>

#include "platform/core/debug.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"

namespace platform::grpc {

namespace {

struct CodeInfo {
  std::string_view name;
  std::string_view constant;
  std::string_view description;
};

// The position of a row is the numeric value of its code, so the order must match the Code enum:
// row 5 is NotFound. A new code needs its row at the matching index, a larger array size and a
// wider range check in code_from_i32.
constexpr std::array<CodeInfo, 17> kCodes{{
    {"Ok", "OK", "The operation completed successfully"},
    {"Cancelled", "CANCELLED", "The operation was cancelled"},
    {"Unknown", "UNKNOWN", "Unknown error"},
    {"InvalidArgument", "INVALID_ARGUMENT", "Client specified an invalid argument"},
    {"DeadlineExceeded", "DEADLINE_EXCEEDED", "Deadline expired before operation could complete"},
    {"NotFound", "NOT_FOUND", "Some requested entity was not found"},
    {"AlreadyExists", "ALREADY_EXISTS", "Some entity that we attempted to create already exists"},
    {"PermissionDenied", "PERMISSION_DENIED",
     "The caller does not have permission to execute the specified operation"},
    {"ResourceExhausted", "RESOURCE_EXHAUSTED", "Some resource has been exhausted"},
    {"FailedPrecondition", "FAILED_PRECONDITION",
     "The system is not in a state required for the operation's execution"},
    {"Aborted", "ABORTED", "The operation was aborted"},
    {"OutOfRange", "OUT_OF_RANGE", "Operation was attempted past the valid range"},
    {"Unimplemented", "UNIMPLEMENTED", "Operation is not implemented or not supported"},
    {"Internal", "INTERNAL", "Internal error"},
    {"Unavailable", "UNAVAILABLE", "The service is currently unavailable"},
    {"DataLoss", "DATA_LOSS", "Unrecoverable data loss or corruption"},
    {"Unauthenticated", "UNAUTHENTICATED",
     "The request does not have valid authentication credentials"},
}};

const CodeInfo& info(Code c) {
  // A negative code becomes a huge index here, so the single upper-bound test also sends it to row
  // 2, Unknown.
  auto i = static_cast<std::size_t>(c);
  return i < kCodes.size() ? kCodes[i] : kCodes[2];
}

// Folds only A to Z and does not depend on the locale; bytes outside ASCII must match exactly.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A header value in double quotes: \" for a quote, \xNN for bytes outside printable ASCII.
void write_header_value(std::string& out, std::string_view v) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : v) {
    // Without the unsigned conversion, a byte of 0x80 or more could be negative where char is
    // signed, and the shift below would index before the digit table. Byte 0xe9 comes out as \xe9.
    auto b = static_cast<unsigned char>(ch);
    if (b == '"') {
      out += "\\\"";
    } else if ((b >= 0x20 && b < 0x7f) || b == '\t') {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  out += '"';
}

}  // namespace

std::string_view code_name(Code c) { return info(c).name; }
std::string_view code_constant(Code c) { return info(c).constant; }
std::string_view code_description(Code c) { return info(c).description; }

Code code_from_i32(std::int64_t v) {
  // The range is checked on the 64-bit value before narrowing; otherwise 4294967296 could wrap to
  // 0 and read as Ok.
  if (v < 0 || v > 16) return Code::Unknown;
  return static_cast<Code>(v);
}

void MetadataMap::append(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string_view> MetadataMap::get(std::string_view name) const {
  for (const auto& [k, v] : entries_) {
    // The view points into the stored entry, so it must not be used after the map is changed or
    // destroyed.
    if (ieq(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::vector<std::string_view> MetadataMap::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : entries_) {
    if (ieq(k, name)) out.emplace_back(v);
  }
  return out;
}

std::optional<std::string> MetadataMap::get_bin(std::string_view name) const {
  auto v = get(name);
  if (!v) return std::nullopt;
  // Only the first entry of the name is tried: if it does not decode, a later duplicate is not
  // consulted.
  auto r = platform::base64::decode(*v, platform::base64::Padding::Optional);
  if (!r) return std::nullopt;
  return std::string(r->begin(), r->end());
}

std::size_t MetadataMap::remove(std::string_view name) {
  auto before = entries_.size();
  // Removes every entry of that name, keeps the order of the rest and returns how many went.
  std::erase_if(entries_, [&](const Entry& e) { return ieq(e.first, name); });
  return before - entries_.size();
}

void MetadataMap::merge(const MetadataMap& other) {
  entries_.insert(entries_.end(), other.entries_.begin(), other.entries_.end());
}

std::string MetadataMap::debug() const {
  std::string out = "MetadataMap { headers: {";
  bool first = true;
  for (const auto& [k, v] : entries_) {
    if (!first) out += ", ";
    first = false;
    write_header_value(out, k);
    out += ": ";
    write_header_value(out, v);
  }
  out += "} }";
  return out;
}

std::string TransportError::to_string() const {
  return kind_ == Kind::InvalidUri ? "invalid URI" : "transport error";
}

std::string TransportError::debug() const {
  std::string out = kind_ == Kind::InvalidUri ? "InvalidUri(" : "Transport(";
  platform::debug::write_quoted(out, detail_);
  out += ')';
  return out;
}

std::string Status::to_string() const {
  std::string out = "status: ";
  out += code_name(code);
  out += ", message: ";
  platform::debug::write_quoted(out, message);
  out += ", details: [";
  bool first = true;
  for (char c : details) {
    if (!first) out += ", ";
    first = false;
    // Each byte prints as a decimal from 0 to 255; going through unsigned char keeps 0xff from
    // printing as a sign-extended 4294967295.
    out += std::to_string(static_cast<unsigned>(static_cast<unsigned char>(c)));
  }
  out += "], metadata: ";
  out += metadata.debug();
  return out;
}

std::string Status::to_short_string() const {
  std::string out = "code: '";
  out += code_description(code);
  out += '\'';
  if (!message.empty()) {
    out += ", message: ";
    platform::debug::write_quoted(out, message);
  }
  if (source) {
    out += ", source: ";
    // Uses the debug form because the display text of a TransportError leaves out its detail.
    out += source->debug();
  }
  return out;
}

Code code_from_http_status(int s) {
  switch (s) {
    case 400: return Code::Internal;
    case 401: return Code::Unauthenticated;
    case 403: return Code::PermissionDenied;
    case 404: return Code::Unimplemented;
    case 429:
    case 502:
    case 503:
    case 504: return Code::Unavailable;
    // 200 lands here too, so a caller has to single out a successful HTTP response before asking.
    default: return Code::Unknown;
  }
}

std::string percent_decode(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Both digits must lie inside the text: "%41" passes at i = 0 because 2 < 3, while "%4" is
    // copied as it stands.
    if (t[i] == '%' && i + 2 < t.size()) {
      int hi = hex::digit_value(t[i + 1]), lo = hex::digit_value(t[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // Skips the two digits, and the loop steps over the "%". Decoded output is never scanned
        // again, so "%2541" gives "%41" and not "A".
        i += 2;
        continue;
      }
    }
    out += t[i];
  }
  return out;
}

std::string duration_text(std::chrono::nanoseconds duration) {
  struct Unit {
    std::int64_t nanoseconds;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "us"}};
  const std::int64_t n = duration.count();
  for (const auto& unit : kUnits) {
    // Units run from largest to smallest, so the first that divides evenly wins: 1,500,000,000 ns
    // is not whole seconds and gives "1500ms". Zero divides by the first unit and gives "0s".
    if (n % unit.nanoseconds == 0) return std::to_string(n / unit.nanoseconds) + unit.name;
  }
  return std::to_string(n) + "ns";
}

}  // namespace platform::grpc
