/*
 * Converts domain transactions, objects, manifests and signatures into protobuf messages, keeping
 * no state between calls. A transaction enters through merge, which passes a clone of its kind to
 * transaction_kind_to_proto; that runs check_wire_convertible first and then lets kind_member move
 * the parts into the matching message. Genesis objects go back through object_to_proto, the same
 * path as standalone objects. The three merge functions write the fields selected by a mask tree
 * and leave the rest of the message alone, while the whole-value converters call them with the
 * full mask. Refusals come from the kind check; object and signature conversion has no error
 * result.
 */
#include "rpc/utils/to_proto.hpp"

#include <span>
#include <type_traits>
#include <utility>

#include "platform/encoding/hex.hpp"

namespace rpc::utils {

namespace proto = rpc::proto;
namespace dom = ::types;
using platform::unexpected;

namespace {

// A named vector or a borrowed range lands here as a view, while an rvalue vector picks the
// overload below, which moves it into the message. Dropping std::move at a call site therefore
// still compiles but changes the overload.
proto::Bytes bytes_of(std::span<const uint8_t> b) { return proto::Bytes(b); }
proto::Bytes bytes_of(std::vector<uint8_t>&& v) { return proto::Bytes(std::move(v)); }

// Absence is kept apart from emptiness: nullopt stays nullopt, while a present vector of zero
// bytes becomes a present, empty Bytes.
std::optional<proto::Bytes> optional_bytes(std::optional<std::vector<uint8_t>>&& v) {
  if (!v) return std::nullopt;
  return proto::Bytes(std::move(*v));
}

// Order and duplicates are kept, so the position of a coin or object in the domain list is its
// position in the message.
std::vector<proto::ObjectReference> references(const std::vector<dom::ObjectRef>& refs) {
  std::vector<proto::ObjectReference> out;
  out.reserve(refs.size());
  for (const auto& r : refs) out.push_back(object_reference_to_proto(r));
  return out;
}

// Carries the tensor's values alone; its shape is not part of the result.
std::vector<float> floats(const dom::MirnTensor& t) { return t.to_vec(); }

// One body serves both the domain and the RPC argument structs, which need only share these field
// names. Args&& is a forwarding reference and the fields are moved out, so callers must pass
// something they own: an lvalue would bind as well and be left emptied.
template <class Args>
proto::AddValidator add_validator(Args&& a) {
  proto::AddValidator m;
  m.pubkey_bytes = bytes_of(std::move(a.pubkey_bytes));
  m.network_pubkey_bytes = bytes_of(std::move(a.network_pubkey_bytes));
  m.worker_pubkey_bytes = bytes_of(std::move(a.worker_pubkey_bytes));
  m.net_address = bytes_of(std::move(a.net_address));
  m.p2p_address = bytes_of(std::move(a.p2p_address));
  m.primary_address = bytes_of(std::move(a.primary_address));
  m.proxy_address = bytes_of(std::move(a.proxy_address));
  m.proof_of_possession = bytes_of(std::move(a.proof_of_possession));
  return m;
}

// Shared by two argument structs in the same way as add_validator, and it likewise consumes them.
// Fields that are not being changed arrive as nullopt and stay unset in the message.
template <class Args>
proto::UpdateValidatorMetadata update_validator_metadata(Args&& a) {
  proto::UpdateValidatorMetadata m;
  m.next_epoch_network_address = optional_bytes(std::move(a.next_epoch_network_address));
  m.next_epoch_p2p_address = optional_bytes(std::move(a.next_epoch_p2p_address));
  m.next_epoch_primary_address = optional_bytes(std::move(a.next_epoch_primary_address));
  m.next_epoch_proxy_address = optional_bytes(std::move(a.next_epoch_proxy_address));
  m.next_epoch_protocol_pubkey = optional_bytes(std::move(a.next_epoch_protocol_pubkey));
  m.next_epoch_worker_pubkey = optional_bytes(std::move(a.next_epoch_worker_pubkey));
  m.next_epoch_network_pubkey = optional_bytes(std::move(a.next_epoch_network_pubkey));
  m.next_epoch_proof_of_possession = optional_bytes(std::move(a.next_epoch_proof_of_possession));
  return m;
}

// Covers the kinds whose message is filled with a model id alone. T chooses the one-of member: the
// return converts the message into the alternative of that type, so a wrong T would compile and
// send a different operation.
template <class T>
proto::transaction_kind::Kind with_model_id(const dom::ObjectID& id) {
  T m;
  m.model_id = id_text(id);
  return m;
}

// The counterpart of with_model_id for messages that are filled with a target id alone.
template <class T>
proto::transaction_kind::Kind with_target_id(const dom::ObjectID& id) {
  T m;
  m.target_id = id_text(id);
  return m;
}

// One arm per domain kind; the checks of check_wire_convertible have passed.
proto::transaction_kind::Kind kind_member(dom::TransactionKind&& kind) {
  using K = dom::TransactionKind;
  // The kind is visited as an rvalue so that vectors and manifests inside it can be moved rather
  // than copied; it must not be read afterwards. The lambda spells out its return type because the
  // branches return different message types, which a deduced type would not allow.
  return std::visit(
      [](auto&& v) -> proto::transaction_kind::Kind {
        using V = std::decay_t<decltype(v)>;
        // V has its reference stripped by decay_t; comparing decltype(v) directly would match no
        // branch.
        if constexpr (std::is_same_v<V, K::Genesis>) {
          proto::GenesisTransaction m;
          m.objects.reserve(v.args.objects.size());
          // Each object is written with the full mask, its payload included. That is why
          // check_wire_convertible has already refused contents too short to hold an object id.
          for (const auto& o : v.args.objects) m.objects.push_back(object_to_proto(o));
          return m;
        } else if constexpr (std::is_same_v<V, K::ConsensusCommitPrologue>) {
          return consensus_commit_prologue_to_proto(std::move(v.args));
        } else if constexpr (std::is_same_v<V, K::ChangeEpoch>) {
          proto::ChangeEpoch m;
          m.epoch = v.args.epoch;
          m.epoch_start_timestamp = timestamp_from_ms(v.args.epoch_start_timestamp_ms);
          m.protocol_version = v.args.protocol_version.value;
          m.fees = v.args.fees;
          m.epoch_randomness = bytes_of(std::move(v.args.epoch_randomness));
          return m;
        } else if constexpr (std::is_same_v<V, K::AddValidator>) {
          return add_validator_to_proto(std::move(v.args));
        } else if constexpr (std::is_same_v<V, K::RemoveValidator>) {
          proto::RemoveValidator m;
          m.pubkey_bytes = bytes_of(std::move(v.args.pubkey_bytes));
          return m;
        } else if constexpr (std::is_same_v<V, K::ReportValidator>) {
          proto::ReportValidator m;
          m.reportee = address_text(v.reportee);
          return m;
        } else if constexpr (std::is_same_v<V, K::UndoReportValidator>) {
          proto::UndoReportValidator m;
          m.reportee = address_text(v.reportee);
          return m;
        } else if constexpr (std::is_same_v<V, K::UpdateValidatorMetadata>) {
          return update_validator_metadata_to_proto(std::move(v.args));
        } else if constexpr (std::is_same_v<V, K::SetCommissionRate>) {
          proto::SetCommissionRate m;
          m.new_rate = v.new_rate;
          return m;
        } else if constexpr (std::is_same_v<V, K::TransferCoin>) {
          proto::TransferCoin m;
          m.coin = object_reference_to_proto(v.coin);
          m.amount = v.amount;
          m.recipient = address_text(v.recipient);
          return m;
        } else if constexpr (std::is_same_v<V, K::PayCoins>) {
          proto::PayCoins m;
          m.coins = references(v.coins);
          // Absent amounts leave the field at its default. The number of amounts is not compared
          // with the number of coins or recipients here.
          if (v.amounts) m.amounts = std::move(*v.amounts);
          m.recipients.reserve(v.recipients.size());
          for (const auto& r : v.recipients) m.recipients.push_back(address_text(r));
          return m;
        } else if constexpr (std::is_same_v<V, K::TransferObjects>) {
          proto::TransferObjects m;
          m.objects = references(v.objects);
          m.recipient = address_text(v.recipient);
          return m;
        } else if constexpr (std::is_same_v<V, K::AddStake>) {
          proto::AddStake m;
          m.address = address_text(v.address);
          m.coin_ref = object_reference_to_proto(v.coin_ref);
          m.amount = v.amount;
          return m;
        } else if constexpr (std::is_same_v<V, K::WithdrawStake>) {
          proto::WithdrawStake m;
          m.staked_mirn = object_reference_to_proto(v.staked_mirn);
          return m;
        } else if constexpr (std::is_same_v<V, K::CreateModel>) {
          proto::CreateModel m;
          m.stake_amount = v.args.stake_amount;
          m.commission_rate = v.args.commission_rate;
          m.architecture_version = v.args.architecture_version;
          return m;
        } else if constexpr (std::is_same_v<V, K::CommitModel>) {
          proto::CommitModel m;
          m.model_id = id_text(v.args.model_id);
          // Moves just the manifest out of the arguments; the commitments read below are separate
          // fields and remain valid.
          m.manifest = manifest_to_proto(std::move(v.args.manifest));
          m.weights_commitment = bytes_of(v.args.weights_commitment.bytes());
          m.embedding_commitment = bytes_of(v.args.embedding_commitment.bytes());
          m.decryption_key_commitment = bytes_of(v.args.decryption_key_commitment.bytes());
          return m;
        } else if constexpr (std::is_same_v<V, K::RevealModel>) {
          proto::RevealModel m;
          m.model_id = id_text(v.args.model_id);
          m.decryption_key = bytes_of(v.args.decryption_key.bytes());
          m.embedding = floats(v.args.embedding);
          return m;
        } else if constexpr (std::is_same_v<V, K::AddStakeToModel>) {
          proto::AddStakeToModel m;
          m.model_id = id_text(v.model_id);
          m.coin_ref = object_reference_to_proto(v.coin_ref);
          m.amount = v.amount;
          return m;
        } else if constexpr (std::is_same_v<V, K::SetModelCommissionRate>) {
          proto::SetModelCommissionRate m;
          m.model_id = id_text(v.model_id);
          m.new_rate = v.new_rate;
          return m;
        } else if constexpr (std::is_same_v<V, K::DeactivateModel>) {
          return with_model_id<proto::DeactivateModel>(v.model_id);
        } else if constexpr (std::is_same_v<V, K::ReportModel>) {
          return with_model_id<proto::ReportModel>(v.model_id);
        } else if constexpr (std::is_same_v<V, K::UndoReportModel>) {
          return with_model_id<proto::UndoReportModel>(v.model_id);
        } else if constexpr (std::is_same_v<V, K::SubmitData>) {
          auto& a = v.args;
          proto::SubmitData m;
          m.target_id = id_text(a.target_id);
          proto::SubmissionManifest sm;
          // The manifest has one more wrapper here than in CommitModel: it sits inside a
          // SubmissionManifest.
          sm.manifest = manifest_to_proto(std::move(a.data_manifest.manifest));
          m.data_manifest = std::move(sm);
          m.model_id = id_text(a.model_id);
          m.embedding = floats(a.embedding);
          // The wire field is a single float although the domain holds a tensor.
          // check_wire_convertible has required a size of exactly one, so at(0) finds its element;
          // without that check an empty tensor would throw here instead of returning an error.
          m.distance_score = a.distance_score.to_vec().at(0);
          m.bond_coin = object_reference_to_proto(a.bond_coin);
          // Unlike the distance score, the loss score goes out as a whole list, so its length is
          // not restricted.
          m.loss_score = floats(a.loss_score);
          return m;
        } else if constexpr (std::is_same_v<V, K::ClaimRewards>) {
          return with_target_id<proto::ClaimRewards>(v.args.target_id);
        } else if constexpr (std::is_same_v<V, K::ReportSubmission>) {
          return with_target_id<proto::ReportSubmission>(v.target_id);  // never a challenger
        } else {
          // The last branch names its type so that a newly added transaction kind stops the build
          // here instead of being sent as an UndoReportSubmission.
          static_assert(std::is_same_v<V, K::UndoReportSubmission>);
          return with_target_id<proto::UndoReportSubmission>(v.target_id);
        }
      },
      std::move(kind.value));
}

}  // namespace

std::string address_text(const dom::MirnAddress& address) { return platform::hex::encode(address.bytes()); }

// The same ObjectID has two spellings on the wire: bare hex here, for references and object
// messages, and prefixed hex in id_text, for model and target ids. The two functions are not
// interchangeable even though their parameter types match.
std::string reference_id_text(const dom::ObjectID& id) { return platform::hex::encode(id.bytes()); }

std::string id_text(const dom::ObjectID& id) { return "0x" + platform::hex::encode(id.bytes()); }

// 1,234 ms becomes 1 second and 234,000,000 nanos. Both casts fit for any input: the largest
// uint64_t divided by 1000 is far below the int64_t limit, and nanos never exceed 999,000,000.
proto::Timestamp timestamp_from_ms(uint64_t ms) {
  proto::Timestamp t;
  t.seconds = static_cast<int64_t>(ms / 1000);
  t.nanos = static_cast<int32_t>((ms % 1000) * 1'000'000);
  return t;
}

// The digest goes out as text, unlike commitments and checksums, which are sent as raw bytes.
proto::ObjectReference object_reference_to_proto(const dom::ObjectRef& ref) {
  proto::ObjectReference m;
  m.object_id = reference_id_text(ref.object_id);
  m.version = ref.version.value;
  m.digest = ref.digest.to_string();
  return m;
}

// Reads the kind without changing it, so it can run before the conversion consumes the value.
// Genesis and SubmitData are the two kinds that can be refused; any other kind passes at once.
Result<void, ToProtoError> check_wire_convertible(const dom::TransactionKind& kind) {
  if (const auto* g = kind.get_if<dom::TransactionKind::Genesis>()) {
    for (const auto& o : g->args.objects) {
      const auto n = o->data.contents.size();
      // Contents of exactly 32 bytes are accepted, an id with nothing after it; 31 bytes are
      // refused. The first short object ends the check, and a genesis without objects passes.
      if (n < dom::ObjectID::kLength) {
        return unexpected(ToProtoError{"genesis object contents of " + std::to_string(n) +
                                       " bytes cannot hold a 32-byte object id"});
      }
    }
  } else if (const auto* s = kind.get_if<dom::TransactionKind::SubmitData>()) {
    const auto n = s->args.distance_score.size();
    // Both an empty tensor and one with several values are refused, since the message has room for
    // one number.
    if (n != 1) {
      return unexpected(ToProtoError{"distance_score must hold exactly one value, not " + std::to_string(n)});
    }
  }
  return {};
}

// Built from the inside out: metadata V1, its version wrapper, manifest V1, then the outer
// version. v1 refers into the by-value parameter, so it stays valid until the function returns.
// std::get throws if the manifest ever holds an alternative other than V1.
proto::Manifest manifest_to_proto(dom::Manifest manifest) {
  auto& v1 = std::get<dom::Manifest::V1>(manifest.value).inner;
  proto::MetadataV1 meta_v1;
  meta_v1.checksum = bytes_of(v1.metadata.checksum().bytes());
  meta_v1.size = v1.metadata.size();
  proto::Metadata meta;
  // The one-of has a single alternative today; naming the variant type makes the version choice
  // explicit, and another version would have to be added to that type as well.
  meta.version = std::variant<proto::MetadataV1>(std::move(meta_v1));
  proto::ManifestV1 m_v1;
  m_v1.url = v1.url.as_str();
  m_v1.metadata = std::move(meta);
  proto::Manifest out;
  out.version = std::variant<proto::ManifestV1>(std::move(m_v1));
  return out;
}

// Both digests are sent as text, and the commit time is split by timestamp_from_ms, so its
// millisecond precision is kept.
proto::ConsensusCommitPrologue consensus_commit_prologue_to_proto(dom::ConsensusCommitPrologueV1 p) {
  proto::ConsensusCommitPrologue m;
  m.epoch = p.epoch;
  m.round = p.round;
  m.sub_dag_index = p.sub_dag_index;
  m.commit_timestamp = timestamp_from_ms(p.commit_timestamp_ms);
  m.consensus_commit_digest = p.consensus_commit_digest.to_string();
  m.additional_state_digest = p.additional_state_digest.to_string();
  return m;
}

// The two overloads differ in the argument struct alone. Each owns its parameter, which makes it
// sound for the shared template to move the fields out.
proto::AddValidator add_validator_to_proto(dom::AddValidatorArgs args) { return add_validator(std::move(args)); }
proto::AddValidator add_validator_to_proto(rpc::types::AddValidatorArgs args) { return add_validator(std::move(args)); }

proto::UpdateValidatorMetadata update_validator_metadata_to_proto(dom::UpdateValidatorMetadataArgs args) {
  return update_validator_metadata(std::move(args));
}
proto::UpdateValidatorMetadata update_validator_metadata_to_proto(rpc::types::UpdateValidatorMetadataArgs args) {
  return update_validator_metadata(std::move(args));
}

// The check must come before kind_member, which takes the kind apart and has no way to report an
// error.
Result<proto::TransactionKind, ToProtoError> transaction_kind_to_proto(dom::TransactionKind kind) {
  if (auto ok = check_wire_convertible(kind); !ok) return unexpected(std::move(ok.error()));
  proto::TransactionKind m;
  m.kind = kind_member(std::move(kind));
  return m;
}

Result<void, ToProtoError> merge(proto::Transaction& message, const dom::TransactionData& data,
                                 const FieldMaskTree& tree) {
  // The kind is converted first so that a refused kind leaves the message untouched.
  std::optional<proto::TransactionKind> kind;
  if (tree.contains("kind")) {
    // The transaction is const and the conversion consumes its argument, so it works on a clone.
    // Masks without "kind" skip both the copy and the check, and then this merge cannot fail.
    auto k = transaction_kind_to_proto(data.kind().clone());
    if (!k) return unexpected(std::move(k.error()));
    kind = std::move(*k);
  }
  // From here on nothing returns an error. The digest is taken from the domain transaction, not
  // from the message, so it is the same whichever other fields the mask selects.
  if (tree.contains("digest")) message.digest = data.digest().to_string();
  if (kind) message.kind = std::move(*kind);
  if (tree.contains("sender")) message.sender = address_text(data.sender());
  if (tree.contains("gas_payment")) message.gas_payment = references(data.as_v1().gas_payment);
  return {};
}

// On a refused kind the partly built message is dropped and the caller gets just the error.
Result<proto::Transaction, ToProtoError> transaction_to_proto(dom::TransactionData data) {
  proto::Transaction m;
  if (auto ok = merge(m, data, FieldMaskTree::all()); !ok) return unexpected(std::move(ok.error()));
  return m;
}

// Fields outside the tree keep whatever the message already held, so merging into a used message
// does not clear it. No length check happens here; check_wire_convertible does that for genesis
// objects.
void merge(proto::Object& message, const dom::Object& object, const FieldMaskTree& tree) {
  const auto& inner = object.inner();
  if (tree.contains("digest")) message.digest = inner.digest().to_string();
  if (tree.contains("object_id")) message.object_id = reference_id_text(inner.id());
  if (tree.contains("version")) message.version = inner.version().value;
  if (tree.contains("owner")) {
    proto::Owner owner;
    // Address and version are set solely for the owner kinds that have them: an address owner gets
    // an address, and a shared one gets its initial shared version, not the object's current
    // version.
    std::visit(
        [&](const auto& o) {
          using O = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<O, dom::Owner::AddressOwner>) {
            owner.kind = static_cast<int32_t>(proto::OwnerKind::Address);
            owner.address = address_text(o.address);
          } else if constexpr (std::is_same_v<O, dom::Owner::Shared>) {
            owner.kind = static_cast<int32_t>(proto::OwnerKind::Shared);
            owner.version = o.initial_shared_version.value;
          } else {
            // Any alternative not named above is written as Immutable, so a new owner kind needs
            // its own branch; the compiler will not ask for it.
            owner.kind = static_cast<int32_t>(proto::OwnerKind::Immutable);
          }
        },
        inner.owner.value);
    message.owner = std::move(owner);
  }
  if (tree.contains("previous_transaction")) message.previous_transaction = inner.previous_transaction.to_string();
  if (tree.contains("object_type")) message.object_type = inner.data.object_type.to_string();
  // The payload excludes the leading object id, which travels separately in object_id.
  if (tree.contains("contents")) message.contents = bytes_of(inner.data.payload());
}

proto::Object object_to_proto(const dom::Object& object) {
  proto::Object m;
  merge(m, object, FieldMaskTree::all());
  return m;
}

proto::SimpleSignature simple_signature_to_proto(const dom::Signature& signature) {
  proto::SimpleSignature m;
  m.scheme = 0;  // Ed25519, whatever the flag byte says
  m.signature = bytes_of(signature.signature());
  m.public_key = bytes_of(signature.public_key());
  return m;
}

// Signatures and committee members keep the order of the domain value, and the bitmap is copied
// without being interpreted. The brace conversions to uint32_t accept widening alone, so a bitmap,
// weight or threshold type that grew past 32 bits would stop the build instead of being cut off.
proto::MultisigAggregatedSignature multisig_to_proto(const dom::MultiSig& multisig) {
  proto::MultisigAggregatedSignature m;
  m.signatures.reserve(multisig.sigs().size());
  for (const auto& s : multisig.sigs()) {
    proto::MultisigMemberSignature member;
    member.scheme = 0;
    member.signature = bytes_of(s.ed25519);
    m.signatures.push_back(std::move(member));
  }
  m.bitmap = uint32_t{multisig.bitmap()};
  proto::MultisigCommittee committee;
  committee.members.reserve(multisig.multisig_pk().pk_map.size());
  // Key and weight are stored as a pair and must stay together in one member; the threshold
  // belongs to the committee, not to a member.
  for (const auto& [pk, weight] : multisig.multisig_pk().pk_map) {
    proto::MultisigMemberPublicKey key;
    key.scheme = 0;
    key.public_key = bytes_of(pk.ed25519);
    proto::MultisigMember member;
    member.public_key = std::move(key);
    member.weight = uint32_t{weight};
    committee.members.push_back(std::move(member));
  }
  committee.threshold = uint32_t{multisig.multisig_pk().threshold};
  m.committee = std::move(committee);
  return m;
}

// The scheme is worked out even when the signature member is masked out, so a mask holding just
// "scheme" still gets the right value. A signature that is neither single nor multisig would leave
// the member untouched and report scheme 0.
void merge(proto::UserSignature& message, const dom::GenericSignature& signature, const FieldMaskTree& tree) {
  int32_t scheme = 0;
  if (const auto* single = signature.signature()) {
    scheme = static_cast<int32_t>(dom::SignatureScheme::Ed25519);
    if (tree.contains("simple")) {
      // The index selects the one-of alternative by position, 0 for simple and 1 for multisig, so
      // reordering the alternatives in the message type means changing both emplace calls.
      message.signature.emplace(std::in_place_index<0>, simple_signature_to_proto(*single));
    }
  } else if (const auto* multi = signature.multisig()) {
    scheme = static_cast<int32_t>(dom::SignatureScheme::MultiSig);
    if (tree.contains("multisig")) {
      message.signature.emplace(std::in_place_index<1>, multisig_to_proto(*multi));
    }
  }
  if (tree.contains("scheme")) message.scheme = scheme;
}

proto::UserSignature user_signature_to_proto(const dom::GenericSignature& signature) {
  proto::UserSignature m;
  merge(m, signature, FieldMaskTree::all());
  return m;
}

// Gives one message per signature in input order; an empty list gives an empty result.
std::vector<proto::UserSignature> user_signatures_to_proto(const std::vector<dom::GenericSignature>& signatures) {
  std::vector<proto::UserSignature> out;
  out.reserve(signatures.size());
  for (const auto& s : signatures) out.push_back(user_signature_to_proto(s));
  return out;
}

}  // namespace rpc::utils
