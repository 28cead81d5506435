#pragma once
// Domain values into the full node's wire messages: transactions with every kind, object
// references, objects, signatures and manifests, each id, address and digest in its wire text:
//   address text        64 lowercase hex digits, no prefix  (senders, recipients, owners, reportees)
//   reference id text   the same for the object id of a reference or an object message
//   id text             "0x" and 64 lowercase hex digits    (model and target ids)
//   digest text         Base58
// Keys, signatures, commitments and checksums travel as their raw bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/result.hpp"
#include "rpc/proto/messages/object.hpp"
#include "rpc/proto/messages/transaction.hpp"
#include "rpc/types/types.hpp"
#include "rpc/utils/field_mask.hpp"
#include "types/crypto.hpp"
#include "types/kinds.hpp"
#include "types/manifest.hpp"
#include "types/object.hpp"
#include "types/transaction.hpp"

namespace rpc::utils {

using platform::Result;

// Why a domain value cannot be written to the wire: a genesis object whose contents cannot hold
// an id, or a distance score that is not a single value. Only transaction data decoded from
// caller-supplied bytes can hold such values.
using ToProtoError = platform::TextError;

std::string address_text(const ::types::MirnAddress& address);
std::string reference_id_text(const ::types::ObjectID& id);
std::string id_text(const ::types::ObjectID& id);
// seconds = ms / 1000, nanos = (ms % 1000) * 1,000,000.
rpc::proto::Timestamp timestamp_from_ms(uint64_t ms);

rpc::proto::ObjectReference object_reference_to_proto(const ::types::ObjectRef& ref);

// The checks of `transaction_kind_to_proto`, alone.
Result<void, ToProtoError> check_wire_convertible(const ::types::TransactionKind& kind);

rpc::proto::Manifest manifest_to_proto(::types::Manifest manifest);
rpc::proto::ConsensusCommitPrologue consensus_commit_prologue_to_proto(::types::ConsensusCommitPrologueV1 prologue);
rpc::proto::AddValidator add_validator_to_proto(::types::AddValidatorArgs args);
rpc::proto::AddValidator add_validator_to_proto(rpc::types::AddValidatorArgs args);
rpc::proto::UpdateValidatorMetadata update_validator_metadata_to_proto(::types::UpdateValidatorMetadataArgs args);
rpc::proto::UpdateValidatorMetadata update_validator_metadata_to_proto(rpc::types::UpdateValidatorMetadataArgs args);

// The one-of member of the kind (CreateModel goes to member 33, not to its BCS index).
Result<rpc::proto::TransactionKind, ToProtoError> transaction_kind_to_proto(::types::TransactionKind kind);

// Writes "digest", "kind", "sender", "gas_payment", each only when the tree contains its path.
// Nothing is written when the kind cannot be converted.
Result<void, ToProtoError> merge(rpc::proto::Transaction& message, const ::types::TransactionData& data,
                                 const FieldMaskTree& tree);
// All four members.
Result<rpc::proto::Transaction, ToProtoError> transaction_to_proto(::types::TransactionData data);

// Writes "digest", "object_id", "version", "owner", "previous_transaction", "object_type",
// "contents" (the payload after the id) when the tree contains them.
void merge(rpc::proto::Object& message, const ::types::Object& object, const FieldMaskTree& tree);
rpc::proto::Object object_to_proto(const ::types::Object& object);

rpc::proto::SimpleSignature simple_signature_to_proto(const ::types::Signature& signature);
rpc::proto::MultisigAggregatedSignature multisig_to_proto(const ::types::MultiSig& multisig);
// The signature member ("simple" or "multisig"), then "scheme" (0 single, 2 multi-signature).
void merge(rpc::proto::UserSignature& message, const ::types::GenericSignature& signature, const FieldMaskTree& tree);
rpc::proto::UserSignature user_signature_to_proto(const ::types::GenericSignature& signature);
std::vector<rpc::proto::UserSignature> user_signatures_to_proto(const std::vector<::types::GenericSignature>& signatures);

}  // namespace rpc::utils
