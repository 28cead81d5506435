/*
 * Builds and prints the error that the wire conversions return. The two factories fill a
 * FieldViolation with a field name and a reason, and from_cause also keeps the cause as the
 * source. One printer gives a short display text that skips empty parts, the other a nested
 * structural text that shows them.
 */
#include "rpc/types/error.hpp"

namespace rpc::types {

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
  // Also the result for a number outside the enumerators, since the switch has no default.
  return "ERROR_REASON_UNKNOWN";
}

// Leaves the description empty and the source null, so the display text ends after the reason.
TryFromProtoError TryFromProtoError::missing(std::string_view field) {
  TryFromProtoError e;
  e.field_violation.field = std::string(field);
  e.field_violation.reason = std::string(error_reason_name(ErrorReason::FieldMissing));
  return e;
}

TryFromProtoError TryFromProtoError::from_cause(std::string_view field, std::shared_ptr<const ErrorSource> cause) {
  TryFromProtoError e;
  e.field_violation.field = std::string(field);
  // The cause is read here, before it is moved into the source below; a null cause gives an empty
  // description.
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
  // Prints the cause's debug text, whereas the description above holds its display text.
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

}  // namespace rpc::types
