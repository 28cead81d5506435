/*
 * Builds, at compile time, the method tables of the two Python classes and the parsed signature of
 * the client's constructor. Each row's docstring is the single source: method() hands it to
 * parse_signature, stores the result beside the text and checks it against the row's calling
 * convention, so a row that contradicts itself stops the build. A signature is therefore changed
 * by editing its docstring, not a second parameter list. The tables are constants with no run-time
 * setup, so there is no initialization order to respect when reading them.
 */
#pragma once
// The Python-visible callables of mirn_sdk, one row each, in table order.
// Everything the interpreter shows of a method (name, calling convention,
// `__text_signature__`, `__doc__`) and everything the binder knows of its
// parameters comes from these rows. This header needs no Python headers, so
// the fixture tool can read it too.
#include <array>
#include <string_view>

#include "python-sdk/src/signature.hpp"

namespace pysdk {

// The four values combine two independent choices: whether the callable takes an instance, and
// whether it takes arguments. The CPython flags appear only in comments because this header does
// without Python's headers. A row's value must agree with the signature text in its docstring;
// method() compares the two.
enum class Conv {
  // For instance methods with at least one parameter, even when all of them are optional:
  // get_epoch can be called with nothing, yet needs this convention to receive epoch when it is
  // given.
  Fast,          // METH_FASTCALL | METH_KEYWORDS
  // CPython itself rejects any argument to such a method, so a parameter written in the docstring
  // could never be passed.
  NoArgs,        // METH_NOARGS
  // A static method gets no instance, so its signature text starts directly with the first
  // parameter, as in "commitment(data)".
  StaticFast,    // METH_STATIC | METH_FASTCALL | METH_KEYWORDS
  // Keypair.generate is the one row that uses this: it needs neither an existing keypair nor any
  // input.
  StaticNoArgs,  // METH_STATIC | METH_NOARGS
};

// method() relies on this to decide whether "$self" must appear. A new static convention has to be
// added here as well, or its rows would be checked as instance methods.
constexpr bool is_static(Conv c) { return c == Conv::StaticFast || c == Conv::StaticNoArgs; }
// Covers the instance and the static form alike, since the ban on parameters is the same for both.
// A new convention without arguments belongs in this test too, or its rows would skip that check.
constexpr bool is_noargs(Conv c) { return c == Conv::NoArgs || c == Conv::StaticNoArgs; }

// One table row. The text members only point at characters they do not own; the rows below pass
// string literals, which live as long as the program, so a row can be copied freely. Text built at
// run time would not have that guarantee. The field order matters, because method() fills the
// struct by position.
struct MethodSpec {
  std::string_view cls;
  // A zero-terminated C string, the form CPython's method tables take. It must also be the word
  // that opens doc: CPython looks for this name followed by "(" there before it splits off a text
  // signature.
  const char* name;
  Conv conv;
  // CPython cuts this at the separator: the part in parentheses becomes `__text_signature__` and
  // the rest `__doc__`. For "commitment(data)\n--\n\nCompute..." that gives "(data)" and
  // "Compute...". If the separator is damaged, CPython shows the whole string as documentation and
  // reports no signature.
  const char* doc;  // text signature, "\n--\n\n", body
  // Parsed from doc, so it cannot drift from what help() shows. Its count leaves "$self" out:
  // get_epoch counts 1, and get_server_version counts 0 although its text names "$self".
  Signature sig;
};

namespace detail {
// Deliberately not constexpr. Calling it during constant evaluation is an error, so a bad row
// fails to compile and the compiler's report points at the call with its message. The body never
// runs. Marking it constexpr would let both checks in method() pass silently.
inline void bad_method_row(const char*) {}
}  // namespace detail

// consteval forces each call to be evaluated by the compiler, so no row can escape the checks by
// being built at run time. Its arguments must therefore be constants too.
consteval MethodSpec method(std::string_view cls, const char* name, Conv conv, const char* doc) {
  // Parsing comes first because both checks below read the parsed signature. The name goes in with
  // the text, which begins with that same name.
  MethodSpec m{cls, name, conv, doc, parse_signature(name, doc)};
  // The two flags must differ, so equality is the error. An instance method has "$self" and is not
  // static (true against false, accepted). A static row that mentions "$self" gives true and true,
  // and an instance row that lacks it gives false and false; both are refused.
  if (m.sig.has_self == is_static(conv)) detail::bad_method_row("$self iff an instance method");
  // Catches a parameter added to a docstring while the convention stays argument-free:
  // "get_epoch($self, epoch=None)" under NoArgs has a count of 1 and is refused. The check runs
  // one way only, so a Fast row without parameters would still compile.
  if (is_noargs(conv) && m.sig.count != 0) detail::bad_method_row("no-argument row with params");
  return m;
}

// The array's length is deduced, so adding a row needs no count. Adjacent literals are joined with
// nothing between them, so a signature split over lines carries its own space, as in "
// embedding)". For the ledger operations, names, order and defaults here must stay in step with
// the Params tuples in ledger_operations.hpp: list_targets lists status, claimable, epoch, limit
// and read_mask, matching Opt<Str>, Or<Bool, false>, Opt<U64>, Opt<U32> and Opt<Str>, and
// timeout=120.0 matches Or<F64, 120.0>.
inline constexpr std::array kClientMethods = {
    method("MirnClient", "encrypt_weights", Conv::StaticFast,
           "encrypt_weights(data, key=None)\n--\n\n"
           "Encrypt model weights with AES-256-CTR (zero IV).\n"
           "Returns (encrypted_bytes, key_base58).\n"
           "Key can be raw 32 bytes or a Base58 string."),
    method("MirnClient", "decrypt_weights", Conv::StaticFast,
           "decrypt_weights(data, key)\n--\n\n"
           "Decrypt model weights with AES-256-CTR (zero IV).\n"
           "Key can be raw 32 bytes or a Base58 string."),
    method("MirnClient", "commitment", Conv::StaticFast,
           "commitment(data)\n--\n\n"
           "Compute the Blake2b-256 hash of data. Returns a Base58 string."),
    method("MirnClient", "to_krellons", Conv::StaticFast,
           "to_krellons(mirn)\n--\n\n"
           "Convert MIRN to krellons (the smallest on-chain unit)."),
    method("MirnClient", "to_mirn", Conv::StaticFast,
           "to_mirn(krellons)\n--\n\n"
           "Convert krellons to MIRN."),
    method("MirnClient", "model_manifest", Conv::StaticFast,
           "model_manifest(url, encrypted_weights=None, checksum=None, size=None, "
           "decryption_key=None)\n--\n\n"
           "Build a ModelManifest for use with ``score()``.\n"
           "\n"
           "Two forms:\n"
           "- ``model_manifest(url=..., encrypted_weights=..., decryption_key=...)``\n"
           "- ``model_manifest(url=..., checksum=..., size=..., decryption_key=...)``"),
    // Asynchronous operations: each returns an asyncio Future (operation.hpp).
    method("MirnClient", "get_chain_identifier", Conv::NoArgs,
           "get_chain_identifier($self)\n--\n\n"
           "Get the human-readable chain name (e.g. \"testnet\", \"localnet\")."),
    method("MirnClient", "get_server_version", Conv::NoArgs,
           "get_server_version($self)\n--\n\n"
           "Get the server version string."),
    method("MirnClient", "get_balance", Conv::Fast,
           "get_balance($self, address)\n--\n\n"
           "Get the balance (in MIRN) for the given address."),
    method("MirnClient", "get_object", Conv::Fast,
           "get_object($self, object_id)\n--\n\n"
           "Get an object by its hex ID. Returns a Python object with attribute access."),
    method("MirnClient", "get_protocol_version", Conv::NoArgs,
           "get_protocol_version($self)\n--\n\n"
           "Get the current protocol version."),
    method("MirnClient", "get_architecture_version", Conv::NoArgs,
           "get_architecture_version($self)\n--\n\n"
           "Get the current model architecture version from the network."),
    method("MirnClient", "get_epoch", Conv::Fast,
           "get_epoch($self, epoch=None)\n--\n\n"
           "Get epoch info as a Python object. Pass None (or omit) for latest epoch."),
    method("MirnClient", "get_latest_system_state", Conv::NoArgs,
           "get_latest_system_state($self)\n--\n\n"
           "Get the latest system state as a Python object.\n"
           "\n"
           "The system state is a versioned record; it is returned without its\n"
           "version wrapper, so callers read fields such as ``state.epoch`` directly."),
    method("MirnClient", "execute_transaction", Conv::Fast,
           "execute_transaction($self, tx_bytes)\n--\n\n"
           "Execute a signed transaction (BCS bytes). Returns effects as a Python object."),
    method("MirnClient", "get_transaction", Conv::Fast,
           "get_transaction($self, digest)\n--\n\n"
           "Get a transaction by its digest string. Returns effects as a Python object."),
    method("MirnClient", "simulate_transaction", Conv::Fast,
           "simulate_transaction($self, tx_data_bytes)\n--\n\n"
           "Simulate a transaction (unsigned BCS TransactionData bytes)."),
    method("MirnClient", "get_latest_checkpoint", Conv::NoArgs,
           "get_latest_checkpoint($self)\n--\n\n"
           "Get the latest checkpoint summary as a Python object."),
    method("MirnClient", "get_checkpoint_summary", Conv::Fast,
           "get_checkpoint_summary($self, sequence_number)\n--\n\n"
           "Get a checkpoint summary by sequence number."),
    method("MirnClient", "get_object_with_version", Conv::Fast,
           "get_object_with_version($self, object_id, version)\n--\n\n"
           "Get an object by its hex ID and version."),
    method("MirnClient", "list_owned_objects", Conv::Fast,
           "list_owned_objects($self, owner, object_type=None, limit=None)\n--\n\n"
           "List objects owned by an address."),
    method("MirnClient", "list_targets", Conv::Fast,
           "list_targets($self, status=None, claimable=False, epoch=None, limit=None, read_mask=None)\n--\n\n"
           "List targets with optional filtering.\n"
           "Defaults to status=\"open\". Pass claimable=True to show claimable targets."),
    method("MirnClient", "get_embedding_dim", Conv::NoArgs,
           "get_embedding_dim($self)\n--\n\n"
           "Get the target embedding dimension from the current system parameters."),
    method("MirnClient", "get_model_min_stake", Conv::NoArgs,
           "get_model_min_stake($self)\n--\n\n"
           "Get the minimum model stake (in krellons) from the current system parameters."),
    method("MirnClient", "get_active_models", Conv::NoArgs,
           "get_active_models($self)\n--\n\n"
           "Get all active (revealed) models with decoded embeddings.\n"
           "\n"
           "Returns a list of objects, each with:\n"
           "- ``model_id``, ``owner``: hex strings\n"
           "- ``embedding``: list of floats (decoded from on-chain MirnTensor)\n"
           "- ``stake``: float in MIRN (not krellons)\n"
           "- ``commission_rate``, ``next_epoch_commission_rate``: basis points\n"
           "- ``commit_epoch``: epoch when the model was committed\n"
           "- ``has_pending_update``: whether a weight update is in flight\n"
           "\n"
           "Only models that have been revealed (have an embedding) are included."),
    method("MirnClient", "get_model_manifests", Conv::Fast,
           "get_model_manifests($self, model_ids_or_target)\n--\n\n"
           "Look up revealed model manifests from the system state model registry."),
    method("MirnClient", "check_api_version", Conv::NoArgs,
           "check_api_version($self)\n--\n\n"
           "Check if the client API version matches the server version."),
    method("MirnClient", "get_targets", Conv::Fast,
           "get_targets($self, status=None, claimable=False, epoch=None, limit=None)\n--\n\n"
           "List targets as typed Target objects.\n"
           "Defaults to status=\"open\". Pass claimable=True to show claimable targets."),
    method("MirnClient", "wait_for_next_epoch", Conv::Fast,
           "wait_for_next_epoch($self, timeout=120.0)\n--\n\n"
           "Poll until the epoch changes. Returns the new epoch number."),
    method("MirnClient", "get_next_epoch_timestamp", Conv::NoArgs,
           "get_next_epoch_timestamp($self)\n--\n\n"
           "Get the estimated UNIX timestamp (ms) when the next epoch starts.\n"
           "\n"
           "Computed as: epoch_start_timestamp_ms + epoch_duration_ms"),
    method("MirnClient", "get_following_epoch_timestamp", Conv::NoArgs,
           "get_following_epoch_timestamp($self)\n--\n\n"
           "Get the estimated UNIX timestamp (ms) when the epoch after next starts.\n"
           "\n"
           "Computed as: epoch_start_timestamp_ms + 2 * epoch_duration_ms.\n"
           "Useful for scheduling actions that require two epoch boundaries\n"
           "(e.g., claiming rewards after submitting data)."),
    method("MirnClient", "advance_epoch", Conv::NoArgs,
           "advance_epoch($self)\n--\n\n"
           "Trigger epoch advancement on localnet. Returns new epoch number."),
    method("MirnClient", "request_faucet", Conv::Fast,
           "request_faucet($self, address)\n--\n\n"
           "Request funds from the faucet."),
    method("MirnClient", "fetch_model", Conv::Fast,
           "fetch_model($self, model_id)\n--\n\n"
           "Fetch model weights. Resolves the manifest URL via get_object, tries\n"
           "direct download first, falls back to proxy."),
    method("MirnClient", "fetch_submission_data", Conv::Fast,
           "fetch_submission_data($self, target_id)\n--\n\n"
           "Fetch submission data. Resolves the manifest URL via get_object, tries\n"
           "direct download first, falls back to proxy."),
    method("MirnClient", "score", Conv::Fast,
           "score($self, data_url, models, target_embedding, data=None, data_checksum=None, "
           "data_size=None, seed=0)\n--\n\n"
           "Score model manifests against a data submission."),
    method("MirnClient", "scoring_health", Conv::NoArgs,
           "scoring_health($self)\n--\n\n"
           "Health check against the scoring service."),
    method("MirnClient", "create_model", Conv::Fast,
           "create_model($self, signer, commission_rate, stake_amount=None)\n--\n\n"
           "Commit a model: computes manifest, commitments, signs, and executes.\n"
           "Create a new model: sets up economic parameters (stake, commission).\n"
           "Returns the model_id as a string.\n"
           "`stake_amount` is in MIRN (e.g. `5.0`). If omitted, uses the network's minimum model stake."),
    method("MirnClient", "commit_model", Conv::Fast,
           "commit_model($self, signer, model_id, weights_url, encrypted_weights, decryption_key,"
           " embedding)\n--\n\n"
           "Commit model weights (unified): works on Created (initial) and Active (update) models."),
    method("MirnClient", "reveal_model", Conv::Fast,
           "reveal_model($self, signer, model_id, decryption_key, embedding)\n--\n\n"
           "Reveal a model: provides decryption key and embedding, signs, and executes."),
    method("MirnClient", "submit_data", Conv::Fast,
           "submit_data($self, signer, target_id, data, data_url, model_id, embedding,"
           " distance_score, loss_score)\n--\n\n"
           "Submit data: computes commitment/checksum/size from data bytes,\n"
           "auto-selects a bond coin, signs, and executes."),
    method("MirnClient", "claim_rewards", Conv::Fast,
           "claim_rewards($self, signer, target_id)\n--\n\n"
           "Claim rewards: signs and executes a ClaimRewards transaction."),
    method("MirnClient", "transfer_coin", Conv::Fast,
           "transfer_coin($self, signer, recipient, amount)\n--\n\n"
           "Transfer MIRN to a recipient. `amount` is in MIRN (e.g. `0.5`).\n"
           "Auto-fetches a coin, signs, and executes."),
    method("MirnClient", "transfer_objects", Conv::Fast,
           "transfer_objects($self, signer, recipient, object_ids)\n--\n\n"
           "Transfer objects to a recipient by their IDs. Auto-fetches refs, signs, and executes."),
    method("MirnClient", "pay_coins", Conv::Fast,
           "pay_coins($self, signer, recipients, amounts)\n--\n\n"
           "Pay MIRN to multiple recipients. `amounts` are in MIRN (e.g. `[0.25, 0.25]`).\n"
           "Auto-fetches coins, signs, and executes."),
    method("MirnClient", "add_stake", Conv::Fast,
           "add_stake($self, signer, validator, amount=None)\n--\n\n"
           "Add stake to a validator. `amount` is in MIRN (e.g. `1.0`).\n"
           "If omitted, stakes the entire coin. Auto-fetches a coin, signs, and executes."),
    method("MirnClient", "withdraw_stake", Conv::Fast,
           "withdraw_stake($self, signer, staked_mirn_id)\n--\n\n"
           "Withdraw stake. Accepts a staked object ID string, auto-fetches the ref, signs, and executes."),
    method("MirnClient", "add_stake_to_model", Conv::Fast,
           "add_stake_to_model($self, signer, model_id, amount=None)\n--\n\n"
           "Add stake to a model. `amount` is in MIRN (e.g. `5.0`).\n"
           "If omitted, stakes the entire coin. Auto-fetches a coin, signs, and executes."),
    method("MirnClient", "deactivate_model", Conv::Fast,
           "deactivate_model($self, signer, model_id)\n--\n\n"
           "Deactivate a model: signs and executes."),
    method("MirnClient", "set_model_commission_rate", Conv::Fast,
           "set_model_commission_rate($self, signer, model_id, new_rate)\n--\n\n"
           "Set a model's commission rate: signs and executes."),
    method("MirnClient", "report_model", Conv::Fast,
           "report_model($self, signer, model_id)\n--\n\n"
           "Report a model: signs and executes."),
    method("MirnClient", "undo_report_model", Conv::Fast,
           "undo_report_model($self, signer, model_id)\n--\n\n"
           "Undo a model report: signs and executes."),
    method("MirnClient", "report_submission", Conv::Fast,
           "report_submission($self, signer, target_id)\n--\n\n"
           "Report a submission: signs and executes."),
    method("MirnClient", "undo_report_submission", Conv::Fast,
           "undo_report_submission($self, signer, target_id)\n--\n\n"
           "Undo a submission report: signs and executes."),
    method("MirnClient", "add_validator", Conv::Fast,
           "add_validator($self, signer, pubkey_bytes, network_pubkey_bytes, worker_pubkey_bytes,"
           " proof_of_possession, net_address, p2p_address, primary_address, proxy_address)\n--\n\n"
           "Add a validator: signs and executes."),
    method("MirnClient", "remove_validator", Conv::Fast,
           "remove_validator($self, signer, pubkey_bytes)\n--\n\n"
           "Remove a validator: signs and executes."),
    method("MirnClient", "update_validator_metadata", Conv::Fast,
           "update_validator_metadata($self, signer, next_epoch_network_address=None,"
           " next_epoch_p2p_address=None, next_epoch_primary_address=None,"
           " next_epoch_proxy_address=None, next_epoch_protocol_pubkey=None,"
           " next_epoch_worker_pubkey=None, next_epoch_network_pubkey=None,"
           " next_epoch_proof_of_possession=None)\n--\n\n"
           "Update validator metadata: signs and executes."),
    method("MirnClient", "set_validator_commission_rate", Conv::Fast,
           "set_validator_commission_rate($self, signer, new_rate)\n--\n\n"
           "Set validator commission rate: signs and executes."),
    method("MirnClient", "report_validator", Conv::Fast,
           "report_validator($self, signer, reportee)\n--\n\n"
           "Report a validator: signs and executes."),
    method("MirnClient", "undo_report_validator", Conv::Fast,
           "undo_report_validator($self, signer, reportee)\n--\n\n"
           "Undo a validator report: signs and executes."),
};

// Kept apart from the client's rows because each Python class has its own method table. The four
// static rows produce a keypair, so they have no "$self"; the other four act on an existing one,
// and of those only sign takes an argument and so needs Fast. By their docstrings the exports pair
// with the constructors: the 64 hex characters from to_secret_key are a form from_secret_key
// accepts, and to_encoded gives the text from_encoded reads.
inline constexpr std::array kKeypairMethods = {
    method("Keypair", "generate", Conv::StaticNoArgs,
           "generate()\n--\n\n"
           "Generate a random Ed25519 keypair."),
    method("Keypair", "from_secret_key", Conv::StaticFast,
           "from_secret_key(secret)\n--\n\n"
           "Create a keypair from a 32-byte secret key (raw bytes, hex string,\n"
           "or Bech32-encoded ``mirnprivkey1...`` string)."),
    method("Keypair", "from_mnemonic", Conv::StaticFast,
           "from_mnemonic(mnemonic)\n--\n\n"
           "Derive a keypair from a BIP39 mnemonic phrase."),
    method("Keypair", "from_encoded", Conv::StaticFast,
           "from_encoded(encoded)\n--\n\n"
           "Create a keypair from a Bech32-encoded private key (``mirnprivkey1...``)."),
    method("Keypair", "address", Conv::NoArgs,
           "address($self)\n--\n\n"
           "Return the MIRN address (0x-prefixed hex) for this keypair."),
    method("Keypair", "sign", Conv::Fast,
           "sign($self, tx_data_bytes)\n--\n\n"
           "Sign BCS-encoded TransactionData bytes.\n"
           "Returns BCS-encoded signed Transaction bytes."),
    method("Keypair", "to_secret_key", Conv::NoArgs,
           "to_secret_key($self)\n--\n\n"
           "Export the secret key as a hex string (64 hex chars = 32 bytes)."),
    method("Keypair", "to_encoded", Conv::NoArgs,
           "to_encoded($self)\n--\n\n"
           "Export as a Bech32-encoded string (``mirnprivkey1...``)."),
};

// The classes' docstrings. MirnClient's carries the constructor's text
// signature, from which the constructor's binder parameters come; the binder
// names the constructor "MirnClient.__new__()".
inline constexpr const char* kClientDoc =
    "MirnClient(rpc_url=None, *, chain=None, scoring_url=None, admin_url=None, "
    "faucet_url=None)\n--\n\n"
    "A client for interacting with the MIRN network via gRPC.";
// Parsed directly instead of through method(), since a constructor has no Conv and its text no
// "$self" to check. The name passed is the word that opens kClientDoc, not the longer one used in
// binder messages. The bare "*" is Python's mark for keyword-only parameters: rpc_url may be given
// by position, while chain, scoring_url, admin_url and faucet_url have to be named.
inline constexpr Signature kClientNew = parse_signature("MirnClient", kClientDoc);

// Has no signature line or separator, so CPython shows all of it as documentation and reports no
// text signature for the class. No constructor signature is parsed from it either, unlike the
// client's; the documented ways to get a keypair are the static methods in the table above.
inline constexpr const char* kKeypairDoc = "Ed25519 keypair for signing MIRN transactions.";

}  // namespace pysdk
