#pragma once
// Transaction submission: gas from the sender's own coins, signing, execution under the
// full-node lock with a wait for the checkpoint, and retries of lock conflicts.
//
//   auto effects = co_await client.sign_and_execute_with_retry(signer, signer.address(), kind, "TransferCoin");
//
// One call makes at most 4 attempts (0 to 3). Each attempt:
// A. lists the sender's coins afresh (page size 1000, coins.hpp) and pays gas with every coin
//    outside the exclusion set, up to 1000, largest balance first (a stable sort: equal
//    balances keep listing order). A listing status ends the call with Data and the status
//    text; no coin gives Data "No available gas coin for address {64 hex} (excluded {n} locked
//    coins)". Neither is retried, whatever its text. Coins the kind names are not left out.
// B. signs with no lock held; then holds the full-node lock exclusively around execute-and-wait
//    (30 s, counted from the execution's answer) and nothing else, releasing it exactly once.
//    A status gives Grpc with the status text; effects that report a failure give
//    TransactionFailed "{label} failed (digest: {Base58}): {status debug text}". A failure that
//    came after the execution call answered (the checkpoint wait timed out, its stream failed,
//    or the answer did not convert) is Grpc with its status text, "Transaction executed but
//    checkpoint ..." among them, whatever the effects reported.
// Whether a failure of B is retried. Once the execution call has answered, the effects alone
// decide: effects reporting a failure whose debug text contains a retry text are retried, as
// TransactionFailed or as a failure that came after them; nothing else that came after the
// answer is retried, whatever its text, and it is returned unchanged at once: the transaction
// ran (its fee was charged), and sending it again would run it twice. A failure before any
// answer (the subscription or the execution call refused, the lock wait cancelled) is retried
// by its whole display text, prefix included. The retry texts: "already locked",
// "ObjectLockConflict", "not available for consumption" (case-sensitive). Attempt 3's error is
// returned unchanged. Before the next attempt:
// - pause 2^attempt s (1, 2, 4) with no lock held;
// - take the object id after the first "Object (0x" up to the next "," (parse_conflict_object_id)
//   in the text that decided the retry;
// - found: warn "Coin {id} conflict, excluding and retrying {label} in {pause} (attempt {n}/3)",
//   add the id to the exclusion set and, for SubmitData whose bond coin has that id, replace
//   the bond coin with select_coin_excluding;
// - not found: warn "Coin conflict on {label}, retrying with fresh coins in {pause} (attempt
//   {n}/3)" and, for SubmitData, replace the bond coin whatever it was.
// - then the inputs the caller says it fetched itself (Refetch) are fetched again, their
//   failures reading as auto_fetch.hpp's first look-ups do: the coin it chose becomes the
//   sender's largest coin outside the exclusion set, chosen as auto_fetch_coin chooses (page
//   size 1000, the first 1000 candidates, the first listed winning a tie): no coin gives the
//   gas selection's Data "No available gas coin for address {64 hex} (excluded {n} locked
//   coins)", as the next attempt's gas selection would, a listing status its text alone
//   (Fetch); each object named by id gets its current reference (get_object), a status giving
//   its text alone (Fetch).
// A failed bond replacement or re-fetch ends the call with its error, even with attempts left.
// Warn events go to logger() (target "sdk"); pauses read "1s", "2s", "4s".
//
// A transaction already sent is never withdrawn: a failure after execution (a checkpoint wait
// that timed out, for one) does not mean it did not run. Cancelling the awaiting operation
// stops it at its next suspension point with every lock released.
//
// The network work goes through a SubmitPort, so that the whole road can run against a
// scripted port; the facade's port is MirnClient::submit_port().
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/grpc/status.hpp"
#include "platform/runtime/lock.hpp"
#include "rpc/api/convert.hpp"
#include "rpc/api/typed_client.hpp"
#include "rpc/proto/messages/requests.hpp"
#include "sdk/coins.hpp"
#include "sdk/error.hpp"
#include "sdk/keypair.hpp"
#include "types/base.hpp"
#include "types/effects.hpp"
#include "types/envelope.hpp"
#include "types/kinds.hpp"
#include "types/object.hpp"
#include "types/transaction.hpp"

namespace spdlog {
class logger;
}

namespace sdk {

// What submission needs of the network. Ports are held in shared handles: the coroutines of
// a call keep theirs alive.
class SubmitPort {
 public:
  virtual ~SubmitPort() = default;
  // Opens the owned-object stream of the request (the facade: under its lock, shared).
  virtual asio::awaitable<CoinListing> list_coins(rpc::proto::ListOwnedObjectsRequest request) = 0;
  // The full-node lock that execute_and_wait runs under.
  virtual platform::runtime::AsyncRwLock& full_node_lock() = 0;
  // Execute-and-wait for the checkpoint (the facade: 30 s); called with the lock held. A failure
  // says whether the execution call had answered, and with what effects status.
  using Executed = platform::Result<rpc::api::TransactionExecutionResult, rpc::api::client::ExecuteAndWaitFailure>;
  virtual asio::awaitable<Executed> execute_and_wait(types::Transaction transaction) = 0;
  // The object as the node has it now (the facade: get_object, under its lock, exclusive).
  virtual asio::awaitable<platform::Result<types::Object, platform::grpc::Status>> get_object(types::ObjectID id) = 0;
  // Waits before a retry; false when the wait was cancelled.
  virtual asio::awaitable<bool> pause(std::chrono::seconds duration) = 0;
};

// The inputs of a kind that its operation fetched itself, fetched again before each retry; by
// default none, and the kind is used as given on every attempt (a caller that named its own
// coin keeps it). A flag for a kind without such an input does nothing.
struct Refetch {
  // The coin the operation chose: TransferCoin.coin, AddStake.coin_ref, AddStakeToModel.coin_ref,
  // and PayCoins.coins, which becomes the list of the one coin chosen again.
  bool coin = false;
  // The objects named by id: TransferObjects.objects (in order), WithdrawStake.staked_mirn.
  bool objects = false;
};

inline constexpr int kSubmitAttempts = 4;
inline constexpr uint32_t kGasPageSize = 1000;
inline constexpr std::size_t kMaxGasCoins = 1000;
inline constexpr uint32_t kBondPageSize = 100;
inline constexpr std::chrono::seconds kCheckpointWait{30};

asio::awaitable<platform::Result<types::TransactionEffects, Error>> sign_and_execute_with_retry(
    std::shared_ptr<SubmitPort> port, keypair::Keypair signer, types::MirnAddress sender, types::TransactionKind kind,
    std::string label, Refetch refetch = {});

// The owner's largest coin outside `excluded` (page size 100, every page, the first listed
// wins a tie): Data with the status text, or Data "No available coin for address {64 hex}
// (excluded {n} locked coins). Ensure the address has multiple coins for concurrent
// submissions."
asio::awaitable<platform::Result<CoinCandidate, Error>> select_coin_excluding(std::shared_ptr<SubmitPort> port,
                                                                             types::MirnAddress owner,
                                                                             ExcludedIds excluded);

// Step A alone: the transaction data of one attempt.
asio::awaitable<platform::Result<types::TransactionData, Error>> build_transaction_data_excluding(
    std::shared_ptr<SubmitPort> port, types::MirnAddress sender, types::TransactionKind kind, ExcludedIds excluded);

// The id after the first "Object (0x", up to the first "," after it, read by
// ObjectID::from_hex_literal ("0x" and at most 64 hex digits, left-padded); nullopt when
// either marker is missing or the text between does not parse.
std::optional<types::ObjectID> parse_conflict_object_id(std::string_view text);

// Whether an error's display text reads as a lock conflict.
bool is_retryable(std::string_view text);

// The logger of the retry events (target "sdk"); it has no sink until one is attached.
std::shared_ptr<spdlog::logger> logger();

}  // namespace sdk
