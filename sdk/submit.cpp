/*
 * Submits a transaction and repeats it when it loses a race for a coin, choosing other inputs each
 * time. Each round of the retry loop lists the sender's coins, builds the data with gas from them,
 * signs it, and executes it under the full node's exclusive lock. A failure comes back with a
 * separate text that alone decides whether another round follows. Between rounds the loop pauses,
 * adds the coin named by that text to an exclusion set, and updates the transaction kind in place,
 * so the next build starts from the new inputs. Outside calls go through a port, which the client
 * implements over a copy of itself.
 */
#include "sdk/submit.hpp"

#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <utility>
#include <variant>
#include <vector>

#include "platform/runtime/log.hpp"
#include "rpc/api/execute_and_wait.hpp"
#include "sdk/auto_fetch.hpp"
#include "sdk/mirn_client.hpp"

namespace sdk {

namespace dom = ::types;
using platform::Result;
using platform::unexpected;
using platform::grpc::Status;
using rpc::api::TransactionExecutionResult;

namespace {

// One hit is enough to allow a retry, and matching is a case-sensitive substring search. An error
// worded differently ends the submission at once, so these strings have to follow the wording of
// the errors they are meant to catch.
constexpr std::array<std::string_view, 3> kRetryTexts = {"already locked", "ObjectLockConflict",
                                                         "not available for consumption"};
constexpr std::string_view kConflictMarker = "Object (0x";
// The id starts at the marker's "0x".
constexpr std::size_t kIdOffset = 8;

// Gives a cancelled pause the same form as a cancelled wait for the lock, which sign_and_execute
// also turns into Error::grpc from the status text.
Error cancelled_error() { return Error::grpc(cancelled_status().to_string()); }

std::string excluded_text(const dom::MirnAddress& owner, const ExcludedIds& excluded) {
  // The number is the size of the exclusion set, not of the owner's holdings. "excluded 0"
  // therefore means that nothing had been ruled out yet, while "excluded 2" means that two
  // conflicting coins were left out of the choice.
  return "for address " + owner.to_string() + " (excluded " + std::to_string(excluded.size()) + " locked coins)";
}

std::string no_gas_text(const dom::MirnAddress& owner, const ExcludedIds& excluded) {
  return "No available gas coin " + excluded_text(owner, excluded);
}

std::string no_coin_text(const dom::MirnAddress& owner, const ExcludedIds& excluded) {
  return "No available coin " + excluded_text(owner, excluded) +
         ". Ensure the address has multiple coins for concurrent submissions.";
}

}  // namespace

// An empty text contains none of the phrases and gives false. sign_and_execute relies on this: it
// hands over "" to say that a failure must not be retried.
bool is_retryable(std::string_view text) {
  return std::any_of(kRetryTexts.begin(), kRetryTexts.end(),
                     [text](std::string_view t) { return text.find(t) != std::string_view::npos; });
}

// Reads only the first marker in the text and takes everything from "0x" up to the next comma. For
// "Object (0xab, 7)" the marker is at 0, start is 8 and the comma is at 12, so "0xab" goes to the
// parser. A missing marker, a missing comma or an unparsable id all give nullopt; the caller can
// still retry then, but without a coin to exclude.
std::optional<dom::ObjectID> parse_conflict_object_id(std::string_view text) {
  const auto marker = text.find(kConflictMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  const auto start = marker + kIdOffset;
  const auto comma = text.find(',', start);
  if (comma == std::string_view::npos) return std::nullopt;
  auto id = dom::ObjectID::from_hex_literal(text.substr(start, comma - start));
  if (!id) return std::nullopt;
  return *id;
}

// ------------------------------------------------------------------ A and D: the coin choices

asio::awaitable<Result<dom::TransactionData, Error>> build_transaction_data_excluding(std::shared_ptr<SubmitPort> port,
                                                                                     dom::MirnAddress sender,
                                                                                     dom::TransactionKind kind,
                                                                                     ExcludedIds excluded) {
  auto request = coin_listing_request(sender, kGasPageSize);
  auto listing = co_await port->list_coins(std::move(request));
  CoinScan scan{excluded, kMaxGasCoins, Keep::All};
  auto coins = co_await scan_coins(std::move(listing), std::move(scan));
  if (!coins) co_return unexpected(Error::data(coins.error().to_string()));
  if (coins->empty()) co_return unexpected(Error::data(no_gas_text(sender, excluded)));
  // Largest balance first; the stable sort keeps coins of equal balance in the order the scan
  // returned them. Balances 5, 9, 5 become 9, 5, 5, with the two fives in their earlier order. The
  // gas list passed on below has this order.
  std::stable_sort(coins->begin(), coins->end(),
                   [](const CoinCandidate& a, const CoinCandidate& b) { return a.balance > b.balance; });
  std::vector<dom::ObjectRef> gas;
  gas.reserve(coins->size());
  for (const auto& coin : *coins) gas.push_back(coin.ref);
  co_return dom::TransactionData::new_v1(std::move(kind), sender, std::move(gas));
}

asio::awaitable<Result<CoinCandidate, Error>> select_coin_excluding(std::shared_ptr<SubmitPort> port,
                                                                   dom::MirnAddress owner, ExcludedIds excluded) {
  auto request = coin_listing_request(owner, kBondPageSize);
  auto listing = co_await port->list_coins(std::move(request));
  // No cap is given here, unlike the gas selection. There is no sort either: front() is returned
  // as it stands, so the choice depends on what scan_coins puts first under Keep::Largest.
  CoinScan scan{excluded, std::nullopt, Keep::Largest};
  auto coins = co_await scan_coins(std::move(listing), std::move(scan));
  if (!coins) co_return unexpected(Error::data(coins.error().to_string()));
  if (coins->empty()) co_return unexpected(Error::data(no_coin_text(owner, excluded)));
  co_return coins->front();
}

// ------------------------------------------------------------------ B: sign, execute, check

namespace {

using ExecuteAndWaitFailure = rpc::api::client::ExecuteAndWaitFailure;

// The exclusive lock is taken here and goes back when this returns: the only span it is held.
asio::awaitable<Result<TransactionExecutionResult, ExecuteAndWaitFailure>> execute_locked(
    std::shared_ptr<SubmitPort> port, dom::Transaction transaction) {
  // The guard is a local of this coroutine and the port is held by value, so the port outlives the
  // guard and the lock is released before the reference to the port is dropped. If the lock is not
  // obtained, nothing is sent.
  auto held = co_await port->full_node_lock().write();
  if (!held) co_return unexpected(ExecuteAndWaitFailure{cancelled_status()});
  co_return co_await port->execute_and_wait(std::move(transaction));
}

// A failure of one attempt, and the text that decides its retry.
struct AttemptFailure {
  Error error;
  // Before the execution call answered: the error's whole display text. Once it answered: the
  // failure its effects report, in debug form, or "" when they report success or none that
  // reads; what failed after the effects never decides.
  std::string retry_text;
};

// What an answer's effects say about a retry: their failure's debug text, or "".
std::string effects_failure_text(const std::optional<dom::ExecutionStatus>& status) {
  // A missing status is treated like success: neither gives a reason to submit the transaction
  // again.
  if (!status || status->is_ok()) return {};
  return status->debug_string();
}

// The signer is borrowed, not copied. The retry loop keeps it in its own frame and awaits this
// call directly, so it stays alive; a caller that detached this coroutine would have to keep the
// signer alive itself.
asio::awaitable<Result<dom::TransactionEffects, AttemptFailure>> sign_and_execute(std::shared_ptr<SubmitPort> port,
                                                                                 const keypair::Keypair& signer,
                                                                                 dom::TransactionData data,
                                                                                 std::string label) {
  auto transaction = signer.sign_transaction(data);
  auto executed = co_await execute_locked(port, std::move(transaction));
  if (!executed) {
    const auto& failure = executed.error();
    auto error = Error::grpc(failure.status.to_string());
    // Once the node has answered, the transaction may already have taken effect. If the effects
    // report success and a later step fails, the text is "" and the error goes to the caller,
    // where a second submission could carry out the operation twice. Without an answer, the
    // error's own text decides.
    auto retry_text = failure.answered ? effects_failure_text(failure.effects_status) : error.to_string();
    co_return unexpected(AttemptFailure{std::move(error), std::move(retry_text)});
  }
  const auto& effects = executed->effects;
  // An answer is not yet a success: the effects can report a failed execution, which becomes an
  // error below with the label and digest for the caller.
  if (effects.status().is_ok()) co_return std::move(executed->effects);
  auto error = Error::transaction_failed(label + " failed (digest: " + effects.transaction_digest().to_string() +
                                         "): " + effects.status().debug_string());
  auto retry_text = error.to_string();
  co_return unexpected(AttemptFailure{std::move(error), std::move(retry_text)});
}

// The new bond coin of a data submission; nothing to do for other kinds.
asio::awaitable<Result<void, Error>> replace_bond(std::shared_ptr<SubmitPort> port, dom::MirnAddress sender,
                                                  dom::TransactionKind& kind, const ExcludedIds& excluded,
                                                  std::optional<dom::ObjectID> only_if) {
  auto* submit = std::get_if<dom::TransactionKind::SubmitData>(&kind.value);
  if (!submit) co_return Result<void, Error>{};
  // With a parsed conflict, the bond is changed only if it is the coin in conflict; a conflict
  // over a gas coin leaves it alone. With nullopt the culprit is unknown, so the bond is chosen
  // again regardless.
  if (only_if && submit->args.bond_coin.object_id != *only_if) co_return Result<void, Error>{};
  auto bond = co_await select_coin_excluding(std::move(port), sender, excluded);
  if (!bond) co_return unexpected(std::move(bond.error()));
  submit->args.bond_coin = bond->ref;
  co_return Result<void, Error>{};
}

// The coin an operation chose, chosen again outside the exclusion set. A listing status reads
// as auto_fetch_coin's. No coin left gives the gas selection's text: the next attempt's gas
// selection, over the same coins and exclusion set, would end the call with it, as the first
// attempt's does for a sender without coins.
asio::awaitable<Result<dom::ObjectRef, Error>> choose_coin_again(std::shared_ptr<SubmitPort> port,
                                                                 dom::MirnAddress owner, ExcludedIds excluded) {
  auto request = coin_listing_request(owner, kAutoFetchPageSize);
  auto listing = co_await port->list_coins(std::move(request));
  // The exclusion set already holds the last conflict's coin when one was parsed. Otherwise the
  // same coin may be chosen again, but with the reference from this new listing.
  CoinScan scan{excluded, kAutoFetchCap, Keep::Largest};
  auto coins = co_await scan_coins(std::move(listing), std::move(scan));
  if (!coins) co_return unexpected(Error::fetch(coins.error().to_string()));
  if (coins->empty()) co_return unexpected(Error::data(no_gas_text(owner, excluded)));
  co_return coins->front().ref;
}

// An object's reference read again; a status reads as auto_fetch_object_ref's.
asio::awaitable<Result<dom::ObjectRef, Error>> current_reference(std::shared_ptr<SubmitPort> port, dom::ObjectID id) {
  auto object = co_await port->get_object(id);
  if (!object) co_return unexpected(Error::fetch(object.error().to_string()));
  co_return object->compute_object_reference();
}

// Fetches again, in place, what `refetch` names of the kind.
asio::awaitable<Result<void, Error>> refetch_inputs(std::shared_ptr<SubmitPort> port, dom::MirnAddress sender,
                                                    dom::TransactionKind& kind, const ExcludedIds& excluded,
                                                    Refetch refetch) {
  using K = dom::TransactionKind;
  // The kind holds one alternative at a time, so at most one of the lookups below matches, and
  // kinds not listed leave everything empty and pass through unchanged. The pointers lead into
  // `kind` itself, so it must not be assigned a new alternative while they are in use across the
  // awaits.
  dom::ObjectRef* coin = nullptr;
  std::vector<dom::ObjectRef>* coin_list = nullptr;
  std::vector<dom::ObjectRef*> named;
  if (auto* k = std::get_if<K::TransferCoin>(&kind.value)) coin = &k->coin;
  if (auto* k = std::get_if<K::AddStake>(&kind.value)) coin = &k->coin_ref;
  if (auto* k = std::get_if<K::AddStakeToModel>(&kind.value)) coin = &k->coin_ref;
  if (auto* k = std::get_if<K::PayCoins>(&kind.value)) coin_list = &k->coins;
  if (auto* k = std::get_if<K::TransferObjects>(&kind.value)) {
    for (auto& ref : k->objects) named.push_back(&ref);
  }
  if (auto* k = std::get_if<K::WithdrawStake>(&kind.value)) named.push_back(&k->staked_mirn);

  // Unlike the bond, the coin is replaced whether or not it was the one in conflict.
  if (refetch.coin && (coin || coin_list)) {
    auto chosen = co_await choose_coin_again(port, sender, excluded);
    if (!chosen) co_return unexpected(std::move(chosen.error()));
    if (coin) *coin = *chosen;
    // The whole list gives way to the single chosen coin, so a payment that named three coins
    // continues with one.
    if (coin_list) *coin_list = {*chosen};
  }
  if (refetch.objects) {
    // The object ids stay as the caller gave them; only their references are renewed. A failed
    // read stops here with earlier entries already updated, which does no harm because the retry
    // loop then returns the error and drops the kind.
    for (auto* ref : named) {
      auto current = co_await current_reference(port, ref->object_id);
      if (!current) co_return unexpected(std::move(current.error()));
      *ref = *current;
    }
  }
  co_return Result<void, Error>{};
}

}  // namespace

// ------------------------------------------------------------------ C: the retry

asio::awaitable<Result<dom::TransactionEffects, Error>> sign_and_execute_with_retry(std::shared_ptr<SubmitPort> port,
                                                                                   keypair::Keypair signer,
                                                                                   dom::MirnAddress sender,
                                                                                   dom::TransactionKind kind,
                                                                                   std::string label,
                                                                                   Refetch refetch) {
  // Lives for the whole call and only grows, so a coin excluded in one round stays excluded in
  // later ones.
  ExcludedIds excluded;
  for (int attempt = 0;; ++attempt) {
    // Building consumes its kind, so it gets a clone; the original is kept for the replacements at
    // the end of the round. A failure to build is final and is not retried.
    auto data = co_await build_transaction_data_excluding(port, sender, kind.clone(), excluded);
    if (!data) co_return unexpected(std::move(data.error()));
    auto done = co_await sign_and_execute(port, signer, std::move(*data), label);
    if (done) co_return std::move(*done);
    const std::string text = std::move(done.error().retry_text);
    // The last permitted attempt returns its own error, without a further pause. With a limit of
    // 3, attempts 0, 1 and 2 run, with pauses after the first two only.
    if (!is_retryable(text) || attempt == kSubmitAttempts - 1) co_return unexpected(std::move(done.error().error));

    // The pause doubles each round: 1 << 0 is 1s, then 2s, then 4s.
    const std::chrono::seconds pause(1 << attempt);
    if (!co_await port->pause(pause)) co_return unexpected(cancelled_error());
    const std::string pause_text = std::to_string(pause.count()) + "s";
    auto conflict = parse_conflict_object_id(text);
    if (conflict) {
      logger()->warn("Coin {} conflict, excluding and retrying {} in {} (attempt {}/{})", conflict->to_string(), label,
                     pause_text, attempt + 1, kSubmitAttempts - 1);
      // Must come before the replacements below, which read the set; otherwise they could choose
      // the conflicting coin again.
      excluded.insert(*conflict);
    } else {
      logger()->warn("Coin conflict on {}, retrying with fresh coins in {} (attempt {}/{})", label, pause_text,
                     attempt + 1, kSubmitAttempts - 1);
    }
    auto replaced = co_await replace_bond(port, sender, kind, excluded, conflict);
    if (!replaced) co_return unexpected(std::move(replaced.error()));
    auto refetched = co_await refetch_inputs(port, sender, kind, excluded, refetch);
    if (!refetched) co_return unexpected(std::move(refetched.error()));
  }
}

// ------------------------------------------------------------------ the facade's port

namespace {

// Owns its copy of the client, so a submission does not depend on the client it was started from.
// The coroutines above hold the port by shared pointer while they await its calls.
class FacadePort final : public SubmitPort {
 public:
  explicit FacadePort(MirnClient client) : client_(std::move(client)) {}

  asio::awaitable<CoinListing> list_coins(rpc::proto::ListOwnedObjectsRequest request) override {
    co_return CoinListing(co_await client_.list_owned_objects(std::move(request)));
  }
  platform::runtime::AsyncRwLock& full_node_lock() override { return client_.full_node()->lock; }
  asio::awaitable<Result<TransactionExecutionResult, ExecuteAndWaitFailure>> execute_and_wait(
      dom::Transaction transaction) override {
    return client_.full_node()->client.execute_and_wait_reporting_effect(transaction, kCheckpointWait);
  }
  asio::awaitable<Result<dom::Object, Status>> get_object(dom::ObjectID id) override { return client_.get_object(id); }
  asio::awaitable<bool> pause(std::chrono::seconds duration) override { return rpc::api::detail::sleep_for(duration); }

 private:
  MirnClient client_;
};

}  // namespace

std::shared_ptr<SubmitPort> MirnClient::submit_port() const { return std::make_shared<FacadePort>(*this); }

Op<dom::TransactionEffects> MirnClient::sign_and_execute_with_retry(const keypair::Keypair& signer,
                                                                    const dom::MirnAddress& sender,
                                                                    dom::TransactionKind kind, std::string label,
                                                                    Refetch refetch) const {
  // The `sdk::` is needed: inside the member, the plain name would find the member itself and not
  // the free coroutine. The signer is copied and the address passed by value, so the returned
  // operation holds no reference to the caller's arguments and may be awaited after they are gone.
  return sdk::sign_and_execute_with_retry(submit_port(), signer.copy(), sender, std::move(kind), std::move(label),
                                          refetch);
}

Op<CoinCandidate> MirnClient::select_coin_excluding(const dom::MirnAddress& owner, const ExcludedIds& excluded) const {
  // Owner and exclusion set are copied into the coroutine's parameters, so later changes to the
  // caller's set do not affect this selection.
  return sdk::select_coin_excluding(submit_port(), owner, excluded);
}

// ------------------------------------------------------------------ the log

std::shared_ptr<spdlog::logger> logger() {
  // Never destroyed: submissions log from runtime threads until the process ends.
  static const auto* const instance = platform::runtime::lasting_logger("sdk");
  return *instance;
}

namespace {

// Made when the library loads, so spdlog's registry is not first used by a late submission.
[[maybe_unused]] const bool g_logger_made = (logger(), true);

}  // namespace

}  // namespace sdk
