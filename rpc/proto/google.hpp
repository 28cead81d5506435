/*
 * Declares plain value structs for gRPC error details, each pairing its data members with a
 * constexpr fields() table that generic code walks instead of per-message code. The debug printer,
 * for one, takes kName and then visits the table entries in order, recursing wherever the codec is
 * Msg. A Status sits at the top and carries its details as Any values, while the other structs are
 * payload types or parts of them. The closing type list groups these messages with the well-known
 * ones so that they can be iterated over as types.
 */
#pragma once
// The google.rpc messages of a failed call's error details, as their published schema defines
// them: scalar and text fields have implicit presence, message fields explicit presence.
#include "rpc/proto/message.hpp"
#include "rpc/proto/well_known.hpp"

namespace rpc::proto::google_rpc {

struct LocalizedMessage {
  static constexpr std::string_view kName = "LocalizedMessage";
  static constexpr std::string_view kFullName = "google.rpc.LocalizedMessage";
  std::string locale;
  std::string message;
  friend bool operator==(const LocalizedMessage&, const LocalizedMessage&) = default;
  // Each entry ties a wire number and a printed name to a member pointer and a codec. The number
  // identifies the field to the peer, so it must stay fixed. A member left out of the table would
  // still count in operator== but would be missing from the debug text.
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "locale", &LocalizedMessage::locale, String{}},
        Field{2, "message", &LocalizedMessage::message, String{}},
    };
  }
};

struct FieldViolation {
  // The short name drops the enclosing message, which only kFullName keeps: this type is nested in
  // BadRequest in the schema but is a namespace-level struct here.
  static constexpr std::string_view kName = "FieldViolation";
  static constexpr std::string_view kFullName = "google.rpc.BadRequest.FieldViolation";
  std::string field;
  std::string description;
  std::string reason;
  // An optional member needs a complete type, so LocalizedMessage has to be defined above this
  // struct.
  std::optional<LocalizedMessage> localized_message;
  friend bool operator==(const FieldViolation&, const FieldViolation&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "field", &FieldViolation::field, String{}},
        Field{2, "description", &FieldViolation::description, String{}},
        Field{3, "reason", &FieldViolation::reason, String{}},
        Field{4, "localized_message", &FieldViolation::localized_message, Msg{}},
    };
  }
};

struct BadRequest {
  static constexpr std::string_view kName = "BadRequest";
  static constexpr std::string_view kFullName = "google.rpc.BadRequest";
  std::vector<FieldViolation> field_violations;
  friend bool operator==(const BadRequest&, const BadRequest&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "field_violations", &BadRequest::field_violations, Msg{}},
    };
  }
};

struct ErrorInfo {
  static constexpr std::string_view kName = "ErrorInfo";
  static constexpr std::string_view kFullName = "google.rpc.ErrorInfo";
  std::string reason;
  std::string domain;
  // std::map holds one value per key and iterates in key order, so the printed text does not
  // depend on the order of insertion.
  std::map<std::string, std::string> metadata;
  friend bool operator==(const ErrorInfo&, const ErrorInfo&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "reason", &ErrorInfo::reason, String{}},
        Field{2, "domain", &ErrorInfo::domain, String{}},
        Field{3, "metadata", &ErrorInfo::metadata, Map{String{}, String{}}},
    };
  }
};

struct RetryInfo {
  static constexpr std::string_view kName = "RetryInfo";
  static constexpr std::string_view kFullName = "google.rpc.RetryInfo";
  // Empty means no delay was given, which differs from a present delay of zero. An empty one
  // prints as "RetryInfo { retry_delay: None }".
  std::optional<Duration> retry_delay;
  friend bool operator==(const RetryInfo&, const RetryInfo&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "retry_delay", &RetryInfo::retry_delay, Msg{}},
    };
  }
};

struct Status {
  static constexpr std::string_view kName = "Status";
  static constexpr std::string_view kFullName = "google.rpc.Status";
  // Kept as a plain integer, not an enumeration, so a number outside the known gRPC codes can
  // still be held. Zero is OK, and is also the value when the field is absent.
  int32_t code = 0;
  std::string message;
  // Each Any names its message type by URL and holds that message still serialized, so reading a
  // detail takes a second decode chosen by the URL.
  std::vector<Any> details;
  friend bool operator==(const Status&, const Status&) = default;
  static constexpr auto fields() {
    using namespace wire;
    return std::tuple{
        Field{1, "code", &Status::code, Int32{}},
        Field{2, "message", &Status::message, String{}},
        Field{3, "details", &Status::details, Msg{}},
    };
  }
};

}  // namespace rpc::proto::google_rpc

namespace rpc::proto {
// The messages outside mirn.rpc, registered for the schema and codec cross-checks.
using BuiltinMessages = TypeList<Timestamp, Duration, FieldMask, Any, google_rpc::Status, google_rpc::ErrorInfo,
                                 google_rpc::BadRequest, google_rpc::FieldViolation, google_rpc::LocalizedMessage,
                                 google_rpc::RetryInfo>;
}  // namespace rpc::proto
