// The key that precedes each field of each message on the wire. Every row sets
// one field (a present zero, an empty text, one default list element, one map
// entry, or one one-of member) in an otherwise empty message and checks the
// first bytes of the encoding.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "rpc/proto/messages/all.hpp"

namespace {

using namespace rpc::proto;

template <class M, class C, class T, class Codec>
void set_entry(M& m, const wire::Field<C, T, Codec>& f, std::string_view name, bool& found) {
  if (f.name != name) return;
  found = true;
  auto& v = m.*f.member;
  if constexpr (detail::is_optional_v<T>) v.emplace();
  else if constexpr (detail::is_vector_v<T>) v.emplace_back();
  else v.emplace();  // map: one entry with a default key and value
}

template <class M, class C, class V, class... Ms>
void set_entry(M& m, const wire::Oneof<C, V, Ms...>& o, std::string_view name, bool& found) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    auto one = [&]<size_t J>(std::integral_constant<size_t, J>) {
      if (std::get<J>(o.members).name != name) return;
      found = true;
      (m.*o.member).emplace(std::in_place_index<J>);
    };
    (one(std::integral_constant<size_t, I>{}), ...);
  }(std::index_sequence_for<Ms...>{});
}

// The encoding of an M holding only the named field, or nothing if M has no such field.
template <class M>
std::optional<std::vector<uint8_t>> encode_with(std::string_view name) {
  M m{};
  bool found = false;
  std::apply([&](const auto&... e) { (set_entry(m, e, name, found), ...); }, M::fields());
  if (!found) return std::nullopt;
  return encode(m);
}

template <class M>
std::vector<std::string> entry_names() {
  std::vector<std::string> names;
  auto add = [&](const auto& e) {
    if constexpr (detail::is_oneof<std::decay_t<decltype(e)>>::value) {
      std::apply([&](const auto&... mem) { (names.emplace_back(mem.name), ...); }, e.members);
    } else {
      names.emplace_back(e.name);
    }
  };
  std::apply([&](const auto&... e) { (add(e), ...); }, M::fields());
  return names;
}

struct KeyRow {
  std::string_view message;
  std::string_view field;
  std::vector<uint8_t> key;
  std::optional<std::vector<uint8_t>> (*encode)(std::string_view);
};

template <class M>
KeyRow R(std::string_view field, std::vector<uint8_t> key) {
  return {M::kName, field, std::move(key), &encode_with<M>};
}

const std::vector<KeyRow>& key_rows() {
  static const std::vector<KeyRow> rows = {
    R<GetObjectRequest>("object_id", {0x0a}),
    R<GetObjectRequest>("version", {0x10}),
    R<GetObjectRequest>("read_mask", {0x1a}),
    R<GetTransactionRequest>("digest", {0x0a}),
    R<GetTransactionRequest>("read_mask", {0x12}),
    R<GetCheckpointRequest>("sequence_number", {0x08}),
    R<GetCheckpointRequest>("digest", {0x12}),
    R<GetCheckpointRequest>("read_mask", {0x1a}),
    R<GetEpochRequest>("epoch", {0x08}),
    R<GetEpochRequest>("read_mask", {0x12}),
    R<GetBalanceRequest>("owner", {0x0a}),
    R<ListOwnedObjectsRequest>("owner", {0x0a}),
    R<ListOwnedObjectsRequest>("page_size", {0x10}),
    R<ListOwnedObjectsRequest>("page_token", {0x1a}),
    R<ListOwnedObjectsRequest>("read_mask", {0x22}),
    R<ListOwnedObjectsRequest>("object_type", {0x2a}),
    R<ListTargetsRequest>("status", {0x0a}),
    R<ListTargetsRequest>("epoch", {0x10}),
    R<ListTargetsRequest>("page_size", {0x18}),
    R<ListTargetsRequest>("page_token", {0x22}),
    R<ListTargetsRequest>("read_mask", {0x2a}),
    R<SubscribeCheckpointsRequest>("read_mask", {0x0a}),
    R<ExecuteTransactionRequest>("transaction", {0x0a}),
    R<ExecuteTransactionRequest>("signatures", {0x12}),
    R<ExecuteTransactionRequest>("read_mask", {0x1a}),
    R<SimulateTransactionRequest>("transaction", {0x0a}),
    R<SimulateTransactionRequest>("read_mask", {0x12}),
    R<SimulateTransactionRequest>("field_3", {0x18}),
    R<Transaction>("digest", {0x0a}),
    R<Transaction>("kind", {0x12}),
    R<Transaction>("sender", {0x1a}),
    R<Transaction>("gas_payment", {0x22}),
    R<ObjectReference>("object_id", {0x0a}),
    R<ObjectReference>("version", {0x10}),
    R<ObjectReference>("digest", {0x1a}),
    R<UserSignature>("scheme", {0x08}),
    R<UserSignature>("simple", {0x12}),
    R<UserSignature>("multisig", {0x1a}),
    R<SimpleSignature>("scheme", {0x08}),
    R<SimpleSignature>("signature", {0x12}),
    R<SimpleSignature>("public_key", {0x1a}),
    R<MultisigAggregatedSignature>("signatures", {0x0a}),
    R<MultisigAggregatedSignature>("bitmap", {0x10}),
    R<MultisigAggregatedSignature>("committee", {0x1a}),
    R<MultisigMemberSignature>("scheme", {0x08}),
    R<MultisigMemberSignature>("signature", {0x12}),
    R<MultisigCommittee>("members", {0x0a}),
    R<MultisigCommittee>("threshold", {0x10}),
    R<MultisigMember>("public_key", {0x0a}),
    R<MultisigMember>("weight", {0x10}),
    R<MultisigMemberPublicKey>("scheme", {0x08}),
    R<MultisigMemberPublicKey>("public_key", {0x12}),
    R<Manifest>("manifest_v1", {0x0a}),
    R<ManifestV1>("url", {0x0a}),
    R<ManifestV1>("metadata", {0x12}),
    R<Metadata>("metadata_v1", {0x0a}),
    R<MetadataV1>("checksum", {0x0a}),
    R<MetadataV1>("size", {0x10}),
    R<TransactionKind>("genesis_transaction", {0x0a}),
    R<TransactionKind>("consensus_commit_prologue", {0x12}),
    R<TransactionKind>("change_epoch", {0x1a}),
    R<TransactionKind>("add_validator", {0x22}),
    R<TransactionKind>("remove_validator", {0x2a}),
    R<TransactionKind>("report_validator", {0x32}),
    R<TransactionKind>("undo_report_validator", {0x3a}),
    R<TransactionKind>("update_validator_metadata", {0x42}),
    R<TransactionKind>("set_commission_rate", {0x4a}),
    R<TransactionKind>("transfer_coin", {0x52}),
    R<TransactionKind>("pay_coins", {0x5a}),
    R<TransactionKind>("transfer_objects", {0x62}),
    R<TransactionKind>("add_stake", {0x6a}),
    R<TransactionKind>("withdraw_stake", {0x72}),
    R<TransactionKind>("commit_model", {0x7a}),
    R<TransactionKind>("reveal_model", {0x82, 0x01}),
    R<TransactionKind>("add_stake_to_model", {0x9a, 0x01}),
    R<TransactionKind>("set_model_commission_rate", {0xa2, 0x01}),
    R<TransactionKind>("deactivate_model", {0xaa, 0x01}),
    R<TransactionKind>("report_model", {0xb2, 0x01}),
    R<TransactionKind>("undo_report_model", {0xba, 0x01}),
    R<TransactionKind>("submit_data", {0xc2, 0x01}),
    R<TransactionKind>("claim_rewards", {0xca, 0x01}),
    R<TransactionKind>("initiate_challenge", {0xd2, 0x01}),
    R<TransactionKind>("report_submission", {0xe2, 0x01}),
    R<TransactionKind>("undo_report_submission", {0xea, 0x01}),
    R<TransactionKind>("report_challenge", {0xf2, 0x01}),
    R<TransactionKind>("undo_report_challenge", {0xfa, 0x01}),
    R<TransactionKind>("claim_challenge_bond", {0x82, 0x02}),
    R<TransactionKind>("create_model", {0x8a, 0x02}),
    R<GenesisTransaction>("objects", {0x0a}),
    R<ConsensusCommitPrologue>("epoch", {0x08}),
    R<ConsensusCommitPrologue>("round", {0x10}),
    R<ConsensusCommitPrologue>("sub_dag_index", {0x18}),
    R<ConsensusCommitPrologue>("commit_timestamp", {0x22}),
    R<ConsensusCommitPrologue>("consensus_commit_digest", {0x2a}),
    R<ConsensusCommitPrologue>("additional_state_digest", {0x32}),
    R<ChangeEpoch>("epoch", {0x08}),
    R<ChangeEpoch>("epoch_start_timestamp", {0x12}),
    R<ChangeEpoch>("protocol_version", {0x18}),
    R<ChangeEpoch>("fees", {0x20}),
    R<ChangeEpoch>("epoch_randomness", {0x2a}),
    R<AddValidator>("pubkey_bytes", {0x0a}),
    R<AddValidator>("network_pubkey_bytes", {0x12}),
    R<AddValidator>("worker_pubkey_bytes", {0x1a}),
    R<AddValidator>("net_address", {0x22}),
    R<AddValidator>("p2p_address", {0x2a}),
    R<AddValidator>("primary_address", {0x32}),
    R<AddValidator>("proxy_address", {0x3a}),
    R<AddValidator>("proof_of_possession", {0x42}),
    R<UpdateValidatorMetadata>("next_epoch_network_address", {0x0a}),
    R<UpdateValidatorMetadata>("next_epoch_p2p_address", {0x12}),
    R<UpdateValidatorMetadata>("next_epoch_primary_address", {0x1a}),
    R<UpdateValidatorMetadata>("next_epoch_proxy_address", {0x22}),
    R<UpdateValidatorMetadata>("next_epoch_protocol_pubkey", {0x2a}),
    R<UpdateValidatorMetadata>("next_epoch_worker_pubkey", {0x32}),
    R<UpdateValidatorMetadata>("next_epoch_network_pubkey", {0x3a}),
    R<UpdateValidatorMetadata>("next_epoch_proof_of_possession", {0x42}),
    R<TransferCoin>("coin", {0x0a}),
    R<TransferCoin>("amount", {0x10}),
    R<TransferCoin>("recipient", {0x1a}),
    R<PayCoins>("coins", {0x0a}),
    R<PayCoins>("amounts", {0x12}),
    R<PayCoins>("recipients", {0x1a}),
    R<TransferObjects>("objects", {0x0a}),
    R<TransferObjects>("recipient", {0x12}),
    R<AddStake>("address", {0x0a}),
    R<AddStakeToModel>("model_id", {0x0a}),
    R<AddStake>("coin_ref", {0x12}),
    R<AddStakeToModel>("coin_ref", {0x12}),
    R<AddStake>("amount", {0x18}),
    R<AddStakeToModel>("amount", {0x18}),
    R<WithdrawStake>("staked_mirn", {0x0a}),
    R<CreateModel>("stake_amount", {0x08}),
    R<CreateModel>("commission_rate", {0x10}),
    R<CreateModel>("architecture_version", {0x18}),
    R<CommitModel>("model_id", {0x0a}),
    R<CommitModel>("manifest", {0x12}),
    R<CommitModel>("weights_commitment", {0x1a}),
    R<CommitModel>("embedding_commitment", {0x22}),
    R<CommitModel>("decryption_key_commitment", {0x2a}),
    R<RevealModel>("model_id", {0x0a}),
    R<RevealModel>("decryption_key", {0x12}),
    R<RevealModel>("embedding", {0x1a}),
    R<SetCommissionRate>("new_rate", {0x08}),
    R<SetModelCommissionRate>("model_id", {0x0a}),
    R<SetModelCommissionRate>("new_rate", {0x10}),
    R<SubmitData>("target_id", {0x0a}),
    R<SubmitData>("data_manifest", {0x1a}),
    R<SubmitData>("model_id", {0x22}),
    R<SubmitData>("embedding", {0x2a}),
    R<SubmitData>("distance_score", {0x35}),
    R<SubmitData>("bond_coin", {0x3a}),
    R<SubmitData>("loss_score", {0x42}),
    R<SubmissionManifest>("manifest", {0x0a}),
    R<InitiateChallenge>("target_id", {0x0a}),
    R<InitiateChallenge>("challenge_type", {0x12}),
    R<InitiateChallenge>("model_id", {0x1a}),
    R<InitiateChallenge>("bond_coin", {0x22}),
    R<ReportSubmission>("target_id", {0x0a}),
    R<ReportSubmission>("challenger", {0x12}),
    R<RemoveValidator>("pubkey_bytes", {0x0a}),
    R<ReportValidator>("reportee", {0x0a}),
    R<UndoReportValidator>("reportee", {0x0a}),
    R<DeactivateModel>("model_id", {0x0a}),
    R<ReportModel>("model_id", {0x0a}),
    R<UndoReportModel>("model_id", {0x0a}),
    R<ClaimRewards>("target_id", {0x0a}),
    R<UndoReportSubmission>("target_id", {0x0a}),
    R<ReportChallenge>("challenge_id", {0x0a}),
    R<UndoReportChallenge>("challenge_id", {0x0a}),
    R<ClaimChallengeBond>("challenge_id", {0x0a}),
    R<Object>("object_id", {0x0a}),
    R<Object>("version", {0x10}),
    R<Object>("digest", {0x1a}),
    R<Object>("owner", {0x22}),
    R<Object>("object_type", {0x2a}),
    R<Object>("contents", {0x32}),
    R<Object>("previous_transaction", {0x3a}),
    R<Owner>("kind", {0x08}),
    R<Owner>("address", {0x12}),
    R<Owner>("version", {0x18}),
    R<ObjectSet>("objects", {0x0a}),
    R<GetObjectResponse>("object", {0x0a}),
    R<GetBalanceResponse>("balance", {0x08}),
    R<ListOwnedObjectsResponse>("objects", {0x0a}),
    R<ListOwnedObjectsResponse>("next_page_token", {0x12}),
    R<Checkpoint>("sequence_number", {0x08}),
    R<Checkpoint>("digest", {0x12}),
    R<Checkpoint>("summary", {0x1a}),
    R<Checkpoint>("signature", {0x22}),
    R<Checkpoint>("contents", {0x2a}),
    R<Checkpoint>("transactions", {0x32}),
    R<Checkpoint>("objects", {0x3a}),
    R<CheckpointSummary>("digest", {0x0a}),
    R<CheckpointSummary>("epoch", {0x10}),
    R<CheckpointSummary>("sequence_number", {0x18}),
    R<CheckpointSummary>("total_network_transactions", {0x20}),
    R<CheckpointSummary>("content_digest", {0x2a}),
    R<CheckpointSummary>("previous_digest", {0x32}),
    R<CheckpointSummary>("epoch_rolling_transaction_fees", {0x3a}),
    R<CheckpointSummary>("timestamp", {0x42}),
    R<CheckpointSummary>("commitments", {0x4a}),
    R<CheckpointSummary>("end_of_epoch_data", {0x52}),
    R<CheckpointCommitment>("kind", {0x08}),
    R<CheckpointCommitment>("digest", {0x12}),
    R<EndOfEpochData>("next_epoch_validator_committee", {0x0a}),
    R<EndOfEpochData>("next_epoch_protocol_version", {0x20}),
    R<EndOfEpochData>("epoch_commitments", {0x2a}),
    R<ValidatorAggregatedSignature>("epoch", {0x08}),
    R<ValidatorAggregatedSignature>("signature", {0x12}),
    R<ValidatorAggregatedSignature>("bitmap", {0x1a}),
    R<CheckpointContents>("digest", {0x0a}),
    R<CheckpointContents>("version", {0x10}),
    R<CheckpointContents>("transactions", {0x1a}),
    R<CheckpointedTransactionInfo>("transaction", {0x0a}),
    R<CheckpointedTransactionInfo>("effects", {0x12}),
    R<CheckpointedTransactionInfo>("signatures", {0x1a}),
    R<ValidatorCommittee>("epoch", {0x08}),
    R<ValidatorCommittee>("members", {0x12}),
    R<ValidatorCommitteeMember>("authority_key", {0x0a}),
    R<ValidatorCommitteeMember>("weight", {0x10}),
    R<ValidatorCommitteeMember>("network_metadata", {0x1a}),
    R<ValidatorNetworkMetadata>("consensus_address", {0x0a}),
    R<ValidatorNetworkMetadata>("hostname", {0x12}),
    R<ValidatorNetworkMetadata>("protocol_key", {0x1a}),
    R<ValidatorNetworkMetadata>("network_key", {0x22}),
    R<Epoch>("epoch", {0x08}),
    R<Epoch>("committee", {0x12}),
    R<Epoch>("system_state", {0x1a}),
    R<Epoch>("first_checkpoint", {0x20}),
    R<Epoch>("last_checkpoint", {0x28}),
    R<Epoch>("start", {0x32}),
    R<Epoch>("end", {0x3a}),
    R<Epoch>("protocol_config", {0x42}),
    R<ProtocolConfig>("protocol_version", {0x08}),
    R<ProtocolConfig>("feature_flags", {0x12}),
    R<ProtocolConfig>("attributes", {0x1a}),
    R<GetServiceInfoResponse>("chain_id", {0x0a}),
    R<GetServiceInfoResponse>("chain", {0x12}),
    R<GetServiceInfoResponse>("epoch", {0x18}),
    R<GetServiceInfoResponse>("checkpoint_height", {0x20}),
    R<GetServiceInfoResponse>("timestamp", {0x2a}),
    R<GetServiceInfoResponse>("lowest_available_checkpoint", {0x30}),
    R<GetServiceInfoResponse>("lowest_available_checkpoint_objects", {0x38}),
    R<GetServiceInfoResponse>("server", {0x42}),
    R<GetCheckpointResponse>("checkpoint", {0x0a}),
    R<GetEpochResponse>("epoch", {0x0a}),
    R<SubscribeCheckpointsResponse>("cursor", {0x08}),
    R<SubscribeCheckpointsResponse>("checkpoint", {0x12}),
    R<SystemState>("epoch", {0x08}),
    R<SystemState>("epoch_start_timestamp_ms", {0x10}),
    R<SystemState>("protocol_version", {0x18}),
    R<SystemState>("parameters", {0x22}),
    R<SystemState>("validators", {0x2a}),
    R<SystemState>("validator_report_records", {0x32}),
    R<SystemState>("emission_pool", {0x3a}),
    R<SystemState>("model_registry", {0x5a}),
    R<SystemState>("target_state", {0x62}),
    R<SystemState>("submission_report_records", {0x6a}),
    R<SystemState>("safe_mode", {0x70}),
    R<SystemState>("safe_mode_accumulated_fees", {0x78}),
    R<SystemState>("safe_mode_accumulated_emissions", {0x80, 0x01}),
    R<SystemParameters>("epoch_duration_ms", {0x08}),
    R<SystemParameters>("validator_reward_allocation_bps", {0x10}),
    R<SystemParameters>("model_min_stake", {0x18}),
    R<SystemParameters>("model_architecture_version", {0x20}),
    R<SystemParameters>("model_reveal_slash_rate_bps", {0x28}),
    R<SystemParameters>("model_tally_slash_rate_bps", {0x30}),
    R<SystemParameters>("target_epoch_fee_collection", {0x38}),
    R<SystemParameters>("base_fee", {0x40}),
    R<SystemParameters>("write_object_fee", {0x48}),
    R<SystemParameters>("value_fee_bps", {0x50}),
    R<SystemParameters>("min_value_fee_bps", {0x58}),
    R<SystemParameters>("max_value_fee_bps", {0x60}),
    R<SystemParameters>("fee_adjustment_rate_bps", {0x68}),
    R<SystemParameters>("target_models_per_target", {0x70}),
    R<SystemParameters>("target_embedding_dim", {0x78}),
    R<SystemParameters>("target_initial_distance_threshold", {0x85, 0x01}),
    R<SystemParameters>("target_reward_allocation_bps", {0x88, 0x01}),
    R<SystemParameters>("target_hits_per_epoch", {0x90, 0x01}),
    R<SystemParameters>("target_hits_ema_decay_bps", {0x98, 0x01}),
    R<SystemParameters>("target_difficulty_adjustment_rate_bps", {0xa0, 0x01}),
    R<SystemParameters>("target_max_distance_threshold", {0xad, 0x01}),
    R<SystemParameters>("target_min_distance_threshold", {0xb5, 0x01}),
    R<SystemParameters>("target_initial_targets_per_epoch", {0xb8, 0x01}),
    R<SystemParameters>("target_submitter_reward_share_bps", {0xc0, 0x01}),
    R<SystemParameters>("target_model_reward_share_bps", {0xc8, 0x01}),
    R<SystemParameters>("target_claimer_incentive_bps", {0xd0, 0x01}),
    R<SystemParameters>("submission_bond_per_byte", {0xd8, 0x01}),
    R<SystemParameters>("challenger_bond_per_byte", {0xe0, 0x01}),
    R<SystemParameters>("max_submission_data_size", {0xf0, 0x01}),
    R<ValidatorSet>("total_stake", {0x08}),
    R<ValidatorSet>("validators", {0x12}),
    R<ValidatorSet>("pending_validators", {0x1a}),
    R<ValidatorSet>("pending_removals", {0x22}),
    R<ValidatorSet>("staking_pool_mappings", {0x2a}),
    R<ValidatorSet>("inactive_validators", {0x32}),
    R<ValidatorSet>("at_risk_validators", {0x3a}),
    R<Validator>("mirn_address", {0x0a}),
    R<Validator>("protocol_pubkey", {0x12}),
    R<Validator>("network_pubkey", {0x1a}),
    R<Validator>("worker_pubkey", {0x22}),
    R<Validator>("net_address", {0x2a}),
    R<Validator>("p2p_address", {0x32}),
    R<Validator>("primary_address", {0x3a}),
    R<Validator>("voting_power", {0x40}),
    R<Validator>("commission_rate", {0x48}),
    R<Validator>("next_epoch_stake", {0x50}),
    R<Validator>("next_epoch_commission_rate", {0x58}),
    R<Validator>("staking_pool", {0x62}),
    R<Validator>("next_epoch_protocol_pubkey", {0x6a}),
    R<Validator>("next_epoch_network_pubkey", {0x72}),
    R<Validator>("next_epoch_worker_pubkey", {0x7a}),
    R<Validator>("next_epoch_net_address", {0x82, 0x01}),
    R<Validator>("next_epoch_p2p_address", {0x8a, 0x01}),
    R<Validator>("next_epoch_primary_address", {0x92, 0x01}),
    R<Validator>("proxy_address", {0x9a, 0x01}),
    R<Validator>("next_epoch_proxy_address", {0xa2, 0x01}),
    R<Validator>("proof_of_possession", {0xaa, 0x01}),
    R<Validator>("next_epoch_proof_of_possession", {0xb2, 0x01}),
    R<StakingPool>("id", {0x0a}),
    R<StakingPool>("activation_epoch", {0x10}),
    R<StakingPool>("deactivation_epoch", {0x18}),
    R<StakingPool>("mirn_balance", {0x20}),
    R<StakingPool>("rewards_pool", {0x28}),
    R<StakingPool>("pool_token_balance", {0x30}),
    R<StakingPool>("exchange_rates", {0x3a}),
    R<StakingPool>("pending_stake", {0x40}),
    R<StakingPool>("pending_total_mirn_withdraw", {0x48}),
    R<StakingPool>("pending_pool_token_withdraw", {0x50}),
    R<PoolTokenExchangeRate>("mirn_amount", {0x08}),
    R<PoolTokenExchangeRate>("pool_token_amount", {0x10}),
    R<EmissionPool>("balance", {0x08}),
    R<EmissionPool>("emission_per_epoch", {0x10}),
    R<ModelRegistry>("staking_pool_mappings", {0x1a}),
    R<ModelRegistry>("total_model_stake", {0x28}),
    R<ModelRegistry>("model_report_records", {0x32}),
    R<ModelRegistry>("models", {0x3a}),
    R<Model>("owner", {0x0a}),
    R<Model>("architecture_version", {0x10}),
    R<Model>("manifest", {0x1a}),
    R<Model>("weights_commitment", {0x22}),
    R<Model>("embedding_commitment", {0x2a}),
    R<Model>("decryption_key_commitment", {0x32}),
    R<Model>("commit_epoch", {0x38}),
    R<Model>("decryption_key", {0x42}),
    R<Model>("embedding", {0x4a}),
    R<Model>("staking_pool", {0x52}),
    R<Model>("commission_rate", {0x58}),
    R<Model>("next_epoch_commission_rate", {0x60}),
    R<Model>("pending_update", {0x6a}),
    R<Model>("state", {0x72}),
    R<Model>("create_epoch", {0x78}),
    R<PendingModelUpdate>("manifest", {0x0a}),
    R<PendingModelUpdate>("weights_commitment", {0x12}),
    R<PendingModelUpdate>("embedding_commitment", {0x1a}),
    R<PendingModelUpdate>("decryption_key_commitment", {0x22}),
    R<PendingModelUpdate>("commit_epoch", {0x28}),
    R<TargetState>("distance_threshold", {0x0d}),
    R<TargetState>("targets_generated_this_epoch", {0x10}),
    R<TargetState>("hits_this_epoch", {0x18}),
    R<TargetState>("hits_ema", {0x20}),
    R<TargetState>("reward_per_target", {0x28}),
    R<ReporterSet>("reporters", {0x0a}),
    R<Target>("id", {0x0a}),
    R<Target>("embedding", {0x12}),
    R<Target>("model_ids", {0x1a}),
    R<Target>("distance_threshold", {0x25}),
    R<Target>("reward_pool", {0x28}),
    R<Target>("generation_epoch", {0x30}),
    R<Target>("status", {0x3a}),
    R<Target>("fill_epoch", {0x40}),
    R<Target>("submitter", {0x4a}),
    R<Target>("winning_model_id", {0x52}),
    R<Target>("winning_model_owner", {0x5a}),
    R<Target>("bond_amount", {0x60}),
    R<Target>("data_url", {0x6a}),
    R<ListTargetsResponse>("targets", {0x0a}),
    R<ListTargetsResponse>("next_page_token", {0x12}),
    R<ExecutedTransaction>("digest", {0x0a}),
    R<ExecutedTransaction>("transaction", {0x12}),
    R<ExecutedTransaction>("signatures", {0x1a}),
    R<ExecutedTransaction>("effects", {0x22}),
    R<ExecutedTransaction>("checkpoint", {0x28}),
    R<ExecutedTransaction>("timestamp", {0x32}),
    R<ExecutedTransaction>("balance_changes", {0x3a}),
    R<ExecutedTransaction>("objects", {0x4a}),
    R<TransactionEffects>("status", {0x0a}),
    R<TransactionEffects>("epoch", {0x10}),
    R<TransactionEffects>("fee", {0x1a}),
    R<TransactionEffects>("transaction_digest", {0x22}),
    R<TransactionEffects>("gas_object_index", {0x28}),
    R<TransactionEffects>("dependencies", {0x32}),
    R<TransactionEffects>("lamport_version", {0x38}),
    R<TransactionEffects>("changed_objects", {0x42}),
    R<TransactionEffects>("unchanged_shared_objects", {0x4a}),
    R<ExecutionStatus>("success", {0x08}),
    R<ExecutionStatus>("error", {0x12}),
    R<ExecutionError>("description", {0x0a}),
    R<ExecutionError>("kind", {0x10}),
    R<ExecutionError>("object_id", {0x1a}),
    R<ExecutionError>("other_error", {0x22}),
    R<TransactionFee>("base_fee", {0x08}),
    R<TransactionFee>("operation_fee", {0x10}),
    R<TransactionFee>("value_fee", {0x18}),
    R<TransactionFee>("total_fee", {0x20}),
    R<ChangedObject>("object_id", {0x0a}),
    R<ChangedObject>("input_state", {0x10}),
    R<ChangedObject>("input_version", {0x18}),
    R<ChangedObject>("input_digest", {0x22}),
    R<ChangedObject>("input_owner", {0x2a}),
    R<ChangedObject>("output_state", {0x30}),
    R<ChangedObject>("output_version", {0x38}),
    R<ChangedObject>("output_digest", {0x42}),
    R<ChangedObject>("output_owner", {0x4a}),
    R<ChangedObject>("id_operation", {0x50}),
    R<ChangedObject>("object_type", {0x5a}),
    R<UnchangedSharedObject>("kind", {0x08}),
    R<UnchangedSharedObject>("object_id", {0x12}),
    R<UnchangedSharedObject>("version", {0x18}),
    R<UnchangedSharedObject>("digest", {0x22}),
    R<UnchangedSharedObject>("object_type", {0x2a}),
    R<BalanceChange>("address", {0x0a}),
    R<BalanceChange>("amount", {0x12}),
    R<GetTransactionResponse>("transaction", {0x0a}),
    R<ExecuteTransactionResponse>("transaction", {0x0a}),
    R<SimulateTransactionResponse>("transaction", {0x0a}),
  };
  return rows;
}

class MessageKeys : public ::testing::TestWithParam<KeyRow> {};

TEST_P(MessageKeys, FieldStartsWithItsKey) {
  const KeyRow& row = GetParam();
  auto bytes = row.encode(row.field);
  ASSERT_TRUE(bytes.has_value()) << row.message << " has no field " << row.field;
  ASSERT_GE(bytes->size(), row.key.size() + 1);
  EXPECT_EQ(std::vector<uint8_t>(bytes->begin(), bytes->begin() + row.key.size()), row.key);
}

INSTANTIATE_TEST_SUITE_P(AllFields, MessageKeys, ::testing::ValuesIn(key_rows()),
                         [](const ::testing::TestParamInfo<KeyRow>& info) {
                           return std::string(info.param.message) + "_" + std::string(info.param.field);
                         });

// Every field of every message of the schema has a row above, and no row names a
// field twice.
TEST(MessageKeys, EveryFieldHasARow) {
  std::set<std::pair<std::string, std::string>> rows;
  for (const auto& r : key_rows()) {
    EXPECT_TRUE(rows.emplace(std::string(r.message), std::string(r.field)).second)
        << r.message << "." << r.field;
  }
  size_t fields = 0;
  AllMessages::for_each([&]<class M>() {
    if (full_name<M>().rfind("mirn.rpc.", 0) != 0) return;
    for (const auto& name : entry_names<M>()) {
      ++fields;
      EXPECT_TRUE(rows.count({std::string(M::kName), name})) << M::kName << "." << name;
    }
  });
  EXPECT_EQ(fields, rows.size());
}

}  // namespace
