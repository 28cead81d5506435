/*
 * Converts the client's records into domain types, working from the outer record inwards: effects
 * pull in status, changes and owners, and a checkpoint summary pulls in commitments and, when
 * present, the next committee. Effects and status conversions cannot report failure, while those
 * that parse keys, addresses or signatures return a result and stop at the first error. Larger
 * records are taken by value so that their strings and containers can be moved out. Failures
 * inside a committee start as a typed error and become plain text once they pass through
 * end-of-epoch data.
 */
#include "rpc/utils/from_client.hpp"

#include <map>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/debug.hpp"
#include "rpc/utils/float_tensor.hpp"
#include "rpc/utils/from_proto.hpp"
#include "rpc/utils/validator_keys.hpp"

namespace rpc::utils {

namespace dom = ::types;
namespace ct = rpc::types;
namespace ee = rpc::types::execution_error;
using platform::unexpected;
using F = dom::ExecutionFailureStatus;

namespace {

// The failures that carry nothing: the client's case and the domain's of the same name.
template <class T>
struct SameUnit;
// Ties a client case to the domain case by name, so both sides must spell it alike. The primary
// template has no definition, which turns a forgotten entry into a build error instead of a wrong
// conversion.
#define MIRN_SAME_UNIT(Name)   \
  template <>                  \
  struct SameUnit<ee::Name> {  \
    using type = F::Name;      \
  };
MIRN_SAME_UNIT(InsufficientGas)
MIRN_SAME_UNIT(InvalidTransactionType)
MIRN_SAME_UNIT(DuplicateValidator)
MIRN_SAME_UNIT(NotAValidator)
MIRN_SAME_UNIT(ValidatorAlreadyRemoved)
MIRN_SAME_UNIT(AdvancedToWrongEpoch)
MIRN_SAME_UNIT(ModelNotFound)
MIRN_SAME_UNIT(NotModelOwner)
MIRN_SAME_UNIT(ModelNotActive)
MIRN_SAME_UNIT(InsufficientCoinBalance)
MIRN_SAME_UNIT(CoinBalanceOverflow)
MIRN_SAME_UNIT(ValidatorNotFound)
MIRN_SAME_UNIT(StakingPoolNotFound)
MIRN_SAME_UNIT(CannotReportOneself)
MIRN_SAME_UNIT(ReportRecordNotFound)
MIRN_SAME_UNIT(InputObjectDeleted)
MIRN_SAME_UNIT(CertificateDenied)
MIRN_SAME_UNIT(ExecutionCancelledDueToSharedObjectCongestion)
MIRN_SAME_UNIT(ModelNotPending)
MIRN_SAME_UNIT(ModelAlreadyInactive)
MIRN_SAME_UNIT(ModelRevealEpochMismatch)
MIRN_SAME_UNIT(ModelEmbeddingCommitmentMismatch)
MIRN_SAME_UNIT(ModelNoPendingUpdate)
MIRN_SAME_UNIT(ModelArchitectureVersionMismatch)
MIRN_SAME_UNIT(ModelCommissionRateTooHigh)
MIRN_SAME_UNIT(ModelMinStakeNotMet)
MIRN_SAME_UNIT(NoActiveModels)
MIRN_SAME_UNIT(TargetNotFound)
MIRN_SAME_UNIT(TargetNotOpen)
MIRN_SAME_UNIT(TargetNotFilled)
MIRN_SAME_UNIT(TargetAlreadyClaimed)
MIRN_SAME_UNIT(InsufficientEmissionBalance)
MIRN_SAME_UNIT(MissingProofOfPossession)
MIRN_SAME_UNIT(ModelDecryptionKeyCommitmentMismatch)
#undef MIRN_SAME_UNIT

dom::TransactionFee fee_from_client(const ct::TransactionFee& f) {
  // Positional: the domain struct is expected to declare its four amounts in this order, and since
  // all are integers a mismatch would compile silently.
  return dom::TransactionFee{f.base_fee, f.operation_fee, f.value_fee, f.total_fee};
}

// Converts everything about a change except its object id, which effects_from_client stores beside
// the result as the first half of the pair.
dom::EffectsObjectChange change_from_client(const ct::ChangedObject& c) {
  dom::EffectsObjectChange out;
  if (const auto* in = std::get_if<ct::ChangedObject::InputExist>(&c.input_state)) {
    // The wrappers give version and digest distinct domain types, so they cannot be swapped
    // further on.
    out.input_state = dom::EffectsInputState::exist(dom::Version(in->version), dom::ObjectDigest(in->digest),
                                                    owner_from_client(in->owner));
  } else {
    out.input_state = dom::EffectsInputState::not_exist();
  }
  if (const auto* w = std::get_if<ct::ChangedObject::ObjectWrite>(&c.output_state)) {
    out.output_state = dom::EffectsOutputState::object_write(dom::ObjectDigest(w->digest), owner_from_client(w->owner));
  } else {
    out.output_state = dom::EffectsOutputState::not_exist();
  }
  // There is no default label, so a compiler can warn when an enumerator is added without a case.
  switch (c.id_operation) {
    case ct::IdOperation::None: out.id_operation = dom::IDOperation::none(); break;
    case ct::IdOperation::Created: out.id_operation = dom::IDOperation::created(); break;
    case ct::IdOperation::Deleted: out.id_operation = dom::IDOperation::deleted(); break;
  }
  return out;
}

dom::UnchangedSharedObjectKind unchanged_from_client(const ct::UnchangedSharedObject& u) {
  using K = dom::UnchangedSharedObjectKind;
  using C = ct::UnchangedSharedObject;
  // The doubled braces build the inner version and digest pair that this case wraps; the other
  // cases wrap a bare version.
  if (const auto* r = std::get_if<C::ReadOnlyRoot>(&u.kind))
    return K{K::ReadOnlyRoot{{dom::Version(r->version), dom::ObjectDigest(r->digest)}}};
  if (const auto* m = std::get_if<C::MutateDeleted>(&u.kind)) return K{K::MutateDeleted{dom::Version(m->version)}};
  if (const auto* r = std::get_if<C::ReadDeleted>(&u.kind)) return K{K::ReadDeleted{dom::Version(r->version)}};
  // Cancelled is what remains after the three tests. std::get throws if the variant holds
  // something else, so a new alternative must be tested before this line.
  return K{K::Cancelled{dom::Version(std::get<C::Cancelled>(u.kind).version)}};
}

dom::CheckpointCommitment commitment_from_client(const ct::CheckpointCommitment& c) {
  using D = dom::CheckpointCommitment;
  // The two cases wrap different domain digest types, which is why the active alternative is
  // chosen before the bytes are wrapped.
  if (const auto* e = std::get_if<ct::CheckpointCommitment::ECMHLiveObjectSetDigest>(&c.value))
    return D{D::ECMHLiveObjectSetDigest{dom::Digest(e->digest)}};
  return D{D::CheckpointArtifactsDigest{
      dom::CheckpointArtifactsDigest(std::get<ct::CheckpointCommitment::CheckpointArtifactsDigest>(c.value).digest)}};
}

// Used for both a checkpoint's commitments and an epoch's; order is kept and an empty list gives
// an empty list.
std::vector<dom::CheckpointCommitment> commitments_from_client(const std::vector<ct::CheckpointCommitment>& in) {
  std::vector<dom::CheckpointCommitment> out;
  out.reserve(in.size());
  for (const auto& c : in) out.push_back(commitment_from_client(c));
  return out;
}

// Shortens the error returns in committee_from_client; the unexpected wrapper converts to that
// function's Result.
unexpected<ConversionError> refuse(ConversionError::Kind kind, std::string text) {
  return unexpected(ConversionError{kind, std::move(text)});
}

}  // namespace

std::string SdkTypeConversionError::debug() const { return "SdkTypeConversionError(" + platform::debug::quote(message) + ")"; }

// The kind becomes a prefix to the underlying message. Callers that keep only this string lose the
// kind but still see which part failed.
std::string ConversionError::to_string() const {
  switch (kind) {
    case Kind::InvalidAuthorityKey: return "Invalid authority key: " + text;
    case Kind::InvalidProtocolKey: return "Invalid protocol key: " + text;
    case Kind::InvalidNetworkKey: return "Invalid network key: " + text;
    case Kind::InvalidMultiaddr: return "Invalid multiaddr: " + text;
    case Kind::InvalidCommittee: return "Invalid committee: " + text;
  }
  // Reached only if kind holds a value outside the five enumerators; it also gives the function a
  // return on every path.
  return text;
}

// Visits the active case and picks one branch per type at compile time. Cases with data have their
// own branch, and the rest fall through to the SameUnit lookup.
dom::ExecutionFailureStatus execution_failure_from_client(ct::ExecutionError error) {
  // The explicit return type gives every branch the same result type, which std::visit requires.
  // The forwarding parameter binds to the moved error, so the strings inside can be moved on.
  auto convert = [](auto&& e) -> F {
    using T = std::decay_t<decltype(e)>;
    if constexpr (std::is_same_v<T, ee::Other>) {
      return F{F::MirnError{dom::MirnError{dom::MirnError::GenericAuthorityError{std::move(e.text)}}}};
    } else if constexpr (std::is_same_v<T, ee::InvalidOwnership>) {
      // The node names only the object: its id stands for both owners.
      const dom::MirnAddress owner(e.object_id);
      return F{F::InvalidOwnership{dom::ObjectID(e.object_id), owner, owner}};
    } else if constexpr (std::is_same_v<T, ee::ObjectNotFound>) {
      return F{F::ObjectNotFound{dom::ObjectID(e.object_id)}};
    } else if constexpr (std::is_same_v<T, ee::InvalidObjectType>) {
      // Only the id comes from the node. Both type fields are set to Coin whatever the real types
      // were, so they carry no information.
      return F{F::InvalidObjectType{dom::ObjectID(e.object_id), dom::ObjectType::Coin, dom::ObjectType::Coin}};
    } else if constexpr (std::is_same_v<T, ee::InvalidArguments>) {
      return F{F::InvalidArguments{std::move(e.reason)}};
    } else if constexpr (std::is_same_v<T, ee::DuplicateValidatorMetadata>) {
      return F{F::DuplicateValidatorMetadata{std::move(e.field)}};
    } else if constexpr (std::is_same_v<T, ee::InvalidProofOfPossession>) {
      return F{F::InvalidProofOfPossession{std::move(e.reason)}};
    } else if constexpr (std::is_same_v<T, ee::TargetExpired>) {
      return F{F::TargetExpired{e.generation_epoch, e.current_epoch}};
    } else if constexpr (std::is_same_v<T, ee::AuditWindowOpen>) {
      return F{F::AuditWindowOpen{e.fill_epoch, e.current_epoch}};
    } else if constexpr (std::is_same_v<T, ee::AuditWindowClosed>) {
      return F{F::AuditWindowClosed{e.fill_epoch, e.current_epoch}};
    } else if constexpr (std::is_same_v<T, ee::ModelNotInTarget>) {
      return F{F::ModelNotInTarget{dom::ObjectID(e.model_id), dom::ObjectID(e.target_id)}};
    } else if constexpr (std::is_same_v<T, ee::EmbeddingDimensionMismatch>) {
      return F{F::EmbeddingDimensionMismatch{e.expected, e.actual}};
    } else if constexpr (std::is_same_v<T, ee::DistanceExceedsThreshold>) {
      // The two floats become tensors of shape [1] through their bit patterns, so a NaN or a
      // negative zero arrives unchanged.
      return F{F::DistanceExceedsThreshold{scalar_tensor(e.score), scalar_tensor(e.threshold)}};
    } else if constexpr (std::is_same_v<T, ee::InsufficientBond>) {
      return F{F::InsufficientBond{e.required, e.provided}};
    } else if constexpr (std::is_same_v<T, ee::DataExceedsMaxSize>) {
      return F{F::DataExceedsMaxSize{e.size, e.max_size}};
    } else {
      // Data in a case that reached this branch would be dropped, since only its type is used;
      // give a case with fields its own branch above.
      return F{typename SameUnit<T>::type{}};
    }
  };
  return std::visit(convert, std::move(error.value));
}

dom::ExecutionStatus execution_status_from_client(ct::ExecutionStatus status) {
  // A non-const pointer is needed so that the error can be moved out of the status instead of
  // copied.
  if (auto* f = std::get_if<ct::ExecutionStatus::Failure>(&status.value))
    return dom::ExecutionStatus::failure(execution_failure_from_client(std::move(f->error)));
  return dom::ExecutionStatus::success();
}

// Cannot fail: digests and ids are already 32 bytes, and each enumeration or variant has a domain
// counterpart. The result is always the V1 form of the domain effects.
dom::TransactionEffects effects_from_client(ct::TransactionEffects e) {
  dom::TransactionEffectsV1 v;
  // Moves out of e.status alone; the other members of e are still intact and are read below.
  v.status = execution_status_from_client(std::move(e.status));
  v.executed_epoch = e.epoch;
  v.transaction_fee = fee_from_client(e.fee);
  v.transaction_digest = dom::TransactionDigest(e.transaction_digest);
  // An absent index stays absent; it is not turned into 0.
  v.gas_object_index = e.gas_object_index;
  v.dependencies.reserve(e.dependencies.size());
  for (const auto& d : e.dependencies) v.dependencies.emplace_back(d);
  // The client's lamport_version is the domain's version; executed_epoch above likewise takes the
  // client's epoch.
  v.version = dom::Version(e.lamport_version);
  v.changed_objects.reserve(e.changed_objects.size());
  // Ids and changes are paired in the order received, without looking for repeated ids.
  for (const auto& c : e.changed_objects) v.changed_objects.emplace_back(dom::ObjectID(c.object_id), change_from_client(c));
  v.unchanged_shared_objects.reserve(e.unchanged_shared_objects.size());
  for (const auto& u : e.unchanged_shared_objects)
    v.unchanged_shared_objects.emplace_back(dom::ObjectID(u.object_id), unchanged_from_client(u));
  return dom::TransactionEffects::v1(std::move(v));
}

// Builds two maps over the same authority keys, one with weights and one with full authority data,
// then lets the domain constructor check them together. The first bad member ends the conversion
// and discards both maps.
Result<dom::Committee, ConversionError> committee_from_client(ct::ValidatorCommittee committee) {
  using K = ConversionError::Kind;
  std::map<dom::AuthorityPublicKeyBytes, uint64_t> voting_rights;
  std::map<dom::AuthorityPublicKeyBytes, dom::Authority> authorities;
  for (auto& member : committee.members) {
    // The client keeps this key at any length, so wrong sizes as well as bad encodings have to be
    // refused here.
    auto authority_key = dom::BlsPublicKey::from_compressed(member.authority_key);
    if (!authority_key) return refuse(K::InvalidAuthorityKey, authority_key.error().to_string());
    const dom::AuthorityPublicKeyBytes key_bytes = authority_key->key_bytes();
    // Assigns rather than adds: if one key appears with weight 10 and later with weight 5, it ends
    // with 5, not 15. The authorities map below follows the same rule, so both maps describe the
    // same entry.
    voting_rights.insert_or_assign(key_bytes, member.weight);

    auto& meta = member.network_metadata;
    // Within one member the checks run as authority key, address, protocol key, network key, so a
    // member with several faults reports the earliest of these.
    auto address = dom::Multiaddr::from_str(meta.consensus_address);
    if (!address) return refuse(K::InvalidMultiaddr, address.error().debug_string());
    auto protocol_key = ed25519_key_from_bytes<dom::ProtocolPublicKey>(meta.protocol_key);
    if (!protocol_key) return refuse(K::InvalidProtocolKey, protocol_key.error().to_string());
    auto network_key = ed25519_key_from_bytes<dom::NetworkPublicKey>(meta.network_key);
    if (!network_key) return refuse(K::InvalidNetworkKey, network_key.error().to_string());

    // The weight is stored here as well as in voting_rights; change both together. The hostname is
    // moved out and is taken as it stands, without a check.
    authorities.insert_or_assign(key_bytes, dom::Authority{member.weight, std::move(*address), std::move(meta.hostname),
                                                           *protocol_key, *network_key, *authority_key});
  }
  // Rules about the committee as a whole are left to make. An empty member list passes the loop
  // and reaches it as two empty maps.
  auto made = dom::Committee::make(committee.epoch, std::move(voting_rights), std::move(authorities));
  if (!made) return refuse(K::InvalidCommittee, made.error().to_string());
  return std::move(*made);
}

Result<dom::EndOfEpochData, SdkTypeConversionError> end_of_epoch_data_from_client(ct::EndOfEpochData data) {
  auto committee = committee_from_client(std::move(data.next_epoch_validator_committee));
  // Flattens the typed error to its text, for example "Invalid multiaddr: " followed by the
  // parser's message, so callers above this point cannot branch on the kind.
  if (!committee) return unexpected(SdkTypeConversionError{committee.error().to_string()});
  return dom::EndOfEpochData{std::move(*committee), data.next_epoch_protocol_version,
                             commitments_from_client(data.epoch_commitments)};
}

// Plain fields are copied first; the optional end-of-epoch data is the only step that can fail,
// and then no partial summary is returned.
Result<dom::CheckpointSummary, SdkTypeConversionError> checkpoint_summary_from_client(ct::CheckpointSummary s) {
  dom::CheckpointSummary out;
  out.epoch = s.epoch;
  out.sequence_number = s.sequence_number;
  out.network_total_transactions = s.network_total_transactions;
  out.content_digest = dom::CheckpointContentsDigest(s.content_digest);
  // Left unset when the client has none, so a missing digest does not become a zero digest.
  if (s.previous_digest) out.previous_digest = dom::CheckpointDigest(*s.previous_digest);
  out.epoch_rolling_transaction_fees = fee_from_client(s.epoch_rolling_transaction_fees);
  out.timestamp_ms = s.timestamp_ms;
  out.checkpoint_commitments = commitments_from_client(s.checkpoint_commitments);
  if (s.end_of_epoch_data) {
    // Moves the nested data out of s, which leaves the optional engaged but emptied; do not read
    // it after this.
    auto end = end_of_epoch_data_from_client(std::move(*s.end_of_epoch_data));
    if (!end) return unexpected(std::move(end.error()));
    out.end_of_epoch_data = std::move(*end);
  }
  return out;
}

Result<dom::AuthorityQuorumSignInfo, TryFromProtoError> sign_info_from_client(ct::ValidatorAggregatedSignature s) {
  // The decoded point is used only for this test and then dropped. It shows that the bytes encode
  // a signature, not that the signers in the bitmap made it, because no key or message takes part.
  if (auto point = dom::BlsSignature::from_compressed(s.signature); !point)
    return unexpected(TryFromProtoError::invalid("signature", point.error()));
  // Keeps the original 48 bytes rather than encoding the point again, and moves the signer set
  // into the domain bitmap.
  return dom::AuthorityQuorumSignInfo{s.epoch, s.signature, dom::SignerBitmap(std::move(s.bitmap))};
}

}  // namespace rpc::utils
