#pragma once
// The error of every conversion from a wire message (TryFromProtoError): which field, whether it
// was missing or invalid, and the cause. It sits below the transport so that the conversions need
// no network code; the RPC client turns it into a gRPC status (rpc/api/error.hpp).
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/core/debug.hpp"
#include "platform/core/error_source.hpp"
#include "rpc/proto/google.hpp"

namespace rpc::types {

using platform::ErrorSource;

// Why a field of a wire message could not be converted.
enum class ErrorReason : int32_t {
  Unknown = 0,
  FieldInvalid = 1,
  FieldMissing = 2,
};
// "ERROR_REASON_UNKNOWN", "FIELD_INVALID", "FIELD_MISSING".
std::string_view error_reason_name(ErrorReason reason);

namespace detail {

template <class T>
concept HasToString = requires(const T& v) {
  { v.to_string() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasDebug = requires(const T& v) {
  { v.debug() } -> std::convertible_to<std::string>;
};

// Any error value as a shared cause: its display text and, when it has one, its debug text
// (else its display text quoted).
template <class T>
class Cause final : public ErrorSource {
 public:
  explicit Cause(T value) : value_(std::move(value)) {}
  std::string to_string() const override { return value_.to_string(); }
  std::string debug() const override {
    if constexpr (HasDebug<T>) {
      return value_.debug();
    } else if constexpr (platform::debug::CustomDebug<T>) {
      std::string out;
      value_.debug_fmt(out);
      return out;
    } else {
      return platform::debug::quote(value_.to_string());
    }
  }
  const T& value() const { return value_; }

 private:
  T value_;
};

// A fixed message chosen by a conversion: the text is its display text.
class MessageCause final : public ErrorSource {
 public:
  explicit MessageCause(std::string text) : text_(std::move(text)) {}
  std::string to_string() const override { return text_; }
  std::string debug() const override { return platform::debug::quote(text_); }

 private:
  std::string text_;
};

}  // namespace detail

// The error of every conversion from a wire message: which field, why, and the cause.
class TryFromProtoError {
 public:
  rpc::proto::google_rpc::FieldViolation field_violation;
  // The cause; present only for an invalid field.
  std::shared_ptr<const ErrorSource> source;

  // The field at `field` is absent.
  static TryFromProtoError missing(std::string_view field);

  // The field at `field` holds a value that cannot be converted; `cause` is any error with
  // a display text (`to_string()`), or a fixed message text.
  template <class E>
  static TryFromProtoError invalid(std::string_view field, E cause) {
    if constexpr (std::is_convertible_v<E, std::string_view>) {
      return from_cause(field, std::make_shared<detail::MessageCause>(std::string(std::string_view(cause))));
    } else if constexpr (std::is_convertible_v<E, std::shared_ptr<const ErrorSource>>) {
      return from_cause(field, std::shared_ptr<const ErrorSource>(std::move(cause)));
    } else {
      static_assert(detail::HasToString<E>, "a cause needs a display text (to_string())");
      return from_cause(field, std::make_shared<detail::Cause<E>>(std::move(cause)));
    }
  }

  // "error converting from protobuf: field: {field}[ reason: {reason}][ description: {description}]"
  std::string to_string() const;
  // TryFromProtoError { field_violation: FieldViolation { ... }, source: Some(...) / None }
  std::string debug() const;

 private:
  static TryFromProtoError from_cause(std::string_view field, std::shared_ptr<const ErrorSource> cause);
};

}  // namespace rpc::types
