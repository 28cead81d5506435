#pragma once
// The signing operations of "MirnClient". Every one takes the same road:
//
//     async def transfer_coin(self, signer, recipient, amount):
//         key = signer.copy()                       # at the call; wiped when done
//         recipient = parse_address(recipient)      # ValueError at the call
//         krellons = to_krellons(amount)            # ValueError at the call when
//                                                   # negative, NaN, infinite or
//                                                   # past 2**64 krellons
//         ... then, on the runtime:
//         sender = key.address()
//         coin = await auto_fetch_coin(client, sender)        # RuntimeError, nothing sent
//         kind = TransferCoin(coin, krellons, recipient)
//         effects = await client.sign_and_execute_with_retry(key, sender, kind, "TransferCoin",
//                                                            refetch=COIN)  # a retry chooses again
//         return effects                                       # attribute object with V1
//
// A signing operation is a row, a description with its converters (Signer
// first), a check that parses what the call parses, and a body that fetches
// its inputs and builds its kind; `submit` does the rest. The check runs the
// call-time steps in the order the method documents, so the first bad
// argument is the one reported; it hashes what the kind commits to, under the
// interpreter lock, before the awaitable exists.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "python-sdk/src/operation.hpp"
#include "types/base.hpp"
#include "types/kinds.hpp"

namespace pysdk {

using Key = sdk::keypair::Keypair;
template <class... T>
using Checked = platform::Result<std::tuple<Key, T...>, Err>;

// ---- converters of the model and data transactions

// A bytes object (or a subclass; bytearray and memoryview refused), viewed in
// place. The view lives only while the call runs: a check may hash and
// measure it, and never hands it to a body.
struct BytesView {
  using type = std::span<const std::uint8_t>;
  static std::optional<type> from(PyObject* o) { return extract_bytes(o); }
};
// A number as the nearest 32-bit float.
struct F32 {
  using type = float;
  static std::optional<type> from(PyObject* o) { return extract_f32(o); }
};
// A sequence of numbers (a str refused), each the nearest 32-bit float.
struct F32Vec {
  using type = std::vector<float>;
  static std::optional<type> from(PyObject* o) { return extract_f32_vec(o); }
};

// ---- the call-time parsers (interpreter lock held, no input or output)

// ValueError with the id parser's text ("ObjectID hex literal must start with 0x").
platform::Result<types::ObjectID, Err> parse_object_id(std::string_view text);
// An absolute URL: ValueError "Invalid URL: {reason}".
platform::Result<types::Url, Err> parse_url(std::string_view text);
// Base58 (Bitcoin alphabet) of exactly 32 bytes: ValueError "Invalid base58
// for {field}: Invalid value was given to the function", then "{field} must
// be exactly 32 bytes" (the empty text included).
platform::Result<types::Bytes32, Err> parse_base58_32(std::string_view text, std::string_view field);
// The tensor of shape [n]: ValueError "Embedding cannot be empty" for n = 0.
platform::Result<types::MirnTensor, Err> parse_embedding_vec(const std::vector<float>& values);

// Submits `kind` signed by `signer` with the label; a failure is
// RuntimeError with the client library's text. `refetch` names the inputs
// the body fetched itself (the coin it chose, the objects named by id),
// which a retry fetches again.
Task<types::TransactionEffects> submit_effects(sdk::MirnClient client, Key signer, types::TransactionKind kind,
                                               std::string_view label, sdk::Refetch refetch);
// The same, resolving to the effects form.
Task<Namespace> submit(sdk::MirnClient client, Key signer, types::TransactionKind kind, std::string_view label,
                       sdk::Refetch refetch);
// The kind as given on every attempt. (Overloads, not default arguments:
// those would build a temporary inside the caller's co_await.)
Task<types::TransactionEffects> submit_effects(sdk::MirnClient client, Key signer, types::TransactionKind kind,
                                               std::string_view label);
Task<Namespace> submit(sdk::MirnClient client, Key signer, types::TransactionKind kind, std::string_view label);

// ---- coin, stake and validator transactions

// transfer_coin($self, signer, recipient, amount)
struct TransferCoin {
  static constexpr std::string_view name = "transfer_coin";
  using Params = std::tuple<Signer, Str, F64>;
  using Handles = FacadeHandles;
  static Checked<types::MirnAddress, std::uint64_t> check(Key signer, std::string recipient, double amount);
  static Task<Namespace> body(sdk::MirnClient client, Key signer, types::MirnAddress recipient,
                              std::uint64_t krellons);
};

// transfer_objects($self, signer, recipient, object_ids)
struct TransferObjects {
  static constexpr std::string_view name = "transfer_objects";
  using Params = std::tuple<Signer, Str, StrVec>;
  using Handles = FacadeHandles;
  static Checked<types::MirnAddress, std::vector<types::ObjectID>> check(Key signer, std::string recipient,
                                                                         std::vector<std::string> object_ids);
  static Task<Namespace> body(sdk::MirnClient client, Key signer, types::MirnAddress recipient,
                              std::vector<types::ObjectID> ids);
};

// pay_coins($self, signer, recipients, amounts): the lengths are not compared.
struct PayCoins {
  static constexpr std::string_view name = "pay_coins";
  using Params = std::tuple<Signer, StrVec, F64Vec>;
  using Handles = FacadeHandles;
  static Checked<std::vector<types::MirnAddress>, std::vector<std::uint64_t>> check(
      Key signer, std::vector<std::string> recipients, std::vector<double> amounts);
  static Task<Namespace> body(sdk::MirnClient client, Key signer, std::vector<types::MirnAddress> recipients,
                              std::vector<std::uint64_t> krellons);
};

// add_stake($self, signer, validator, amount=None): no amount stakes the whole coin.
struct AddStake {
  static constexpr std::string_view name = "add_stake";
  using Params = std::tuple<Signer, Str, Opt<F64>>;
  using Handles = FacadeHandles;
  static Checked<types::MirnAddress, std::optional<std::uint64_t>> check(Key signer, std::string validator,
                                                                         std::optional<double> amount);
  static Task<Namespace> body(sdk::MirnClient client, Key signer, types::MirnAddress validator,
                              std::optional<std::uint64_t> krellons);
};

// withdraw_stake($self, signer, staked_mirn_id)
struct WithdrawStake {
  static constexpr std::string_view name = "withdraw_stake";
  using Params = std::tuple<Signer, Str>;
  using Handles = FacadeHandles;
  static Checked<types::ObjectID> check(Key signer, std::string staked_mirn_id);
  static Task<Namespace> body(sdk::MirnClient client, Key signer, types::ObjectID staked);
};

// add_validator($self, signer, pubkey_bytes, network_pubkey_bytes, worker_pubkey_bytes,
// proof_of_possession, net_address, p2p_address, primary_address, proxy_address)
struct AddValidator {
  static constexpr std::string_view name = "add_validator";
  using Params = std::tuple<Signer, ByteVec, ByteVec, ByteVec, ByteVec, ByteVec, ByteVec, ByteVec, ByteVec>;
  using Handles = FacadeHandles;
  using B = types::ByteString;
  static Task<Namespace> body(sdk::MirnClient client, Key signer, B pubkey, B network_pubkey, B worker_pubkey,
                              B proof_of_possession, B net_address, B p2p_address, B primary_address,
                              B proxy_address);
};

// remove_validator($self, signer, pubkey_bytes)
struct RemoveValidator {
  static constexpr std::string_view name = "remove_validator";
  using Params = std::tuple<Signer, ByteVec>;
  using Handles = FacadeHandles;
  static Task<Namespace> body(sdk::MirnClient client, Key signer, types::ByteString pubkey);
};

// update_validator_metadata($self, signer, next_epoch_network_address=None, ... eight in all)
struct UpdateValidatorMetadata {
  static constexpr std::string_view name = "update_validator_metadata";
  using O = Opt<ByteVec>;
  using Params = std::tuple<Signer, O, O, O, O, O, O, O, O>;
  using Handles = FacadeHandles;
  using B = std::optional<types::ByteString>;
  static Task<Namespace> body(sdk::MirnClient client, Key signer, B network_address, B p2p_address,
                              B primary_address, B proxy_address, B protocol_pubkey, B worker_pubkey,
                              B network_pubkey, B proof_of_possession);
};

// set_validator_commission_rate($self, signer, new_rate): labelled after its kind.
struct SetValidatorCommissionRate {
  static constexpr std::string_view name = "set_validator_commission_rate";
  using Params = std::tuple<Signer, U64>;
  using Handles = FacadeHandles;
  static Task<Namespace> body(sdk::MirnClient client, Key signer, std::uint64_t new_rate);
};

// ---- the operations that take one parsed argument, build one kind from it
// and fetch nothing: Def gives the name, the label and the kind.

template <class Def>
struct AddressOp {
  static constexpr std::string_view name = Def::name;
  using Params = std::tuple<Signer, Str>;
  using Handles = FacadeHandles;
  static Checked<types::MirnAddress> check(Key signer, std::string text);
  static Task<Namespace> body(sdk::MirnClient client, Key signer, types::MirnAddress address) {
    types::TransactionKind kind = Def::kind(address);
    co_return co_await submit(std::move(client), std::move(signer), std::move(kind), Def::label);
  }
};

template <class Def>
struct IdOp {
  static constexpr std::string_view name = Def::name;
  using Params = std::tuple<Signer, Str>;
  using Handles = FacadeHandles;
  static Checked<types::ObjectID> check(Key signer, std::string text) {
    auto id = parse_object_id(text);
    if (!id) return platform::unexpected(std::move(id.error()));
    return std::tuple{std::move(signer), *id};
  }
  static Task<Namespace> body(sdk::MirnClient client, Key signer, types::ObjectID id) {
    types::TransactionKind kind = Def::kind(id);
    co_return co_await submit(std::move(client), std::move(signer), std::move(kind), Def::label);
  }
};

// ValueError "Unable to parse AccountAddress (must be hex string of length 32)".
platform::Result<types::MirnAddress, Err> parse_address_arg(std::string_view text);

template <class Def>
Checked<types::MirnAddress> AddressOp<Def>::check(Key signer, std::string text) {
  auto address = parse_address_arg(text);
  if (!address) return platform::unexpected(std::move(address.error()));
  return std::tuple{std::move(signer), *address};
}

namespace defs {
using K = types::TransactionKind;
struct ReportValidator {
  static constexpr std::string_view name = "report_validator", label = "ReportValidator";
  static K kind(types::MirnAddress a) { return {K::ReportValidator{a}}; }
};
struct UndoReportValidator {
  static constexpr std::string_view name = "undo_report_validator", label = "UndoReportValidator";
  static K kind(types::MirnAddress a) { return {K::UndoReportValidator{a}}; }
};
struct DeactivateModel {
  static constexpr std::string_view name = "deactivate_model", label = "DeactivateModel";
  static K kind(types::ObjectID id) { return {K::DeactivateModel{id}}; }
};
struct ReportModel {
  static constexpr std::string_view name = "report_model", label = "ReportModel";
  static K kind(types::ObjectID id) { return {K::ReportModel{id}}; }
};
struct UndoReportModel {
  static constexpr std::string_view name = "undo_report_model", label = "UndoReportModel";
  static K kind(types::ObjectID id) { return {K::UndoReportModel{id}}; }
};
struct ClaimRewards {
  static constexpr std::string_view name = "claim_rewards", label = "ClaimRewards";
  static K kind(types::ObjectID id) { return {K::ClaimRewards{types::ClaimRewardsArgs{id}}}; }
};
struct ReportSubmission {
  static constexpr std::string_view name = "report_submission", label = "ReportSubmission";
  static K kind(types::ObjectID id) { return {K::ReportSubmission{id}}; }
};
struct UndoReportSubmission {
  static constexpr std::string_view name = "undo_report_submission", label = "UndoReportSubmission";
  static K kind(types::ObjectID id) { return {K::UndoReportSubmission{id}}; }
};
}  // namespace defs

// report_validator($self, signer, reportee) and undo_report_validator($self, signer, reportee)
using ReportValidator = AddressOp<defs::ReportValidator>;
using UndoReportValidator = AddressOp<defs::UndoReportValidator>;
// deactivate_model, report_model, undo_report_model($self, signer, model_id)
using DeactivateModel = IdOp<defs::DeactivateModel>;
using ReportModel = IdOp<defs::ReportModel>;
using UndoReportModel = IdOp<defs::UndoReportModel>;
// claim_rewards, report_submission, undo_report_submission($self, signer, target_id)
using ClaimRewards = IdOp<defs::ClaimRewards>;
using ReportSubmission = IdOp<defs::ReportSubmission>;
using UndoReportSubmission = IdOp<defs::UndoReportSubmission>;

// ---- model transactions

// create_model($self, signer, commission_rate, stake_amount=None): resolves to
// the new model's id, "0x" and 64 hex digits (creation number 0 of the
// transaction). Reads the architecture version always, and the system state's
// minimum stake only when no stake was given (a stake of 0.0 is given).
struct CreateModel {
  static constexpr std::string_view name = "create_model";
  using Params = std::tuple<Signer, U64, Opt<F64>>;
  using Handles = FacadeHandles;
  static Checked<std::uint64_t, std::optional<std::uint64_t>> check(Key signer, std::uint64_t commission_rate,
                                                                    std::optional<double> stake_amount);
  static Task<std::string> body(sdk::MirnClient client, Key signer, std::uint64_t commission_rate,
                                std::optional<std::uint64_t> stake);
};

// commit_model($self, signer, model_id, weights_url, encrypted_weights, decryption_key, embedding):
// the weights, the key and the embedding stay here; only their commitments and
// the manifest are sent.
struct CommitModel {
  static constexpr std::string_view name = "commit_model";
  using Params = std::tuple<Signer, Str, Str, BytesView, Str, F32Vec>;
  using Handles = FacadeHandles;
  static Checked<types::CommitModelArgs> check(Key signer, std::string model_id, std::string weights_url,
                                               std::span<const std::uint8_t> encrypted_weights,
                                               std::string decryption_key, std::vector<float> embedding);
  static Task<Namespace> body(sdk::MirnClient client, Key signer, types::CommitModelArgs args);
};

// reveal_model($self, signer, model_id, decryption_key, embedding)
struct RevealModel {
  static constexpr std::string_view name = "reveal_model";
  using Params = std::tuple<Signer, Str, Str, F32Vec>;
  using Handles = FacadeHandles;
  static Checked<types::RevealModelArgs> check(Key signer, std::string model_id, std::string decryption_key,
                                               std::vector<float> embedding);
  static Task<Namespace> body(sdk::MirnClient client, Key signer, types::RevealModelArgs args);
};

// add_stake_to_model($self, signer, model_id, amount=None)
struct AddStakeToModel {
  static constexpr std::string_view name = "add_stake_to_model";
  using Params = std::tuple<Signer, Str, Opt<F64>>;
  using Handles = FacadeHandles;
  static Checked<types::ObjectID, std::optional<std::uint64_t>> check(Key signer, std::string model_id,
                                                                      std::optional<double> amount);
  static Task<Namespace> body(sdk::MirnClient client, Key signer, types::ObjectID model_id,
                              std::optional<std::uint64_t> krellons);
};

// set_model_commission_rate($self, signer, model_id, new_rate)
struct SetModelCommissionRate {
  static constexpr std::string_view name = "set_model_commission_rate";
  using Params = std::tuple<Signer, Str, U64>;
  using Handles = FacadeHandles;
  static Checked<types::ObjectID, std::uint64_t> check(Key signer, std::string model_id, std::uint64_t new_rate);
  static Task<Namespace> body(sdk::MirnClient client, Key signer, types::ObjectID model_id, std::uint64_t new_rate);
};

// ---- data submissions

// What submit_data prepares at the call: the kind without its bond coin.
struct SubmissionDraft {
  types::ObjectID target_id;
  types::SubmissionManifest data_manifest;
  types::ObjectID model_id;
  types::MirnTensor embedding;
  float distance_score = 0;
  types::MirnTensor loss_score;
};

// submit_data($self, signer, target_id, data, data_url, model_id, embedding, distance_score, loss_score):
// the bond is the sender's largest coin; its choice is written to file
// descriptor 2 as one line before anything is signed.
struct SubmitData {
  static constexpr std::string_view name = "submit_data";
  using Params = std::tuple<Signer, Str, BytesView, Str, Str, F32Vec, F32, F32Vec>;
  using Handles = FacadeHandles;
  static Checked<SubmissionDraft> check(Key signer, std::string target_id, std::span<const std::uint8_t> data,
                                        std::string data_url, std::string model_id, std::vector<float> embedding,
                                        float distance_score, std::vector<float> loss_score);
  static Task<Namespace> body(sdk::MirnClient client, Key signer, SubmissionDraft draft);
};

// "[mirn-sdk] SubmitData: bond_coin=(0x<64 hex>, v<version>, <digest in Base58>)\n"
std::string bond_coin_line(const types::ObjectRef& bond);

}  // namespace pysdk
