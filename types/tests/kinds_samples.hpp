/*
 * Builds fixed, repeatable values for the transaction kinds, selected by serialized index, with a
 * table of names in the same order. Small helpers fill ids, digests and references with one
 * repeated byte, so a field can be recognised in encoded output. The tests that include this
 * header compare exact bytes and patch fixed offsets, so changing a sample's length or field
 * values can break them.
 */
#pragma once
// One sample of every transaction kind, for the kind and transaction-data tests.
#include <string>
#include <vector>

#include "types/kinds.hpp"

namespace types::testing_samples {

inline Bytes32 fill32(uint8_t b) {
  Bytes32 out;
  out.fill(b);
  return out;
}

// The digest is filled with b + 1, so callers step b by two to keep fills distinct: 0x60 gives id
// 0x60 and digest 0x61, and the next reference uses 0x62. The version 7 is repeated in the
// expected bytes of the kind tests.
inline ObjectRef sample_ref(uint8_t b) { return ObjectRef{ObjectID(fill32(b)), Version(7), ObjectDigest(fill32(b + 1))}; }

inline Object sample_object(uint8_t b) {
  return Object::make(ObjectData::new_with_id(ObjectID(fill32(b)), ObjectType::Coin, Version(3), {1, 0, 0, 0, 0, 0, 0, 0}),
                      Owner::immutable(), TransactionDigest(fill32(b + 1)));
}

inline Manifest sample_manifest() {
  // The URL is 21 characters long. Tests use that length to find the fields behind it, and the
  // parse result is dereferenced, so the text must stay a valid URL.
  return Manifest::v1(*Url::parse("https://example.com/w"), Metadata::v1(Checksum(fill32(0x33)), 5));
}

// A sample kind for each serialized index 0..25.
inline TransactionKind sample_kind(uint32_t index) {
  using K = TransactionKind;
  // The address and the object id get different fills so that they can be told apart in the
  // encoded bytes.
  const MirnAddress addr(fill32(0x11));
  const ObjectID id(fill32(0x22));
  // These values are exact in binary floating point, and their number must match the shape {3}
  // given to make.
  const float emb[] = {0.5f, -1.0f, 2.0f};
  switch (index) {
    case 0: return {K::Genesis{GenesisTransaction{{sample_object(0x40), sample_object(0x50)}}}};
    case 1:
      return {K::ConsensusCommitPrologue{ConsensusCommitPrologueV1{1, 2, 3, 4, ConsensusCommitDigest(fill32(5)),
                                                                   AdditionalConsensusStateDigest(fill32(6))}}};
    case 2: return {K::ChangeEpoch{ChangeEpoch{9, 1000, ProtocolVersion{4}, 77, {1, 2, 3}}}};
    case 3: return {K::AddValidator{AddValidatorArgs{{1}, {2, 2}, {3}, {4}, {5}, {6}, {7}, {}}}};
    case 4: return {K::RemoveValidator{RemoveValidatorArgs{{9, 9, 9}}}};
    case 5: return {K::ReportValidator{addr}};
    case 6: return {K::UndoReportValidator{addr}};
    case 7: {
      UpdateValidatorMetadataArgs a;
      // Covers three states of an optional field: set with data, set but empty (tag 01, length
      // 00), and, for the fields not assigned here, absent (tag 00).
      a.next_epoch_p2p_address = ByteString{1, 2};
      a.next_epoch_proof_of_possession = ByteString{};
      return {K::UpdateValidatorMetadata{a}};
    }
    case 8: return {K::SetCommissionRate{500}};
    // The amount is present here and absent in the AddStake sample, so both forms of an optional
    // integer are encoded.
    case 9: return {K::TransferCoin{sample_ref(0x60), 1000, addr}};
    case 10: return {K::PayCoins{{sample_ref(0x60), sample_ref(0x62)}, std::vector<uint64_t>{1, 2}, {addr, addr}}};
    case 11: return {K::TransferObjects{{sample_ref(0x64)}, addr}};
    case 12: return {K::AddStake{addr, sample_ref(0x66), std::nullopt}};
    case 13: return {K::WithdrawStake{sample_ref(0x68)}};
    case 14: return {K::CreateModel{CreateModelArgs{1000000000, 250, 1}}};
    case 15:
      return {K::CommitModel{CommitModelArgs{id, sample_manifest(), ModelWeightsCommitment(fill32(0xa1)),
                                             EmbeddingCommitment(fill32(0xa2)), DecryptionKeyCommitment(fill32(0xa3))}}};
    case 16: return {K::RevealModel{RevealModelArgs{id, DecryptionKey(fill32(0xa4)), *MirnTensor::make(emb, {3})}}};
    case 17: return {K::AddStakeToModel{id, sample_ref(0x6a), 5}};
    case 18: return {K::SetModelCommissionRate{id, 300}};
    case 19: return {K::DeactivateModel{id}};
    case 20: return {K::ReportModel{id}};
    case 21: return {K::UndoReportModel{id}};
    case 22:
      return {K::SubmitData{SubmitDataArgs{ObjectID(fill32(0x23)), SubmissionManifest{sample_manifest()}, id,
                                           *MirnTensor::make(emb, {3}), MirnTensor::scalar(0.25f), MirnTensor{},
                                           sample_ref(0x6c)}}};
    case 23: return {K::ClaimRewards{ClaimRewardsArgs{ObjectID(fill32(0x23))}}};
    case 24: return {K::ReportSubmission{ObjectID(fill32(0x23))}};
    // The default branch serves index 25 and also any larger index, so a caller that passes 26
    // gets this sample and no failure.
    default: return {K::UndoReportSubmission{ObjectID(fill32(0x23))}};
  }
}

inline const std::vector<std::string>& kind_names() {
  // Position is the serialized index, so the order must match the switch in sample_kind. The names
  // also become test name suffixes, which googletest requires to be unique and made of letters,
  // digits or underscores.
  static const std::vector<std::string> names{
      "Genesis",         "ConsensusCommitPrologue", "ChangeEpoch",     "AddValidator",    "RemoveValidator",
      "ReportValidator", "UndoReportValidator",     "UpdateValidatorMetadata",            "SetCommissionRate",
      "TransferCoin",    "PayCoins",                "TransferObjects", "AddStake",        "WithdrawStake",
      "CreateModel",     "CommitModel",             "RevealModel",     "AddStakeToModel", "SetModelCommissionRate",
      "DeactivateModel", "ReportModel",             "UndoReportModel", "SubmitData",      "ClaimRewards",
      "ReportSubmission", "UndoReportSubmission"};
  return names;
}

}  // namespace types::testing_samples
