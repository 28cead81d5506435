#pragma once
// The RPC client's error values: conversion failures of wire messages (TryFromProtoError),
// a failed call's status as the client library keeps it (RpcError) with its decoded
// google.rpc error details (ErrorDetails), and the failures of execute-and-wait
// (ExecuteAndWaitError). None of these operations fails.
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/debug.hpp"
#include "platform/grpc/channel.hpp"
#include "platform/grpc/status.hpp"
#include "rpc/proto/google.hpp"
#include "rpc/proto/messages/services.hpp"
#include "rpc/proto/well_known.hpp"

namespace rpc::api {

using platform::grpc::Code;
using platform::grpc::ErrorSource;
using platform::grpc::MetadataMap;
using platform::grpc::Status;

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

// A conversion failure of a received message as a status: code UNKNOWN, the error's text,
// the error as its source, and the response metadata of the call.
Status status_from_error_with_metadata(TryFromProtoError error, MetadataMap metadata);

// The google.rpc error details a failed call may carry.
struct ErrorDetails {
  std::optional<rpc::proto::google_rpc::ErrorInfo> error_info;
  std::optional<rpc::proto::google_rpc::BadRequest> bad_request;
  std::optional<rpc::proto::google_rpc::RetryInfo> retry_info;

  // The details of a decoded google.rpc.Status: the entries whose type URL is exactly
  // "/google.rpc.ErrorInfo", "/google.rpc.BadRequest" or "/google.rpc.RetryInfo" and whose
  // value decodes; a later entry replaces an earlier one. Nothing when none decoded.
  static std::optional<ErrorDetails> from_status_details(std::vector<rpc::proto::Any> details);

  bool operator==(const ErrorDetails&) const = default;
};

// A gRPC status reduced to its code, its message (absent when empty) and its decoded details.
struct RpcError {
  Code code = Code::Unknown;
  std::optional<std::string> message;
  std::optional<ErrorDetails> details;

  // Metadata and source of the status are dropped; details bytes that are not a
  // google.rpc.Status give no details.
  static RpcError from(Status status);

  // "{code description}" or "{code description}: {message}"
  std::string to_string() const;
};

// The failures of executing a transaction and waiting for the checkpoint that includes it.
class ExecuteAndWaitError {
 public:
  using ExecutionResponse = platform::grpc::Response<rpc::proto::ExecuteTransactionResponse>;

  // The subscription or the execution call failed.
  struct Rpc {
    Status status;
  };
  struct MissingTransaction {};
  struct TransactionConversion {
    TryFromProtoError error;
  };
  // The transaction executed; no checkpoint listed it in time.
  struct CheckpointTimeout {
    ExecutionResponse response;
  };
  // The transaction executed; the checkpoint stream failed or ended first.
  struct CheckpointStream {
    ExecutionResponse response;
    Status status;
  };
  using Variant = std::variant<Rpc, MissingTransaction, TransactionConversion, CheckpointTimeout, CheckpointStream>;

  ExecuteAndWaitError(Rpc v) : value(std::move(v)) {}                     // NOLINT
  ExecuteAndWaitError(MissingTransaction v) : value(v) {}                 // NOLINT
  ExecuteAndWaitError(TransactionConversion v) : value(std::move(v)) {}   // NOLINT
  ExecuteAndWaitError(CheckpointTimeout v) : value(std::move(v)) {}       // NOLINT
  ExecuteAndWaitError(CheckpointStream v) : value(std::move(v)) {}        // NOLINT

  std::string to_string() const;
  // Status INTERNAL carrying the display text (empty metadata).
  Status to_status() const;

  Variant value;
};

}  // namespace rpc::api
