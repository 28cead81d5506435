/*
 * Converts decoded wire messages into checked domain values. Each from_proto overload tests the
 * fields it needs in a fixed order and returns at the first failure, so one error is reported even
 * when several fields are bad. Larger messages call the overloads of their parts and mostly pass a
 * part's error on unchanged, which means the error names the inner field without a path. Enum-like
 * numbers that are absent read as 0. Key and value details of execution errors are parsed
 * leniently, with defaults in place of errors.
 */
#include "rpc/types/from_proto.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <system_error>

namespace rpc::types {

namespace proto = rpc::proto;
namespace ee = rpc::types::execution_error;
using platform::unexpected;
using Error = TryFromProtoError;

namespace {

constexpr std::string_view kOutOfRange = "out of range integral type conversion attempted";

// Returning the bare unexpected wrapper lets the same helper serve functions whose Result types
// hold different values.
unexpected<Error> missing(std::string_view field) { return unexpected(Error::missing(field)); }

template <class E>
unexpected<Error> invalid(std::string_view field, E cause) {
  return unexpected(Error::invalid(field, std::move(cause)));
}

// A present address or object id text, parsed.
Result<Bytes32, Error> required_id(const std::optional<std::string>& text, std::string_view field) {
  // Absent text and malformed text give different reasons: FIELD_MISSING here, FIELD_INVALID with
  // the parser's error below.
  if (!text) return missing(field);
  auto b = hex_address_bytes(*text);
  if (!b) return invalid(field, b.error());
  return *b;
}

Result<Bytes32, Error> parse_digest(std::string_view text, std::string_view field) {
  auto b = digest_bytes(text);
  if (!b) return invalid(field, b.error());
  return *b;
}

// Converts every element in order; the first failure ends it, its error unchanged.
template <class Out, class In>
Result<std::vector<Out>, Error> convert_all(const std::vector<In>& in) {
  std::vector<Out> out;
  out.reserve(in.size());
  for (const auto& m : in) {
    auto v = from_proto(m);
    if (!v) return unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
  }
  return out;
}

// The free-text member of an execution error's details, when that is the member set.
const std::string* details_text(const std::optional<proto::execution_error::ErrorDetails>& d) {
  // The index test must precede std::get, which throws when another member is set. The returned
  // pointer refers into the message and lives only as long as it does.
  if (!d || d->index() != proto::execution_error::kOtherError) return nullptr;
  return &std::get<proto::execution_error::kOtherError>(*d);
}

// Splits at every ", ".
std::vector<std::string_view> split_pieces(std::string_view text) {
  // The pieces are views into the text, so it must outlive them. "a=1, b=2" gives "a=1" and "b=2";
  // a comma without a space does not split, and empty text gives one empty piece.
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = text.find(", ");
    if (at == std::string_view::npos) {
      out.push_back(text);
      return out;
    }
    out.push_back(text.substr(0, at));
    text.remove_prefix(at + 2);
  }
}

// An optional "+" then digits only, no overflow.
std::optional<uint64_t> parse_u64(std::string_view s) {
  // Just one plus is dropped, so "++5" fails at the second one, and a lone "+" fails as empty.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests v * 10 + d <= max without computing it. With v = 1844674407370955161 the digit 5
    // passes, giving exactly the maximum 18446744073709551615, while the digit 6 lowers the
    // quotient by one and is refused.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Whether a decimal number (sign, digits, optional fraction and exponent) with a non-zero digit is
// at least 1 in magnitude: its first non-zero digit, moved by the exponent, lands at or left of
// the units place.
bool magnitude_at_least_one(std::string_view s) {
  // Relies on the caller having matched the whole text as a number already; the characters are not
  // validated here.
  if (s.starts_with('-') || s.starts_with('+')) s.remove_prefix(1);
  const auto e = s.find_first_of("eE");
  const std::string_view mantissa = s.substr(0, e);
  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = s.substr(e + 1);
    const bool negative = digits.starts_with('-');
    if (negative || digits.starts_with('+')) digits.remove_prefix(1);
    constexpr int64_t kCap = int64_t{1} << 40;  // far beyond any place a digit of the text can have
    // The cap keeps a very long exponent from overflowing: the value before clamping stays below
    // eleven times 2^40, well inside 64 bits.
    for (char c : digits) exponent = std::min(kCap, exponent * 10 + (c - '0'));
    if (negative) exponent = -exponent;
  }
  const auto point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  int64_t place = 0;  // the place of the first non-zero digit: 0 for units, -1 for tenths
  if (const auto lead = whole.find_first_not_of('0'); lead != std::string_view::npos) {
    // Digits after the lead set its place: "123" has its lead at index 0, so the place is 2, and
    // "007" gives 0.
    place = static_cast<int64_t>(whole.size() - lead) - 1;
  } else if (const auto first = fraction.find_first_not_of('0'); first != std::string_view::npos) {
    // The zeros after the point push the place down: in "0.004" the first non-zero digit has index
    // 2, giving -3.
    place = -static_cast<int64_t>(first) - 1;
  } else {
    return false;
  }
  // "0.004e3" gives -3 + 3 = 0, so it counts as at least one; "123e-3" gives 2 - 3 = -1, so it
  // does not.
  return place + exponent >= 0;
}

// A 32-bit float in decimal notation (an optional sign, digits with an optional fraction and
// exponent, or inf / infinity / nan). A number beyond the float range is infinity, one too small
// for it zero, each with the text's sign.
std::optional<float> parse_f32(std::string_view s) {
  // std::from_chars takes a leading minus but no plus, so the plus is removed by hand. The second
  // test then stops "+-1" from passing as -1.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-') || s.starts_with('+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  float v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // The whole text must be part of the number, so "1.5x" is refused. This test also works for an
  // out-of-range number, because from_chars still reports where the matched text ends.
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // The reader gives no value here; the rounded value is an infinity or a zero.
    const float magnitude = magnitude_at_least_one(s) ? std::numeric_limits<float>::infinity() : 0.0f;
    // The sign is applied separately because the magnitude test ignores it: "-1e50" becomes
    // negative infinity and "-1e-60" becomes negative zero.
    return s.starts_with('-') ? -magnitude : magnitude;
  }
  if (ec != std::errc()) return std::nullopt;
  return v;
}

// Reads two "key=value" pieces from the free-text details, in either order. "required=10,
// provided=7" with those keys gives (10, 7). A missing or unparsable value becomes zero, so
// callers cannot tell it from a real zero. When a key is repeated the last piece wins, even if its
// value does not parse.
template <class T, class Parse>
std::pair<T, T> parse_two(const std::optional<proto::execution_error::ErrorDetails>& details, std::string_view key1,
                          std::string_view key2, Parse parse) {
  std::pair<T, T> out{T{}, T{}};
  const std::string* text = details_text(details);
  if (!text) return out;
  // The equals sign is part of the prefix, so the key "size" does not match a piece starting with
  // "size_limit=".
  const std::string k1 = std::string(key1) + "=";
  const std::string k2 = std::string(key2) + "=";
  for (std::string_view piece : split_pieces(*text)) {
    if (piece.starts_with(k1)) {
      out.first = parse(piece.substr(k1.size())).value_or(T{});
    } else if (piece.starts_with(k2)) {
      out.second = parse(piece.substr(k2.size())).value_or(T{});
    }
  }
  return out;
}

// The kind's text: the details text, else the description, else the fallback.
std::string text_or(const proto::ExecutionError& m, std::string_view fallback) {
  // Presence decides, not content: details text that is set but empty is still chosen over the
  // description.
  if (const std::string* t = details_text(m.error_details)) return *t;
  if (m.description) return *m.description;
  return std::string(fallback);
}

// The object id of an error case that names one: the id member of the details.
Result<Bytes32, Error> error_object_id(const proto::ExecutionError& m, std::string_view case_name) {
  if (!m.error_details || m.error_details->index() != proto::execution_error::kObjectId) {
    // The case name goes into the field text to show which kind lacked its id; a malformed id is
    // reported below as plain "object_id".
    return missing("object_id for " + std::string(case_name));
  }
  auto b = hex_address_bytes(std::get<proto::execution_error::kObjectId>(*m.error_details));
  if (!b) return invalid("object_id", b.error());
  return *b;
}

}  // namespace

// Must agree with the switch in the ExecutionError conversion. A kind given a case there but left
// out here is turned into 0 before the switch and never reaches its case.
bool is_known_execution_error_kind(int32_t kind) { return kind >= 0 && kind <= 57 && kind != 17; }

std::pair<uint64_t, uint64_t> parse_two_u64s(const std::optional<proto::execution_error::ErrorDetails>& details,
                                             std::string_view key1, std::string_view key2) {
  return parse_two<uint64_t>(details, key1, key2, parse_u64);
}

std::pair<float, float> parse_two_f32s(const std::optional<proto::execution_error::ErrorDetails>& details) {
  return parse_two<float>(details, "score", "threshold", parse_f32);
}

// ---------------------------------------------------------------- objects

Result<Owner, Error> from_proto(const proto::Owner& m) {
  // An absent kind reads as 0, which has no case and is refused like any unknown number.
  const int32_t kind = m.kind.value_or(0);
  switch (kind) {
    case 1: {
      // An absent address reaches the parser as empty text instead of being reported as missing.
      auto b = hex_address_bytes(m.address ? std::string_view(*m.address) : std::string_view());
      if (!b) return invalid("address", b.error());
      return Owner{Owner::AddressOwner{*b}};
    }
    // Here an absent version means 0, whereas the Object conversion insists on its own version.
    case 2: return Owner{Owner::Shared{m.version.value_or(0)}};
    case 3: return Owner{Owner::Immutable{}};
    default: return invalid("kind", "unknown OwnerKind");
  }
}

// Every field handled here is required, and the order of the checks decides which error a message
// with several gaps yields.
Result<Object, Error> from_proto(const proto::Object& m) {
  Object out;
  auto id = required_id(m.object_id, "object_id");
  if (!id) return unexpected(std::move(id.error()));
  out.object_id = *id;
  if (!m.version) return missing("version");
  out.version = *m.version;
  if (!m.object_type) return missing("object_type");
  auto type = ObjectType::from_str(*m.object_type);
  if (!type) return invalid("object_type", type.error());
  out.object_type = *type;
  if (!m.owner) return missing("owner");
  auto owner = from_proto(*m.owner);
  // Passed on unchanged, so a bad owner shows up as "kind" or "address" and not as "owner".
  if (!owner) return unexpected(std::move(owner.error()));
  out.owner = std::move(*owner);
  if (!m.previous_transaction) return missing("previous_transaction");
  auto prev = parse_digest(*m.previous_transaction, "previous_transaction");
  if (!prev) return unexpected(std::move(prev.error()));
  out.previous_transaction = *prev;
  if (!m.contents) return missing("contents");
  // Only presence is required; contents that are set but empty are accepted.
  out.contents.assign(m.contents->begin(), m.contents->end());
  return out;
}

// ---------------------------------------------------------------- effects

Result<TransactionFee, Error> from_proto(const proto::TransactionFee& m) {
  // All four parts must be present, so a zero fee has to be sent explicitly. The total is taken as
  // sent and not compared with the sum of the others.
  if (!m.base_fee) return missing("base_fee");
  if (!m.operation_fee) return missing("operation_fee");
  if (!m.value_fee) return missing("value_fee");
  if (!m.total_fee) return missing("total_fee");
  // The values are matched by position, so this order must follow the member order of
  // TransactionFee.
  return TransactionFee{*m.base_fee, *m.operation_fee, *m.value_fee, *m.total_fee};
}

// Maps the numeric kind to its case. Only kinds 2, 3 and 4 can fail, because they need an object
// id; the others fall back to default texts or values when details are absent or malformed.
Result<ExecutionError, Error> from_proto(const proto::ExecutionError& m) {
  int32_t kind = m.kind.value_or(0);
  // A number outside the known set is treated as kind 0, so the message still converts and its
  // text survives in Other.
  if (!is_known_execution_error_kind(kind)) kind = 0;
  auto two = [&](std::string_view k1, std::string_view k2) { return parse_two_u64s(m.error_details, k1, k2); };
  // Fetches the id first and hands it to make, which builds the specific case; a missing or bad id
  // ends the whole conversion.
  auto with_id = [&](std::string_view name, auto make) -> Result<ExecutionError, Error> {
    auto id = error_object_id(m, name);
    if (!id) return unexpected(std::move(id.error()));
    return ExecutionError{make(*id)};
  };
  switch (kind) {
    case 0: return ExecutionError{ee::Other{text_or(m, "Unknown error")}};
    case 1: return ExecutionError{ee::InsufficientGas{}};
    case 2: return with_id("InvalidOwnership", [](const Bytes32& b) { return ee::InvalidOwnership{b}; });
    case 3: return with_id("ObjectNotFound", [](const Bytes32& b) { return ee::ObjectNotFound{b}; });
    case 4: return with_id("InvalidObjectType", [](const Bytes32& b) { return ee::InvalidObjectType{b}; });
    case 5: return ExecutionError{ee::InvalidTransactionType{}};
    case 6: return ExecutionError{ee::InvalidArguments{text_or(m, "Invalid arguments")}};
    case 7: return ExecutionError{ee::DuplicateValidator{}};
    case 8: return ExecutionError{ee::NotAValidator{}};
    case 9: return ExecutionError{ee::ValidatorAlreadyRemoved{}};
    case 10: return ExecutionError{ee::AdvancedToWrongEpoch{}};
    case 11: return ExecutionError{ee::ModelNotFound{}};
    case 12: return ExecutionError{ee::NotModelOwner{}};
    case 13: return ExecutionError{ee::ModelNotActive{}};
    case 14: return ExecutionError{ee::InsufficientCoinBalance{}};
    case 15: return ExecutionError{ee::CoinBalanceOverflow{}};
    case 16: return ExecutionError{ee::ValidatorNotFound{}};
    case 18: return ExecutionError{ee::StakingPoolNotFound{}};
    case 19: return ExecutionError{ee::CannotReportOneself{}};
    case 20: return ExecutionError{ee::ReportRecordNotFound{}};
    case 21: return ExecutionError{ee::InputObjectDeleted{}};
    case 22: return ExecutionError{ee::CertificateDenied{}};
    case 23: return ExecutionError{ee::ExecutionCancelledDueToSharedObjectCongestion{}};
    case 24: return ExecutionError{ee::Other{text_or(m, "Other error")}};
    case 25: return ExecutionError{ee::ModelNotPending{}};
    case 26: return ExecutionError{ee::ModelAlreadyInactive{}};
    case 27: return ExecutionError{ee::ModelRevealEpochMismatch{}};
    case 28: return ExecutionError{ee::ModelEmbeddingCommitmentMismatch{}};
    case 29: return ExecutionError{ee::ModelNoPendingUpdate{}};
    case 30: return ExecutionError{ee::ModelArchitectureVersionMismatch{}};
    case 31: return ExecutionError{ee::ModelCommissionRateTooHigh{}};
    case 32: return ExecutionError{ee::ModelMinStakeNotMet{}};
    case 33: return ExecutionError{ee::NoActiveModels{}};
    case 34: return ExecutionError{ee::TargetNotFound{}};
    case 35: return ExecutionError{ee::TargetNotOpen{}};
    case 36: {
      // The key order sets the member order: "current_epoch=9, generation_epoch=5" still gives
      // TargetExpired{5, 9}.
      auto [a, b] = two("generation_epoch", "current_epoch");
      return ExecutionError{ee::TargetExpired{a, b}};
    }
    case 37: return ExecutionError{ee::TargetNotFilled{}};
    case 38: {
      auto [a, b] = two("fill_epoch", "current_epoch");
      return ExecutionError{ee::AuditWindowOpen{a, b}};
    }
    case 39: return ExecutionError{ee::TargetAlreadyClaimed{}};
    case 40: {
      // Starts from default ids and overwrites only those that parse, so a missing or malformed id
      // leaves its default and raises no error.
      ee::ModelNotInTarget out;
      if (const std::string* t = details_text(m.error_details)) {
        for (std::string_view piece : split_pieces(*t)) {
          if (piece.starts_with("model_id=")) {
            // The offset 9 is the length of "model_id=", and the 10 below that of "target_id=";
            // each must change together with its prefix.
            if (auto b = hex_address_bytes(piece.substr(9))) out.model_id = *b;
          } else if (piece.starts_with("target_id=")) {
            if (auto b = hex_address_bytes(piece.substr(10))) out.target_id = *b;
          }
        }
      }
      return ExecutionError{out};
    }
    case 41: {
      auto [a, b] = two("expected", "actual");
      return ExecutionError{ee::EmbeddingDimensionMismatch{a, b}};
    }
    case 42: {
      // The pair comes from the fixed keys "score" and "threshold", in that order, with 0 for a
      // value that is absent or does not parse.
      auto [s, t] = parse_two_f32s(m.error_details);
      return ExecutionError{ee::DistanceExceedsThreshold{s, t}};
    }
    case 43: {
      auto [a, b] = two("required", "provided");
      return ExecutionError{ee::InsufficientBond{a, b}};
    }
    case 44: return ExecutionError{ee::InsufficientEmissionBalance{}};
    case 45: {
      auto [a, b] = two("fill_epoch", "current_epoch");
      return ExecutionError{ee::AuditWindowClosed{a, b}};
    }
    // These seven kinds share one result and read only the description; text in the details is not
    // used.
    case 46:
    case 47:
    case 48:
    case 49:
    case 50:
    case 51:
    case 53: return ExecutionError{ee::Other{m.description ? *m.description : std::string("Legacy challenge error")}};
    case 52: {
      auto [a, b] = two("size", "max_size");
      return ExecutionError{ee::DataExceedsMaxSize{a, b}};
    }
    case 54: {
      // Unlike text_or, this skips the description: without details text the result is "unknown".
      // Kind 56 does the same.
      const std::string* t = details_text(m.error_details);
      return ExecutionError{ee::DuplicateValidatorMetadata{t ? *t : std::string("unknown")}};
    }
    case 55: return ExecutionError{ee::MissingProofOfPossession{}};
    case 56: {
      const std::string* t = details_text(m.error_details);
      return ExecutionError{ee::InvalidProofOfPossession{t ? *t : std::string("unknown")}};
    }
    case 57: return ExecutionError{ee::ModelDecryptionKeyCommitmentMismatch{}};
    default: return ExecutionError{ee::Other{text_or(m, "Unknown error")}};
  }
}

// The flag and the error must agree: success excludes an error and failure requires one. A
// contradiction is reported against "ExecutionStatus" as invalid, while an absent flag is a
// missing field.
Result<ExecutionStatus, Error> from_proto(const proto::ExecutionStatus& m) {
  if (!m.success) return missing("success");
  if (*m.success) {
    if (m.error) return invalid("ExecutionStatus", "error present when success is true");
    return ExecutionStatus{ExecutionStatus::Success{}};
  }
  if (!m.error) return invalid("ExecutionStatus", "error missing when success is false");
  auto e = from_proto(*m.error);
  if (!e) return unexpected(std::move(e.error()));
  return ExecutionStatus{ExecutionStatus::Failure{std::move(*e)}};
}

// Input state, output state and id operation are converted one after the other, each from its own
// number. The fields that must be present depend on the state chosen.
Result<ChangedObject, Error> from_proto(const proto::ChangedObject& m) {
  ChangedObject out;
  auto id = required_id(m.object_id, "object_id");
  if (!id) return unexpected(std::move(id.error()));
  out.object_id = *id;

  switch (m.input_state.value_or(0)) {
    // With this state the input version, digest and owner are not looked at, even if they are set.
    case 1: out.input_state = ChangedObject::InputNotExist{}; break;
    case 2: {
      ChangedObject::InputExist in;
      // Absent input fields are reported by short names ("version", "digest", "owner"), but a
      // digest that does not parse is reported as "input_digest".
      if (!m.input_version) return missing("version");
      in.version = *m.input_version;
      if (!m.input_digest) return missing("digest");
      auto d = parse_digest(*m.input_digest, "input_digest");
      if (!d) return unexpected(std::move(d.error()));
      in.digest = *d;
      if (!m.input_owner) return missing("owner");
      auto o = from_proto(*m.input_owner);
      if (!o) return unexpected(std::move(o.error()));
      in.owner = std::move(*o);
      out.input_state = std::move(in);
      break;
    }
    default: return invalid("input_state", "unknown InputObjectState");
  }

  switch (m.output_state.value_or(0)) {
    case 1: out.output_state = ChangedObject::OutputNotExist{}; break;
    // A written object needs a digest and an owner but takes no version here; the effects carry a
    // single lamport_version instead.
    case 2: {
      ChangedObject::ObjectWrite w;
      if (!m.output_digest) return missing("digest");
      auto d = parse_digest(*m.output_digest, "output_digest");
      if (!d) return unexpected(std::move(d.error()));
      w.digest = *d;
      if (!m.output_owner) return missing("owner");
      auto o = from_proto(*m.output_owner);
      if (!o) return unexpected(std::move(o.error()));
      w.owner = std::move(*o);
      out.output_state = std::move(w);
      break;
    }
    default: return invalid("output_state", "unknown OutputObjectState");
  }

  // No operation has to be stated with the number 1; an absent value reads as 0 and is refused.
  switch (m.id_operation.value_or(0)) {
    case 1: out.id_operation = IdOperation::None; break;
    case 2: out.id_operation = IdOperation::Created; break;
    case 3: out.id_operation = IdOperation::Deleted; break;
    default: return invalid("id_operation", "unknown IdOperation");
  }
  return out;
}

Result<UnchangedSharedObject, Error> from_proto(const proto::UnchangedSharedObject& m) {
  UnchangedSharedObject out;
  auto id = required_id(m.object_id, "object_id");
  if (!id) return unexpected(std::move(id.error()));
  out.object_id = *id;
  const int32_t kind = m.kind.value_or(0);
  // Checking the range first reports an unknown kind ahead of a missing version, and lets the
  // default branch of the switch below stand for kind 4 alone.
  if (kind < 1 || kind > 4) return invalid("kind", "unknown InputKind");
  if (!m.version) return missing("version");
  const uint64_t version = *m.version;
  switch (kind) {
    case 1: {
      // Only kind 1 needs a digest; the other kinds ignore one that is sent.
      if (!m.digest) return missing("digest");
      auto d = parse_digest(*m.digest, "digest");
      if (!d) return unexpected(std::move(d.error()));
      out.kind = UnchangedSharedObject::ReadOnlyRoot{version, *d};
      break;
    }
    case 2: out.kind = UnchangedSharedObject::MutateDeleted{version}; break;
    case 3: out.kind = UnchangedSharedObject::ReadDeleted{version}; break;
    default: out.kind = UnchangedSharedObject::Cancelled{version}; break;
  }
  return out;
}

Result<TransactionEffects, Error> from_proto(const proto::TransactionEffects& m) {
  TransactionEffects out;
  if (!m.status) return missing("status");
  // Failure here means the status message is malformed. A transaction that failed converts
  // normally and carries its ExecutionError inside the status.
  auto status = from_proto(*m.status);
  if (!status) return unexpected(std::move(status.error()));
  out.status = std::move(*status);
  if (!m.epoch) return missing("epoch");
  out.epoch = *m.epoch;
  if (!m.fee) return missing("fee");
  auto fee = from_proto(*m.fee);
  if (!fee) return unexpected(std::move(fee.error()));
  out.fee = *fee;
  if (!m.transaction_digest) return missing("transaction_digest");
  auto digest = parse_digest(*m.transaction_digest, "transaction_digest");
  if (!digest) return unexpected(std::move(digest.error()));
  out.transaction_digest = *digest;
  // Copied with its presence intact, since absence is legal for this field.
  out.gas_object_index = m.gas_object_index;
  out.dependencies.reserve(m.dependencies.size());
  for (const auto& text : m.dependencies) {
    // Each bad entry is reported under the list's name, without its position.
    auto d = parse_digest(text, "dependencies");
    if (!d) return unexpected(std::move(d.error()));
    out.dependencies.push_back(*d);
  }
  if (!m.lamport_version) return missing("lamport_version");
  out.lamport_version = *m.lamport_version;
  // An empty list is accepted, and an error from an element keeps the element's own field name,
  // such as "object_id".
  auto changed = convert_all<ChangedObject>(m.changed_objects);
  if (!changed) return unexpected(std::move(changed.error()));
  out.changed_objects = std::move(*changed);
  auto unchanged = convert_all<UnchangedSharedObject>(m.unchanged_shared_objects);
  if (!unchanged) return unexpected(std::move(unchanged.error()));
  out.unchanged_shared_objects = std::move(*unchanged);
  return out;
}

// ---------------------------------------------------------------- checkpoints

Result<CheckpointCommitment, Error> from_proto(const proto::CheckpointCommitment& m) {
  const int32_t kind = m.kind.value_or(0);
  if (kind != 1 && kind != 2) return invalid("kind", "unknown CheckpointCommitmentKind");
  // An absent digest is parsed as empty text instead of being reported as missing; the kind has
  // already been checked, so its error comes first.
  auto d = parse_digest(m.digest ? std::string_view(*m.digest) : std::string_view(), "digest");
  if (!d) return unexpected(std::move(d.error()));
  if (kind == 1) return CheckpointCommitment{CheckpointCommitment::ECMHLiveObjectSetDigest{*d}};
  return CheckpointCommitment{CheckpointCommitment::CheckpointArtifactsDigest{*d}};
}

// Taken by value so that the members' keys and names can be moved out of the parameter; a caller
// that holds a const message pays for a copy.
Result<ValidatorCommittee, Error> from_proto(proto::ValidatorCommittee m) {
  ValidatorCommittee out;
  if (!m.epoch) return missing("epoch");
  out.epoch = *m.epoch;
  out.members.reserve(m.members.size());
  for (auto& member : m.members) {
    ValidatorCommitteeMember v;
    if (!member.authority_key) return missing("authority_key");
    v.authority_key = std::move(*member.authority_key);
    if (!member.weight) return missing("weight");
    v.weight = *member.weight;
    if (!member.network_metadata) return missing("network_metadata");
    // Refers into the local copy, so the moves below empty that copy and leave the caller's
    // message untouched.
    auto& meta = *member.network_metadata;
    if (!meta.consensus_address) return missing("consensus_address");
    v.network_metadata.consensus_address = std::move(*meta.consensus_address);
    if (!meta.hostname) return missing("hostname");
    v.network_metadata.hostname = std::move(*meta.hostname);
    if (!meta.protocol_key) return missing("protocol_key");
    v.network_metadata.protocol_key = std::move(*meta.protocol_key);
    if (!meta.network_key) return missing("network_key");
    v.network_metadata.network_key = std::move(*meta.network_key);
    out.members.push_back(std::move(v));
  }
  return out;
}

Result<ValidatorAggregatedSignature, Error> from_proto(const proto::ValidatorAggregatedSignature& m) {
  ValidatorAggregatedSignature out;
  if (!m.epoch) return missing("epoch");
  out.epoch = *m.epoch;
  if (!m.signature) return missing("signature");
  // The length must match exactly before the copy, because std::copy writes as many bytes as the
  // source has and the target is of fixed size.
  if (m.signature->size() != out.signature.size()) return invalid("signature", "could not convert slice to array");
  std::copy(m.signature->begin(), m.signature->end(), out.signature.begin());
  out.bitmap.insert(m.bitmap.begin(), m.bitmap.end());
  return out;
}

Result<EndOfEpochData, Error> from_proto(const proto::EndOfEpochData& m) {
  EndOfEpochData out;
  if (!m.next_epoch_protocol_version) return missing("next_epoch_protocol_version");
  out.next_epoch_protocol_version = *m.next_epoch_protocol_version;
  if (!m.next_epoch_validator_committee) return missing("next_epoch_validator_committee");
  auto committee = from_proto(*m.next_epoch_validator_committee);
  // Wraps the committee's error instead of passing it on. The outer field is
  // "next_epoch_validator_committee", the description holds the inner display text, for example
  // "error converting from protobuf: field: epoch reason: FIELD_MISSING", and the inner error
  // becomes the source.
  if (!committee) return invalid("next_epoch_validator_committee", std::move(committee.error()));
  out.next_epoch_validator_committee = std::move(*committee);
  auto commitments = convert_all<CheckpointCommitment>(m.epoch_commitments);
  if (!commitments) return unexpected(std::move(commitments.error()));
  out.epoch_commitments = std::move(*commitments);
  return out;
}

Result<CheckpointSummary, Error> from_proto(const proto::CheckpointSummary& m) {
  CheckpointSummary out;
  if (!m.epoch) return missing("epoch");
  out.epoch = *m.epoch;
  if (!m.sequence_number) return missing("sequence_number");
  out.sequence_number = *m.sequence_number;
  if (!m.total_network_transactions) return missing("total_network_transactions");
  // The two names differ in word order: total_network_transactions on the wire,
  // network_total_transactions in the result. Errors use the wire name.
  out.network_total_transactions = *m.total_network_transactions;
  if (!m.content_digest) return missing("content_digest");
  auto content = parse_digest(*m.content_digest, "content_digest");
  if (!content) return unexpected(std::move(content.error()));
  out.content_digest = *content;
  // Absence is allowed and leaves the result unset, but a digest that is present must parse.
  if (m.previous_digest) {
    auto prev = parse_digest(*m.previous_digest, "previous_digest");
    if (!prev) return unexpected(std::move(prev.error()));
    out.previous_digest = *prev;
  }
  if (!m.epoch_rolling_transaction_fees) return missing("epoch_rolling_transaction_fees");
  auto fees = from_proto(*m.epoch_rolling_transaction_fees);
  if (!fees) return unexpected(std::move(fees.error()));
  out.epoch_rolling_transaction_fees = *fees;

  // The error names the field of the result, timestamp_ms, and not the wire field.
  if (!m.timestamp) return missing("timestamp_ms");
  const int64_t seconds = m.timestamp->seconds;
  const int32_t nanos = m.timestamp->nanos;
  // Negative values must be refused before the unsigned casts below, where -1 would turn into a
  // huge number.
  if (seconds < 0) return invalid("seconds", kOutOfRange);
  if (nanos < 0) return invalid("nanos", kOutOfRange);
  constexpr unsigned __int128 kBillion = 1'000'000'000;
  const auto ns = static_cast<unsigned __int128>(nanos);
  // Nanoseconds of a full second or more carry over, and the rest is cut to whole milliseconds: 5
  // seconds and 1999999999 nanos give (5 + 1) * 1000 + 999 = 6999. The 128-bit type is needed
  // because seconds near the 64-bit limit times 1000 would overflow.
  const unsigned __int128 ms =
      (static_cast<unsigned __int128>(seconds) + ns / kBillion) * 1000 + (ns % kBillion) / 1'000'000;
  // Tested on the wide value, before it is narrowed: seconds up to 18446744073709550 fit whatever
  // the nanos within one second.
  if (ms > std::numeric_limits<uint64_t>::max()) return invalid("seconds + nanos", kOutOfRange);
  out.timestamp_ms = static_cast<uint64_t>(ms);

  auto commitments = convert_all<CheckpointCommitment>(m.commitments);
  if (!commitments) return unexpected(std::move(commitments.error()));
  out.checkpoint_commitments = std::move(*commitments);
  // Data for the end of an epoch is optional, but once present it must convert, or the whole
  // summary fails.
  if (m.end_of_epoch_data) {
    auto eoe = from_proto(*m.end_of_epoch_data);
    if (!eoe) return unexpected(std::move(eoe.error()));
    out.end_of_epoch_data = std::move(*eoe);
  }
  return out;
}

}  // namespace rpc::types
