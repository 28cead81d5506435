#include "rpc/api/error.hpp"

#include <span>

namespace rpc::api {

namespace gr = rpc::proto::google_rpc;
using platform::debug::write_quoted;

std::string_view error_reason_name(ErrorReason reason) {
  switch (reason) {
    case ErrorReason::FieldInvalid:
      return "FIELD_INVALID";
    case ErrorReason::FieldMissing:
      return "FIELD_MISSING";
    case ErrorReason::Unknown:
      break;
  }
  return "ERROR_REASON_UNKNOWN";
}

// ------------------------------------------------------------------ TryFromProtoError

TryFromProtoError TryFromProtoError::missing(std::string_view field) {
  TryFromProtoError e;
  e.field_violation.field = std::string(field);
  e.field_violation.reason = std::string(error_reason_name(ErrorReason::FieldMissing));
  return e;
}

TryFromProtoError TryFromProtoError::from_cause(std::string_view field, std::shared_ptr<const ErrorSource> cause) {
  TryFromProtoError e;
  e.field_violation.field = std::string(field);
  e.field_violation.description = cause ? cause->to_string() : std::string();
  e.field_violation.reason = std::string(error_reason_name(ErrorReason::FieldInvalid));
  e.source = std::move(cause);
  return e;
}

std::string TryFromProtoError::to_string() const {
  std::string out = "error converting from protobuf: field: ";
  out += field_violation.field;
  if (!field_violation.reason.empty()) {
    out += " reason: ";
    out += field_violation.reason;
  }
  if (!field_violation.description.empty()) {
    out += " description: ";
    out += field_violation.description;
  }
  return out;
}

std::string TryFromProtoError::debug() const {
  const auto& fv = field_violation;
  std::string out = "TryFromProtoError { field_violation: FieldViolation { field: ";
  write_quoted(out, fv.field);
  out += ", description: ";
  write_quoted(out, fv.description);
  out += ", reason: ";
  write_quoted(out, fv.reason);
  out += ", localized_message: ";
  if (fv.localized_message) {
    out += "Some(LocalizedMessage { locale: ";
    write_quoted(out, fv.localized_message->locale);
    out += ", message: ";
    write_quoted(out, fv.localized_message->message);
    out += " })";
  } else {
    out += "None";
  }
  out += " }, source: ";
  if (source) {
    out += "Some(";
    out += source->debug();
    out += ')';
  } else {
    out += "None";
  }
  out += " }";
  return out;
}

Status status_from_error_with_metadata(TryFromProtoError error, MetadataMap metadata) {
  std::string text = error.to_string();
  Status status(Code::Unknown, std::move(text),
                std::make_shared<detail::Cause<TryFromProtoError>>(std::move(error)));
  status.metadata = std::move(metadata);
  return status;
}

// ------------------------------------------------------------------ ErrorDetails

namespace {

// Decodes `any`'s value as M into `slot` when it decodes; reports whether it did.
template <class M>
bool decode_into(const rpc::proto::Any& any, std::optional<M>& slot) {
  auto decoded = rpc::proto::decode<M>(std::span<const uint8_t>(any.value.data(), any.value.size()));
  if (!decoded) return false;
  slot = std::move(*decoded);
  return true;
}

}  // namespace

std::optional<ErrorDetails> ErrorDetails::from_status_details(std::vector<rpc::proto::Any> details) {
  ErrorDetails out;
  bool found = false;
  for (const auto& any : details) {
    if (any.type_url == "/google.rpc.ErrorInfo") {
      found = decode_into(any, out.error_info) || found;
    } else if (any.type_url == "/google.rpc.BadRequest") {
      found = decode_into(any, out.bad_request) || found;
    } else if (any.type_url == "/google.rpc.RetryInfo") {
      found = decode_into(any, out.retry_info) || found;
    }
  }
  if (!found) return std::nullopt;
  return out;
}

// ------------------------------------------------------------------ RpcError

RpcError RpcError::from(Status status) {
  RpcError e;
  e.code = status.code;
  if (!status.message.empty()) e.message = std::move(status.message);
  if (!status.details.empty()) {
    auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(status.details.data()),
                                          status.details.size());
    if (auto decoded = rpc::proto::decode<gr::Status>(bytes)) {
      e.details = ErrorDetails::from_status_details(std::move(decoded->details));
    }
  }
  return e;
}

std::string RpcError::to_string() const {
  std::string out(platform::grpc::code_description(code));
  if (message) {
    out += ": ";
    out += *message;
  }
  return out;
}

// ------------------------------------------------------------------ ExecuteAndWaitError

std::string ExecuteAndWaitError::to_string() const {
  struct Visitor {
    std::string operator()(const Rpc& v) const { return "RPC error: " + v.status.to_string(); }
    std::string operator()(const MissingTransaction&) const {
      return "Request is missing the required transaction field";
    }
    std::string operator()(const TransactionConversion& v) const {
      return "Failed to convert transaction: " + v.error.to_string();
    }
    std::string operator()(const CheckpointTimeout&) const {
      return "Transaction executed but checkpoint wait timed out";
    }
    std::string operator()(const CheckpointStream& v) const {
      return "Transaction executed but checkpoint stream had an error: " + v.status.to_string();
    }
  };
  return std::visit(Visitor{}, value);
}

Status ExecuteAndWaitError::to_status() const { return Status(Code::Internal, to_string()); }

}  // namespace rpc::api
