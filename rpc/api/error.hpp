#pragma once
// The RPC client's error values: a conversion failure of a received message as a status
// (the conversion error itself, TryFromProtoError, is in rpc/types/error.hpp), a failed
// call's status as the client library keeps it (RpcError) with its decoded google.rpc error
// details (ErrorDetails), and the failures of execute-and-wait (ExecuteAndWaitError). None of
// these operations fails.
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/grpc/channel.hpp"
#include "platform/grpc/status.hpp"
#include "rpc/proto/google.hpp"
#include "rpc/proto/messages/services.hpp"
#include "rpc/proto/well_known.hpp"
#include "rpc/types/error.hpp"

namespace rpc::api {

using platform::grpc::Code;
using platform::grpc::MetadataMap;
using platform::grpc::Status;
using rpc::types::TryFromProtoError;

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

  // The subscription failed, did not open in time or was already over before the execution (nothing
  // was executed then), or the execution call failed.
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
