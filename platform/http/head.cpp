/*
 * Turns header lines, fed one at a time, into the few facts kept about a response: its length,
 * location, codings and status. Each line is matched by lowercase prefix, and list-valued fields
 * go through one splitter that consumes the list from the front. The blank line changes nothing by
 * itself: line() only reports it, and ended() must follow to move the state on. Facts build up
 * across repeated fields and are cleared when the next status line arrives.
 */
#include "platform/http/head.hpp"

#include <cctype>
#include <charconv>
#include <limits>
#include <system_error>

namespace platform::http {

namespace {

constexpr std::uint64_t kLongestLength = std::numeric_limits<std::int64_t>::max();

// `name` must already be lowercase, since only the line's side is folded. Callers include the
// colon, so a longer field name that starts the same way does not match.
bool iequals_prefix(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  return true;
}

std::string_view trim_field(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// 1*DIGIT, as libcurl can carry it (a signed 64-bit size); nullopt for anything else.
std::optional<std::uint64_t> decimal_length(std::string_view s) {
  std::uint64_t len = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), len);
  // from_chars takes no sign or space for an unsigned type and stops at the first non-digit, so
  // "8x" parses as 8 and is caught by `end`. Values from 2^63 to 2^64 - 1 parse without error,
  // hence the separate limit.
  if (ec != std::errc() || end != s.data() + s.size() || len > kLongestLength) return std::nullopt;
  return len;
}

// Takes the next element off a field's comma-separated list, trimmed (empty ones included).
std::string_view next_element(std::string_view& list) {
  const auto comma = list.find(',');
  const auto element = trim_field(list.substr(0, comma));
  // Emptying the list after the last element is what ends the callers' loops.
  list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  return element;
}

std::string lowercase(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool ResponseHead::line(std::string_view line) {
  switch (state_) {
    case State::Done: return false;  // a trailer
    case State::Status:
      // A new response: nothing of an interim one carries over.
      content_length_.reset();
      length_fault_ = LengthFault::None;
      location_.reset();
      coding_count_ = 0;
      coding_.clear();
      status_ = 0;
      state_ = State::Fields;
      return false;
    case State::Fields: break;
  }
  if (line.empty() || line == "\r\n" || line == "\n") return true;
  if (iequals_prefix(line, "content-length:")) {
    add_length(line.substr(15));
  } else if (iequals_prefix(line, "location:")) {
    // A later Location field replaces an earlier one.
    location_ = std::string(trim_field(line.substr(9)));
  } else if (iequals_prefix(line, "content-encoding:")) {
    add_codings(line.substr(17), false);
  } else if (iequals_prefix(line, "transfer-encoding:")) {
    add_codings(line.substr(18), true);
  }
  return false;
}

void ResponseHead::ended(long status) {
  if (state_ != State::Fields) return;
  if (status < 200) {
    state_ = State::Status;
    return;
  }
  status_ = status;
  state_ = State::Done;
}

// One field's list: its lengths agree with one another and with those of the fields before.
void ResponseHead::add_length(std::string_view list) {
  std::optional<std::uint64_t> value;
  bool differ = false;
  while (!list.empty()) {
    const auto element = next_element(list);
    if (element.empty()) continue;
    const auto len = decimal_length(element);
    if (!len) {
      // Drops lengths already read, so "7, 8x" ends up Invalid, not 7.
      value.reset();
      break;
    }
    differ = differ || (value && *value != *len);
    value = len;
  }
  if (!value) {
    length_fault_ = LengthFault::Invalid;
  } else if (differ || (content_length_ && *content_length_ != *value)) {
    if (length_fault_ == LengthFault::None) length_fault_ = LengthFault::Conflicting;
  }
  // A fault outlasts its field: with fields 7, 8, 8 the second sets Conflicting, and the third,
  // though it has nothing left to differ from, still leaves no length.
  if (length_fault_ == LengthFault::None) {
    content_length_ = value;
  } else {
    content_length_.reset();
  }
}

void ResponseHead::add_codings(std::string_view list, bool transfer) {
  while (!list.empty()) {
    auto token = lowercase(next_element(list));
    if (token.empty() || token == "identity" || token == "none" || (transfer && token == "chunked")) continue;
    // The count runs on across fields, so "gzip, br" gives 2 and keeps "gzip".
    if (coding_count_++ == 0) coding_ = std::move(token);
  }
}

}  // namespace platform::http
