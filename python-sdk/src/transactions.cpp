/*
 * Turns the arguments of the signing calls into transaction kinds, has the client sign and execute
 * them, and hands back the effects or a Python error. Where an operation has a check, it parses
 * and hashes synchronously and returns a tuple led by the signer, whose parts become the
 * parameters of the body coroutine. The body reads from the network what the caller could not
 * supply, such as a coin or an object's current reference, then builds the kind. Both stages
 * report failure as a returned Err, so a failed step ends the operation before submission. The
 * submit helpers at the top are the shared last step, and their refetch argument must match what
 * the body fetched.
 */
#include "python-sdk/src/transactions.hpp"

#include <fmt/format.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "platform/core/bcs.hpp"
#include "platform/core/dict.hpp"
#include "platform/encoding/base58.hpp"
#include "python-sdk/src/address.hpp"
#include "sdk/auto_fetch.hpp"
#include "sdk/crypto_utils.hpp"

namespace pysdk {

using platform::unexpected;

namespace {

// No Base58 text longer than this decodes to 32 bytes; decoding is quadratic
// in the length, so a longer text is refused before it is decoded.
constexpr std::size_t kMaxBase58Of32 = 44;

// What a body fetched itself, for the submission road to fetch again before a retry: after a
// lock conflict the coin chosen first or an object's reference read first may be stale.
constexpr sdk::Refetch kChosenCoin{.coin = true};
// Pairs with bodies that turn ids into references through auto_fetch_object_ref; a body that chose
// a coin passes kChosenCoin instead.
constexpr sdk::Refetch kNamedObjects{.objects = true};
// No flag is set, so a retry sends the same inputs; the overloads without a refetch parameter pass
// this.
constexpr sdk::Refetch kAsGiven{};

// The manifests the module makes itself state under 4 GiB, as the sizes a caller passes to
// model_manifest and score do; a manifest read from the ledger may state any 64-bit size.
platform::Result<std::uint32_t, Err> manifest_size(std::size_t size, std::string_view what) {
  // The limit itself is accepted: 4294967295 bytes pass and 4294967296 are refused. Without this
  // test the cast below would wrap, and 4294967296 would be stated as 0.
  if (size > std::numeric_limits<std::uint32_t>::max()) {
    return unexpected(to_py_val_err(fmt::format("{} is {} bytes long; a manifest holds at most {} bytes", what, size,
                                                std::numeric_limits<std::uint32_t>::max())));
  }
  return static_cast<std::uint32_t>(size);
}

// BLAKE2b-256 of the tensor's BCS bytes.
platform::Result<types::EmbeddingCommitment, Err> embedding_commitment(const types::MirnTensor& tensor) {
  // Serialization can fail, and that is reported through to_py_err rather than as a ValueError,
  // since the caller's values have already been accepted as a tensor.
  auto bytes = platform::bcs::to_bytes(tensor);
  if (!bytes) return unexpected(to_py_err(bytes.error().to_string()));
  return types::EmbeddingCommitment(sdk::crypto_utils::commitment(*bytes));
}

// The whole line on file descriptor 2 (not sys.stderr), retrying partial
// writes and interrupted calls; another failure drops the rest of the line.
void write_to_stderr(std::string_view line) {
  // Each pass writes what is left: if 60 bytes of a 100-byte line go out, the view shrinks to the
  // last 40 and the loop runs again. An empty line makes no system call.
  while (!line.empty()) {
    const ssize_t n = ::write(2, line.data(), line.size());
    if (n < 0) {
      // An interrupted call wrote nothing, so the same bytes are tried again with the view
      // unchanged.
      if (errno == EINTR) continue;
      // The caller is not told, so a closed or broken descriptor 2 costs the diagnostic line but
      // does not stop the submission.
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

// The id parser's error is already text and is passed on unchanged, without the prefix that
// parse_url adds.
platform::Result<types::ObjectID, Err> parse_object_id(std::string_view text) {
  auto id = types::ObjectID::from_str(text);
  if (!id) return unexpected(to_py_val_err(id.error()));
  return *id;
}

// The AddressOp template in the header calls this name; the parsing is the same as in the checks
// below that call parse_address directly, so the error text agrees.
platform::Result<types::MirnAddress, Err> parse_address_arg(std::string_view text) { return parse_address(text); }

platform::Result<types::Url, Err> parse_url(std::string_view text) {
  auto url = types::Url::parse(text);
  if (!url) return unexpected(to_py_val_err(fmt::format("Invalid URL: {}", url.error().to_string())));
  return std::move(*url);
}

// The tests run from cheap to costly, and their order decides the message. Fifty characters that
// include a '0', which is not in the alphabet, are reported as invalid Base58; fifty valid
// characters are reported as the wrong length. The field name appears in both messages, but the
// text itself does not, which matters because callers pass a decryption key here.
platform::Result<types::Bytes32, Err> parse_base58_32(std::string_view text, std::string_view field) {
  const auto invalid = [&] {
    return unexpected(to_py_val_err(fmt::format("Invalid base58 for {}: Invalid value was given to the function", field)));
  };
  const auto wrong_length = [&] { return unexpected(to_py_val_err(fmt::format("{} must be exactly 32 bytes", field))); };
  const bool in_alphabet = std::all_of(text.begin(), text.end(), [](char c) {
    return platform::base58::kAlphabet.find(c) != std::string_view::npos;
  });
  if (!in_alphabet) return invalid();
  if (text.size() > kMaxBase58Of32) return wrong_length();
  auto bytes = platform::base58::decode(text);
  if (!bytes) return invalid();
  if (bytes->size() != 32) {
    // The decoded bytes may be most of a mistyped key, so they are wiped before the error leaves.
    // sodium_memzero is used because a plain memset on a buffer about to be freed may be optimized
    // away.
    sodium_memzero(bytes->data(), bytes->size());
    return wrong_length();
  }
  types::Bytes32 out{};
  // The size was just shown to be 32, so the copy fills the array exactly.
  std::copy(bytes->begin(), bytes->end(), out.begin());
  // Clears the decoder's heap buffer once the array holds the value; the caller is responsible for
  // the array it receives.
  sodium_memzero(bytes->data(), bytes->size());
  return out;
}

platform::Result<types::MirnTensor, Err> parse_embedding_vec(const std::vector<float>& values) {
  // Tested here so that the message speaks of the embedding; SubmitData::check builds its loss
  // tensor without this helper and therefore without this rule.
  if (values.empty()) return unexpected(to_py_val_err(std::string("Embedding cannot be empty")));
  // The shape is one dimension taken from the length, so three values give a tensor of shape [3]
  // and the two cannot disagree.
  auto tensor = types::MirnTensor::make(values, {std::uint64_t{values.size()}});
  if (!tensor) return unexpected(to_py_val_err(tensor.error().to_string()));
  return std::move(*tensor);
}

// As a coroutine it keeps its own copies of client, signer and kind for the whole wait, retries
// included. The label is only a view, so its characters must outlive the caller's statement; the
// string literals passed in this code do.
Task<types::TransactionEffects> submit_effects(sdk::MirnClient client, Key signer, types::TransactionKind kind,
                                               std::string_view label, sdk::Refetch refetch) {
  const types::MirnAddress sender = signer.address();
  // Makes an owned string for the client call, and gives it a name so that no temporary is built
  // inside the co_await.
  std::string text(label);
  auto effects = co_await client.sign_and_execute_with_retry(signer, sender, std::move(kind), std::move(text), refetch);
  if (!effects) co_return unexpected(to_py_err(effects.error()));
  co_return std::move(*effects);
}

// Adds one step to submit_effects: the typed effects become a dict value wrapped in a Namespace
// for Python. An error from below is already an Err, so it is moved on and not converted a second
// time.
Task<Namespace> submit(sdk::MirnClient client, Key signer, types::TransactionKind kind, std::string_view label,
                       sdk::Refetch refetch) {
  auto effects = co_await submit_effects(std::move(client), std::move(signer), std::move(kind), label, refetch);
  if (!effects) co_return unexpected(std::move(effects.error()));
  co_return Namespace{platform::dict::to_value(*effects)};
}

// An ordinary function, not a coroutine: it moves its arguments straight into the five-argument
// overload and returns that task, so no reference to its own parameters outlives the call.
Task<types::TransactionEffects> submit_effects(sdk::MirnClient client, Key signer, types::TransactionKind kind,
                                               std::string_view label) {
  return submit_effects(std::move(client), std::move(signer), std::move(kind), label, kAsGiven);
}

Task<Namespace> submit(sdk::MirnClient client, Key signer, types::TransactionKind kind, std::string_view label) {
  return submit(std::move(client), std::move(signer), std::move(kind), label, kAsGiven);
}

// ---- coin, stake and validator transactions

Checked<types::MirnAddress, std::uint64_t> TransferCoin::check(Key signer, std::string recipient, double amount) {
  // The recipient is parsed before the amount, so a call with both wrong reports the address.
  auto to = parse_address(recipient);
  if (!to) return unexpected(std::move(to.error()));
  auto krellons = krellons_to_send(amount, "amount");
  if (!krellons) return unexpected(std::move(krellons.error()));
  // The signer goes first because Checked puts Key at the head of the tuple; the rest follow in
  // the order of the body's parameters after client and signer.
  return std::tuple{std::move(signer), *to, *krellons};
}

// Bodies name every argument of a co_await call: gcc 12 may destroy a
// temporary built inside a co_await expression twice. (Labels are string
// views of literals: nothing to destroy.)
Task<Namespace> TransferCoin::body(sdk::MirnClient client, Key signer, types::MirnAddress recipient,
                                   std::uint64_t krellons) {
  const types::MirnAddress sender = signer.address();
  // The client is passed without a move because submit still needs it below. The sender is derived
  // from the key, so the coin looked up and the signature belong to the same address.
  auto coin = co_await sdk::auto_fetch_coin(client, sender);
  if (!coin) co_return unexpected(to_py_err(coin.error()));
  types::TransactionKind kind{types::TransactionKind::TransferCoin{*coin, krellons, recipient}};
  // Passing kChosenCoin matters: the coin's reference was read before submission, and a retry
  // after a lock conflict could otherwise repeat a stale one.
  co_return co_await submit(std::move(client), std::move(signer), std::move(kind), "TransferCoin", kChosenCoin);
}

// One bad id refuses the whole call, and the first bad one in list order is reported. An empty
// list is not refused here.
Checked<types::MirnAddress, std::vector<types::ObjectID>> TransferObjects::check(
    Key signer, std::string recipient, std::vector<std::string> object_ids) {
  auto to = parse_address(recipient);
  if (!to) return unexpected(std::move(to.error()));
  std::vector<types::ObjectID> ids;
  ids.reserve(object_ids.size());
  for (const auto& text : object_ids) {
    auto id = parse_object_id(text);
    if (!id) return unexpected(std::move(id.error()));
    ids.push_back(*id);
  }
  return std::tuple{std::move(signer), *to, std::move(ids)};
}

Task<Namespace> TransferObjects::body(sdk::MirnClient client, Key signer, types::MirnAddress recipient,
                                      std::vector<types::ObjectID> ids) {
  std::vector<types::ObjectRef> refs;
  refs.reserve(ids.size());
  // The references are read one after another and kept in the order of the ids. The first failure
  // returns, so a partial list is never submitted.
  for (const auto& id : ids) {
    auto ref = co_await sdk::auto_fetch_object_ref(client, id);
    if (!ref) co_return unexpected(to_py_err(ref.error()));
    refs.push_back(*ref);
  }
  types::TransactionKind kind{types::TransactionKind::TransferObjects{std::move(refs), recipient}};
  co_return co_await submit(std::move(client), std::move(signer), std::move(kind), "TransferObjects", kNamedObjects);
}

// All recipients are parsed before any amount is converted, so a bad last address is reported
// ahead of a bad first amount. The two vectors may leave here with different lengths.
Checked<std::vector<types::MirnAddress>, std::vector<std::uint64_t>> PayCoins::check(
    Key signer, std::vector<std::string> recipients, std::vector<double> amounts) {
  std::vector<types::MirnAddress> to;
  to.reserve(recipients.size());
  for (const auto& text : recipients) {
    auto address = parse_address(text);
    if (!address) return unexpected(std::move(address.error()));
    to.push_back(*address);
  }
  std::vector<std::uint64_t> krellons;
  krellons.reserve(amounts.size());
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    // Names the element for the error: the third amount, at i = 2, is called "amounts[2]".
    const std::string item = fmt::format("amounts[{}]", i);
    auto k = krellons_to_send(amounts[i], "amounts", item);
    if (!k) return unexpected(std::move(k.error()));
    krellons.push_back(*k);
  }
  return std::tuple{std::move(signer), std::move(to), std::move(krellons)};
}

Task<Namespace> PayCoins::body(sdk::MirnClient client, Key signer, std::vector<types::MirnAddress> recipients,
                               std::vector<std::uint64_t> krellons) {
  const types::MirnAddress sender = signer.address();
  auto coin = co_await sdk::auto_fetch_coin(client, sender);
  if (!coin) co_return unexpected(to_py_err(coin.error()));
  // The kind takes a list of coins, here the single chosen one, then the amounts and then the
  // recipients, which is the reverse of the last two parameters.
  types::TransactionKind kind{
      types::TransactionKind::PayCoins{{*coin}, std::move(krellons), std::move(recipients)}};
  co_return co_await submit(std::move(client), std::move(signer), std::move(kind), "PayCoins", kChosenCoin);
}

Checked<types::MirnAddress, std::optional<std::uint64_t>> AddStake::check(Key signer, std::string validator,
                                                                          std::optional<double> amount) {
  auto address = parse_address(validator);
  if (!address) return unexpected(std::move(address.error()));
  // Stays empty when no amount was given. Do not replace that with 0: the body passes the empty
  // value on, and it means the whole coin.
  std::optional<std::uint64_t> krellons;
  if (amount) {
    auto k = krellons_to_send(*amount, "amount");
    if (!k) return unexpected(std::move(k.error()));
    krellons = *k;
  }
  return std::tuple{std::move(signer), *address, krellons};
}

Task<Namespace> AddStake::body(sdk::MirnClient client, Key signer, types::MirnAddress validator,
                               std::optional<std::uint64_t> krellons) {
  const types::MirnAddress sender = signer.address();
  auto coin = co_await sdk::auto_fetch_coin(client, sender);
  if (!coin) co_return unexpected(to_py_err(coin.error()));
  types::TransactionKind kind{types::TransactionKind::AddStake{validator, *coin, krellons}};
  co_return co_await submit(std::move(client), std::move(signer), std::move(kind), "AddStake", kChosenCoin);
}

Checked<types::ObjectID> WithdrawStake::check(Key signer, std::string staked_mirn_id) {
  auto id = parse_object_id(staked_mirn_id);
  if (!id) return unexpected(std::move(id.error()));
  return std::tuple{std::move(signer), *id};
}

// The caller knows only the id, but the kind needs a full object reference, so the current one is
// read here and read again on a retry.
Task<Namespace> WithdrawStake::body(sdk::MirnClient client, Key signer, types::ObjectID staked) {
  auto ref = co_await sdk::auto_fetch_object_ref(client, staked);
  if (!ref) co_return unexpected(to_py_err(ref.error()));
  types::TransactionKind kind{types::TransactionKind::WithdrawStake{*ref}};
  co_return co_await submit(std::move(client), std::move(signer), std::move(kind), "WithdrawStake", kNamedObjects);
}

// There is no check: the converted byte strings arrive as given and no length is tested here. All
// eight share one type, so swapping two of them would still compile; keep the order in step with
// AddValidatorArgs.
Task<Namespace> AddValidator::body(sdk::MirnClient client, Key signer, B pubkey, B network_pubkey, B worker_pubkey,
                                   B proof_of_possession, B net_address, B p2p_address, B primary_address,
                                   B proxy_address) {
  types::TransactionKind kind{types::TransactionKind::AddValidator{types::AddValidatorArgs{
      std::move(pubkey), std::move(network_pubkey), std::move(worker_pubkey), std::move(proof_of_possession),
      std::move(net_address), std::move(p2p_address), std::move(primary_address), std::move(proxy_address)}}};
  co_return co_await submit(std::move(client), std::move(signer), std::move(kind), "AddValidator");
}

Task<Namespace> RemoveValidator::body(sdk::MirnClient client, Key signer, types::ByteString pubkey) {
  types::TransactionKind kind{
      types::TransactionKind::RemoveValidator{types::RemoveValidatorArgs{std::move(pubkey)}}};
  co_return co_await submit(std::move(client), std::move(signer), std::move(kind), "RemoveValidator");
}

// The addresses come first and the keys after, unlike AddValidator. An argument that was not given
// stays an empty optional in the kind, distinct from an empty byte string.
Task<Namespace> UpdateValidatorMetadata::body(sdk::MirnClient client, Key signer, B network_address, B p2p_address,
                                              B primary_address, B proxy_address, B protocol_pubkey,
                                              B worker_pubkey, B network_pubkey, B proof_of_possession) {
  types::TransactionKind kind{types::TransactionKind::UpdateValidatorMetadata{types::UpdateValidatorMetadataArgs{
      std::move(network_address), std::move(p2p_address), std::move(primary_address), std::move(proxy_address),
      std::move(protocol_pubkey), std::move(worker_pubkey), std::move(network_pubkey),
      std::move(proof_of_possession)}}};
  co_return co_await submit(std::move(client), std::move(signer), std::move(kind), "UpdateValidatorMetadata");
}

// The rate goes into the kind unchanged, with no range test on this side.
Task<Namespace> SetValidatorCommissionRate::body(sdk::MirnClient client, Key signer, std::uint64_t new_rate) {
  types::TransactionKind kind{types::TransactionKind::SetCommissionRate{new_rate}};
  co_return co_await submit(std::move(client), std::move(signer), std::move(kind), "SetCommissionRate");
}

// ---- model transactions

Checked<std::uint64_t, std::optional<std::uint64_t>> CreateModel::check(Key signer, std::uint64_t commission_rate,
                                                                        std::optional<double> stake_amount) {
  // A stake that was not given is left empty here because its default lives on the ledger, and a
  // check does no input or output.
  std::optional<std::uint64_t> stake;
  if (stake_amount) {
    auto k = krellons_to_send(*stake_amount, "stake_amount");
    if (!k) return unexpected(std::move(k.error()));
    stake = *k;
  }
  return std::tuple{std::move(signer), commission_rate, stake};
}

Task<std::string> CreateModel::body(sdk::MirnClient client, Key signer, std::uint64_t commission_rate,
                                    std::optional<std::uint64_t> stake) {
  auto architecture = co_await client.get_architecture_version();
  if (!architecture) co_return unexpected(to_py_err(architecture.error()));
  // Tests for presence, not for zero, so an explicit stake is never replaced by the minimum and
  // saves the second read.
  if (!stake) {
    auto state = co_await client.get_latest_system_state();
    if (!state) co_return unexpected(to_py_err(state.error()));
    stake = state->as_v1().parameters.model_min_stake;
  }
  types::TransactionKind kind{
      types::TransactionKind::CreateModel{types::CreateModelArgs{*stake, commission_rate, *architecture}}};
  // Uses submit_effects rather than submit because the typed effects are needed below for the
  // transaction digest.
  auto effects = co_await submit_effects(std::move(client), std::move(signer), std::move(kind), "CreateModel");
  if (!effects) co_return unexpected(std::move(effects.error()));
  // The id is computed, not looked up in the effects: it derives from the digest and creation
  // number 0, so it is right only while the model is the first object the transaction creates.
  co_return types::ObjectID::derive_id(effects->transaction_digest(), 0).to_string();
}

Checked<types::CommitModelArgs> CommitModel::check(Key signer, std::string model_id, std::string weights_url,
                                                   std::span<const std::uint8_t> encrypted_weights,
                                                   std::string decryption_key, std::vector<float> embedding) {
  // Errors surface in the order model id, URL, embedding, key, size. The weights are hashed before
  // the URL is parsed, so a bad URL is reported only after the full hash has been paid for.
  auto id = parse_object_id(model_id);
  if (!id) return unexpected(std::move(id.error()));
  // The checksum and the weights commitment are the same 32 bytes.
  const auto checksum = sdk::crypto_utils::commitment(encrypted_weights);
  auto url = parse_url(weights_url);
  if (!url) return unexpected(std::move(url.error()));
  auto tensor = parse_embedding_vec(embedding);
  if (!tensor) return unexpected(std::move(tensor.error()));
  auto embedding_commit = embedding_commitment(*tensor);
  if (!embedding_commit) return unexpected(std::move(embedding_commit.error()));
  auto key = parse_base58_32(decryption_key, "decryption-key");
  // Comes before the error test so that this function's copy of the key text is wiped whether or
  // not it parsed.
  sodium_memzero(decryption_key.data(), decryption_key.size());
  if (!key) return unexpected(std::move(key.error()));
  // Commits to the 32 decoded bytes, not to the Base58 text the caller typed.
  const types::DecryptionKeyCommitment key_commit(sdk::crypto_utils::commitment(*key));
  // Only the commitment is needed from here on, so the raw key is cleared before the size test,
  // which may return early.
  sodium_memzero(key->data(), key->size());
  auto size = manifest_size(encrypted_weights.size(), "encrypted_weights");
  if (!size) return unexpected(std::move(size.error()));
  types::CommitModelArgs args{
      *id,
      types::Manifest::v1(std::move(*url), types::Metadata::v1(types::Checksum(checksum), *size)),
      types::ModelWeightsCommitment(checksum),
      *embedding_commit,
      key_commit,
  };
  return std::tuple{std::move(signer), std::move(args)};
}

Task<Namespace> CommitModel::body(sdk::MirnClient client, Key signer, types::CommitModelArgs args) {
  types::TransactionKind kind{types::TransactionKind::CommitModel{std::move(args)}};
  co_return co_await submit(std::move(client), std::move(signer), std::move(kind), "CommitModel");
}

// The key is parsed before the embedding, the opposite of CommitModel::check, so the same two bad
// arguments give a different first error.
Checked<types::RevealModelArgs> RevealModel::check(Key signer, std::string model_id, std::string decryption_key,
                                                   std::vector<float> embedding) {
  auto id = parse_object_id(model_id);
  if (!id) return unexpected(std::move(id.error()));
  auto key = parse_base58_32(decryption_key, "decryption-key");
  sodium_memzero(decryption_key.data(), decryption_key.size());
  if (!key) return unexpected(std::move(key.error()));
  auto tensor = parse_embedding_vec(embedding);
  if (!tensor) return unexpected(std::move(tensor.error()));
  // Here the key and the tensor themselves go into the arguments, where CommitModel sends only
  // their hashes; submitting this discloses them.
  types::RevealModelArgs args{*id, types::DecryptionKey(*key), std::move(*tensor)};
  return std::tuple{std::move(signer), std::move(args)};
}

Task<Namespace> RevealModel::body(sdk::MirnClient client, Key signer, types::RevealModelArgs args) {
  types::TransactionKind kind{types::TransactionKind::RevealModel{std::move(args)}};
  co_return co_await submit(std::move(client), std::move(signer), std::move(kind), "RevealModel");
}

Checked<types::ObjectID, std::optional<std::uint64_t>> AddStakeToModel::check(Key signer, std::string model_id,
                                                                              std::optional<double> amount) {
  // The amount is converted before the model id is parsed, unlike AddStake, so with both wrong the
  // amount is reported.
  std::optional<std::uint64_t> krellons;
  if (amount) {
    auto k = krellons_to_send(*amount, "amount");
    if (!k) return unexpected(std::move(k.error()));
    krellons = *k;
  }
  auto id = parse_object_id(model_id);
  if (!id) return unexpected(std::move(id.error()));
  return std::tuple{std::move(signer), *id, krellons};
}

Task<Namespace> AddStakeToModel::body(sdk::MirnClient client, Key signer, types::ObjectID model_id,
                                      std::optional<std::uint64_t> krellons) {
  const types::MirnAddress sender = signer.address();
  auto coin = co_await sdk::auto_fetch_coin(client, sender);
  if (!coin) co_return unexpected(to_py_err(coin.error()));
  // An empty amount is passed through as it is, and no default is filled in here.
  types::TransactionKind kind{types::TransactionKind::AddStakeToModel{model_id, *coin, krellons}};
  co_return co_await submit(std::move(client), std::move(signer), std::move(kind), "AddStakeToModel", kChosenCoin);
}

Checked<types::ObjectID, std::uint64_t> SetModelCommissionRate::check(Key signer, std::string model_id,
                                                                      std::uint64_t new_rate) {
  auto id = parse_object_id(model_id);
  if (!id) return unexpected(std::move(id.error()));
  return std::tuple{std::move(signer), *id, new_rate};
}

Task<Namespace> SetModelCommissionRate::body(sdk::MirnClient client, Key signer, types::ObjectID model_id,
                                             std::uint64_t new_rate) {
  types::TransactionKind kind{types::TransactionKind::SetModelCommissionRate{model_id, new_rate}};
  co_return co_await submit(std::move(client), std::move(signer), std::move(kind), "SetModelCommissionRate");
}

// ---- data submissions

Checked<SubmissionDraft> SubmitData::check(Key signer, std::string target_id, std::span<const std::uint8_t> data,
                                           std::string data_url, std::string model_id, std::vector<float> embedding,
                                           float distance_score, std::vector<float> loss_score) {
  auto target = parse_object_id(target_id);
  if (!target) return unexpected(std::move(target.error()));
  auto model = parse_object_id(model_id);
  if (!model) return unexpected(std::move(model.error()));
  // Hashed now because data is a view of the caller's bytes object that is valid only during the
  // call; the draft carries the checksum and the size, not the bytes.
  const types::Checksum checksum(sdk::crypto_utils::commitment(data));
  auto url = parse_url(data_url);
  if (!url) return unexpected(std::move(url.error()));
  auto tensor = parse_embedding_vec(embedding);
  if (!tensor) return unexpected(std::move(tensor.error()));
  // An empty list is not refused by a test of its own here; whatever MirnTensor::make rejects
  // becomes a ValueError with its text.
  auto losses = types::MirnTensor::make(loss_score, {std::uint64_t{loss_score.size()}});
  if (!losses) return unexpected(to_py_val_err(losses.error().to_string()));
  auto size = manifest_size(data.size(), "data");
  if (!size) return unexpected(std::move(size.error()));
  // Everything but the bond, which needs a network read and is therefore left to the body.
  SubmissionDraft draft{
      *target,
      types::SubmissionManifest{types::Manifest::v1(std::move(*url), types::Metadata::v1(checksum, *size))},
      *model,
      std::move(*tensor),
      distance_score,
      std::move(*losses),
  };
  return std::tuple{std::move(signer), std::move(draft)};
}

// The newline is part of the result, so write_to_stderr can send it as it stands. A coin at
// version 7 is shown as "v7".
std::string bond_coin_line(const types::ObjectRef& bond) {
  return fmt::format("[mirn-sdk] SubmitData: bond_coin=({}, v{}, {})\n", bond.object_id.to_string(),
                     bond.version.value, bond.digest.to_string());
}

Task<Namespace> SubmitData::body(sdk::MirnClient client, Key signer, SubmissionDraft draft) {
  const types::MirnAddress sender = signer.address();
  // Named, not a braced temporary: gcc 12 destroys one built inside a co_await twice.
  const sdk::ExcludedIds nothing;
  // With nothing excluded, all of the sender's coins are candidates. The result carries more than
  // a reference, hence the uses of bond->ref below.
  auto bond = co_await client.select_coin_excluding(sender, nothing);
  if (!bond) co_return unexpected(to_py_err(bond.error()));
  // Written before the submission, so the line appears even when signing or execution then fails.
  write_to_stderr(bond_coin_line(bond->ref));
  // The distance score stays a plain float until here, where it is wrapped as a scalar tensor, the
  // form the kind takes.
  types::TransactionKind kind{types::TransactionKind::SubmitData{types::SubmitDataArgs{
      draft.target_id,
      std::move(draft.data_manifest),
      draft.model_id,
      std::move(draft.embedding),
      types::MirnTensor::scalar(draft.distance_score),
      std::move(draft.loss_score),
      bond->ref,
  }}};
  // No refetch is named although a coin was chosen: each attempt uses the same bond, so the line
  // already written stays true.
  co_return co_await submit(std::move(client), std::move(signer), std::move(kind), "SubmitData");
}

}  // namespace pysdk
