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
// A Content-Length field is a list of lengths; one whose elements are not all numbers is left
// to libcurl, as if absent here.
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
  // Content-Length values that differ, in one field's list or over several fields: where the
  // body ends is ambiguous (RFC 9112 6.3), and content_length() is nullopt. One value repeated
  // ("7, 7", or two fields of 7) is that value.
  bool conflicting_length() const { return conflicting_length_; }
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
  bool conflicting_length_ = false;
  std::optional<std::string> location_;
  unsigned coding_count_ = 0;
  std::string coding_;
};

}  // namespace platform::http
