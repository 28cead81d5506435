#pragma once
// Results: every fallible function below the Python layer returns one.
#include <string>
#include <tl/expected.hpp>

namespace platform {

template <class T, class E>
using Result = tl::expected<T, E>;

using tl::unexpected;

// An error that is only a display text.
struct TextError {
  std::string message;
  const std::string& to_string() const { return message; }
  bool operator==(const TextError&) const = default;
};

}  // namespace platform
