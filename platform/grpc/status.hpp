#pragma once
// gRPC status codes, response metadata and the status value every call ends with.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/error_source.hpp"

namespace platform::grpc {

enum class Code : std::int32_t {
  Ok = 0,
  Cancelled = 1,
  Unknown = 2,
  InvalidArgument = 3,
  DeadlineExceeded = 4,
  NotFound = 5,
  AlreadyExists = 6,
  PermissionDenied = 7,
  ResourceExhausted = 8,
  FailedPrecondition = 9,
  Aborted = 10,
  OutOfRange = 11,
  Unimplemented = 12,
  Internal = 13,
  Unavailable = 14,
  DataLoss = 15,
  Unauthenticated = 16,
};

// "NotFound": the form used in the status display text.
std::string_view code_name(Code c);
// "NOT_FOUND": the form of the gRPC protocol documents.
std::string_view code_constant(Code c);
// "Some requested entity was not found".
std::string_view code_description(Code c);
// Codes 0 to 16; anything else is Unknown.
Code code_from_i32(std::int64_t v);

// Response or request metadata: header entries in arrival order, names in lower case;
// a name may repeat. Values of "-bin" entries stay Base64 text as they travelled.
class MetadataMap {
 public:
  using Entry = std::pair<std::string, std::string>;
  void append(std::string name, std::string value);
  // First value of `name`.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  // First value of a "-bin" entry, Base64-decoded (padded or not); nullopt when absent
  // or not Base64.
  std::optional<std::string> get_bin(std::string_view name) const;
  std::size_t remove(std::string_view name);
  // Appends every entry of `other`.
  void merge(const MetadataMap& other);
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  const std::vector<Entry>& entries() const { return entries_; }
  // MetadataMap { headers: {"name": "value", ...} }
  std::string debug() const;
  bool operator==(const MetadataMap&) const = default;

 private:
  std::vector<Entry> entries_;
};

// The cause carried by a status that a failure inside this client made.
using platform::ErrorSource;

// A failure below the gRPC layer: name resolution, TCP, TLS, HTTP/2. Its display
// text is the category alone ("transport error", "invalid URI"); the detail is in
// `detail` and in the debug form.
class TransportError final : public ErrorSource {
 public:
  enum class Kind { Transport, InvalidUri };
  TransportError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string to_string() const override;
  // tonic-free form of our own: Transport("connection refused")
  std::string debug() const override;

 private:
  Kind kind_;
  std::string detail_;
};

struct Status {
  Code code = Code::Ok;
  std::string message;
  std::string details;  // bytes of grpc-status-details-bin
  MetadataMap metadata;
  std::shared_ptr<const ErrorSource> source;

  Status() = default;
  Status(Code c, std::string msg) : code(c), message(std::move(msg)) {}
  Status(Code c, std::string msg, std::shared_ptr<const ErrorSource> src)
      : code(c), message(std::move(msg)), source(std::move(src)) {}

  bool ok() const { return code == Code::Ok; }
  // status: NotFound, message: "x", details: [1, 2], metadata: MetadataMap { headers: {} }
  std::string to_string() const;
  // code: 'Internal error', message: "x", source: Transport("...")
  // (message only when not empty, source only when present)
  std::string to_short_string() const;
};

// The gRPC status code for an HTTP response status other than 200.
Code code_from_http_status(int http_status);

// Percent-decoding of a grpc-message value; a "%" not followed by two hex digits stays.
std::string percent_decode(std::string_view text);

// A duration in a status message: "30s", "1500ms", "250us", "7ns", the largest unit that shows
// it exactly.
std::string duration_text(std::chrono::nanoseconds duration);

}  // namespace platform::grpc
