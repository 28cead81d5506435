#pragma once
// A response head read from the lines libcurl hands its header callback: the sans-io part of
// the HTTP client that decides what a response says.
//
//   ResponseHead head;
//   head.line("HTTP/1.1 200 OK\r\n");
//   head.line("Content-Encoding: gzip\r\n");
//   if (head.line("\r\n")) head.ended(200);  // the blank line; the status is libcurl's
//   head.final();                             // true: the body follows
//   head.coding_count(), head.coding();       // 1, "gzip"
//
// libcurl hands over, for each head, its status line, its fields and a blank line, a head
// per interim (1xx) response before the final one, and after a chunked body its trailer
// fields (with no blank line after them). So a line is a status line only where a head
// begins: "HTTP/1.1: x" among the fields is a field, and a new head begins only after the
// blank line of an interim one. Once the final head has ended, nothing changes what it said:
// trailers are ignored. The status code is libcurl's own (CURLINFO_RESPONSE_CODE at the
// blank line), not read here, so that both agree on which response is final.
//
// The codings are those of Content-Encoding, then those of Transfer-Encoding but "chunked"
// (which libcurl undoes), every field of either name counted, "identity" (and libcurl's
// alias "none") left out: the codings the body still has when it reaches the client.
//
// A Content-Length field is a list of lengths (RFC 9110 5.6.1: spaces and tabs around each,
// empty elements ignored), each a decimal number of at most 2^63 - 1 (the most a transfer of
// libcurl's can carry). The lengths of every field of a head must all be one value, or the
// head's framing is faulty (RFC 9112 6.3): an element that is anything else ("+8", "0x7", "8x",
// a number past 2^63 - 1), or a field with no element at all, makes it Invalid; lengths that
// differ make it Conflicting. Where libcurl reads such a head otherwise (it takes the last
// field's first number, skipping a "+"), the two cannot disagree on where the body ends: the
// client refuses a faulty head before its body.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

class ResponseHead {
 public:
  // Takes one line, its line ending included or not. True for the blank line that ends a
  // head: the caller then calls ended() with that head's status.
  bool line(std::string_view line);
  // The head whose blank line was just taken had `status`: 200 or more makes it final, less
  // (an interim response) makes the next line a status line again.
  void ended(long status);

  bool final() const { return state_ == State::Done; }
  long status() const { return status_; }  // the final head's; 0 before it
  const std::optional<std::uint64_t>& content_length() const { return content_length_; }
  const std::optional<std::string>& location() const { return location_; }
  // What is wrong with the head's Content-Length fields, if anything; content_length() is
  // nullopt then. One value repeated ("7, 7", or two fields of 7) is that value. An invalid
  // element outweighs differing values, whatever their order.
  enum class LengthFault { None, Conflicting, Invalid };
  LengthFault length_fault() const { return length_fault_; }
  // How many codings the body was sent in, and the first of them (lowercase).
  unsigned coding_count() const { return coding_count_; }
  const std::string& coding() const { return coding_; }

 private:
  enum class State { Status, Fields, Done };
  void add_codings(std::string_view list, bool transfer);
  void add_length(std::string_view list);

  State state_ = State::Status;
  long status_ = 0;
  std::optional<std::uint64_t> content_length_;
  LengthFault length_fault_ = LengthFault::None;
  std::optional<std::string> location_;
  unsigned coding_count_ = 0;
  std::string coding_;
};

}  // namespace platform::http
