/*
 * Builds the client's error values and their texts. A failed call's Status is reduced to an
 * RpcError, whose raw details bytes are decoded in two stages: first the google.rpc.Status
 * envelope, then the entries of known type inside it. Decoding is best effort, so unreadable
 * details are left out and never hide the code or message. Conversion failures and
 * execute-and-wait failures go the other way and become a Status.
 */
#include "rpc/api/error.hpp"

#include <span>

namespace rpc::api {

namespace gr = rpc::proto::google_rpc;

Status status_from_error_with_metadata(TryFromProtoError error, MetadataMap metadata) {
  // The text has to be taken before the error is moved into the status as its cause.
  std::string text = error.to_string();
  Status status(Code::Unknown, std::move(text),
                std::make_shared<rpc::types::detail::Cause<TryFromProtoError>>(std::move(error)));
  status.metadata = std::move(metadata);
  return status;
}

// ------------------------------------------------------------------ ErrorDetails

namespace {

// Decodes `any`'s value as M into `slot` when it decodes; reports whether it did.
template <class M>
bool decode_into(const rpc::proto::Any& any, std::optional<M>& slot) {
  auto decoded = rpc::proto::decode<M>(std::span<const uint8_t>(any.value.data(), any.value.size()));
  // A failed decode leaves the slot untouched, so a value from an earlier entry of the same type
  // survives.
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
      // The decode stands left of the || on purpose: with found first, short-circuiting would skip
      // every entry after the first success.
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
    // Bytes that do not decode just leave the details absent; the code and message set above are
    // kept.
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
  // Holds one overload for each alternative of the variant; a new alternative without its own
  // overload does not compile.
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

// The code is Internal for every alternative. An Rpc failure's own code survives only as far as
// its text shows it, and a held execution response is not carried over.
Status ExecuteAndWaitError::to_status() const { return Status(Code::Internal, to_string()); }

}  // namespace rpc::api
