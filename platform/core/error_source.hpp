#pragma once
// The cause one error value carries inside another: a gRPC status made by this client, or a
// conversion error of a wire message, keeps it behind a shared pointer so that copies of the
// outer error share one cause.
#include <string>

namespace platform {

class ErrorSource {
 public:
  virtual ~ErrorSource() = default;
  // The display text, as users see it inside the outer error's text.
  virtual std::string to_string() const = 0;
  // The record form of the debug texts ("ParseIntError { kind: InvalidDigit }").
  virtual std::string debug() const = 0;
};

}  // namespace platform
