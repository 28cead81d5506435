// sdk_client_probe: builds one sdk::MirnClient and runs its operations, printing one JSON line
// per result. Test-only: tests/test_sdk_client.py drives it against the fake network.
//
//   sdk_client_probe [--scoring URL] [--admin URL] [--faucet URL] RPC_URL COMMAND [ARG...]
//                    [+ COMMAND [ARG...]]...
//
// Commands run one after the other through the one facade:
//   object ID [VERSION] | server_version | chain_name | system_state | architecture_version |
//   list_targets | transaction DIGEST | latest_checkpoint | checkpoint SEQ | balance ADDRESS |
//   execute TX | simulate TX_DATA | health | advance_epoch |
//   objects_together ID ID   two get_object calls started at once through two copies
//   auto_fetch_coin OWNER | auto_fetch_object ID |
//   transfer KEY COIN_ID RECIPIENT AMOUNT   TransferCoin of that coin (its current reference),
//                            submitted with retry; KEY is the signer's encoded private key
// TX and TX_DATA are BCS bytes as hex.
//
// Lines: {"value": V} with a short form of the result, {"status": {code, message, metadata,
// text}}, {"error": text} for an sdk::Error or an argument that does not parse; a failed build
// prints {"build_error": text} and nothing else.
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_future.hpp>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/encoding/hex.hpp"
#include "platform/runtime/runtime.hpp"
#include "sdk/auto_fetch.hpp"
#include "sdk/mirn_client.hpp"

namespace {

namespace dom = ::types;
using Json = nlohmann::ordered_json;
using platform::grpc::Status;
using sdk::MirnClient;

// The indent of -1 keeps the object on one line, as the line-based output needs. The replace
// handler turns invalid UTF-8 from a server into U+FFFD where dump would otherwise throw, and
// std::endl flushes, so a reader gets each line as soon as it is made.
void print(const Json& line) {
  std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

// The result_json templates pick one of these overloads by the type of the value. A command with a
// new result type needs its own overload here, declared before those templates.
Json short_form(const dom::Object& o) { return Json{{"id", o.id().to_string()}, {"version", o.version().value}}; }
Json short_form(const dom::SystemState& s) { return Json{{"epoch", s.as_v1().epoch}}; }
// Takes uint64_t exactly. An integer of another width, such as uint32_t, would be ambiguous
// between this overload and the bool one, so convert it first.
Json short_form(uint64_t n) { return n; }
Json short_form(bool b) { return b; }
Json short_form(const std::string& s) { return s; }
Json short_form(const rpc::proto::ListTargetsResponse& m) { return Json{{"targets", m.targets.size()}}; }
Json short_form(const dom::CertifiedCheckpointSummary& c) { return Json{{"sequence_number", c.data.sequence_number}}; }
Json short_form(const rpc::api::TransactionQueryResult& r) {
  // A result without a checkpoint prints null, so the key is present either way.
  return Json{{"digest", r.digest.to_string()}, {"checkpoint", r.checkpoint ? Json(*r.checkpoint) : Json(nullptr)}};
}
Json short_form(const dom::ObjectRef& r) { return Json{{"id", r.object_id.to_string()}, {"version", r.version.value}}; }
Json short_form(const dom::TransactionEffects& e) {
  return Json{{"digest", e.transaction_digest().to_string()}, {"status", e.status().debug_string()}};
}
Json short_form(const rpc::api::TransactionExecutionResult& r) {
  return Json{{"digest", r.effects.transaction_digest().to_string()}, {"status", r.effects.status().debug_string()}};
}

Json status_json(const Status& s) {
  Json metadata = Json::array();
  // Pairs in an array keep the order and any repeated keys, which a JSON object would lose.
  for (const auto& [k, v] : s.metadata) metadata.push_back(Json::array({k, v}));
  return Json{{"code", std::string(platform::grpc::code_name(s.code))},
              {"message", s.message},
              {"metadata", metadata},
              {"text", s.to_string()}};
}

// The error type selects the overload: a Status is printed field by field, while the two overloads
// below print only an error's text.
template <class T>
Json result_json(const platform::Result<T, Status>& r) {
  if (r) return Json{{"value", short_form(*r)}};
  return Json{{"status", status_json(r.error())}};
}

template <class T>
Json result_json(const platform::Result<T, platform::TextError>& r) {
  if (r) return Json{{"value", short_form(*r)}};
  return Json{{"error", r.error().to_string()}};
}

template <class T>
Json result_json(const platform::Result<T, sdk::Error>& r) {
  if (r) return Json{{"value", short_form(*r)}};
  return Json{{"error", r.error().to_string()}};
}

// Carries a bad argument or command out of the coroutine to main. It does not derive from
// std::exception, so main needs a separate handler for it.
struct ArgError {
  std::string text;
};

// Unwraps a result or throws its text as ArgError, which lets the commands nest their parsing
// inside the call. The result is taken by value so that its content can be moved out.
template <class T, class E>
T parsed(platform::Result<T, E> r) {
  if (!r) throw ArgError{r.error().to_string()};
  return std::move(*r);
}

std::vector<uint8_t> hex_arg(const std::string& text) { return parsed(platform::hex::decode(text)); }

// Index 0 is the first argument after the command name, that is c[1]. For a bare "checkpoint", i
// is 0 and the size is 1, so 1 >= 1 throws "checkpoint needs argument 1". The returned reference
// is valid only as long as the vector.
const std::string& arg(const std::vector<std::string>& c, std::size_t i) {
  if (i + 1 >= c.size()) throw ArgError{c[0] + " needs argument " + std::to_string(i + 1)};
  return c[i + 1];
}

// Owns the operation in its own frame until it has finished, then prints its result. The move is
// needed because awaiting consumes the operation.
template <class T>
asio::awaitable<void> one(T op) {
  print(result_json(co_await std::move(op)));
}

asio::awaitable<void> together(MirnClient first, MirnClient second, dom::ObjectID a, dom::ObjectID b) {
  using namespace asio::experimental::awaitable_operators;
  // The && operator starts both calls and resumes when both are done. The lines below therefore
  // come out in argument order, whichever call finishes first.
  auto [ra, rb] = co_await (first.get_object(a) && second.get_object(b));
  print(result_json(ra));
  print(result_json(rb));
}

// Takes the client and the words by value so that they live in the coroutine's frame across every
// suspension; n refers into that copy. The first matching name runs and returns. Arguments are
// parsed before the operation they belong to is created, so a bad one throws before that call is
// made.
asio::awaitable<void> command(MirnClient client, std::vector<std::string> c) {
  const std::string& n = c[0];
  if (n == "object") {
    auto id = parsed(dom::ObjectID::from_str(arg(c, 0)));
    // The size counts the command name, so more than 2 means that a version follows the ID.
    if (c.size() > 2) co_return co_await one(client.get_object_with_version(id, dom::Version{std::stoull(c[2])}));
    co_return co_await one(client.get_object(id));
  }
  if (n == "server_version") co_return co_await one(client.get_server_version());
  if (n == "chain_name") co_return co_await one(client.get_chain_name());
  if (n == "system_state") co_return co_await one(client.get_latest_system_state());
  if (n == "architecture_version") co_return co_await one(client.get_architecture_version());
  if (n == "list_targets") {
    rpc::proto::ListTargetsRequest empty;
    co_return co_await one(client.list_targets(std::move(empty)));
  }
  if (n == "transaction") {
    co_return co_await one(client.get_transaction(parsed(dom::TransactionDigest::from_str(arg(c, 0)))));
  }
  if (n == "latest_checkpoint") co_return co_await one(client.get_latest_checkpoint());
  if (n == "checkpoint") co_return co_await one(client.get_checkpoint_summary(std::stoull(arg(c, 0))));
  if (n == "balance") {
    auto owner = parsed(dom::MirnAddress::from_str(arg(c, 0)));
    // The owner is captured by value because the callback runs later, once the full-node lock has
    // been obtained.
    auto call = [owner](const rpc::api::client::Client& node) { return node.get_balance(owner); };
    co_return co_await one(client.with_full_node(std::move(call)));
  }
  if (n == "execute") {
    // Hex, then BCS, then the typed transaction: a failure at either decoding step throws, and
    // nothing is submitted.
    co_return co_await one(client.execute_transaction(parsed(platform::bcs::from_bytes<dom::Transaction>(hex_arg(arg(c, 0))))));
  }
  if (n == "simulate") {
    co_return co_await one(client.simulate_transaction(parsed(dom::TransactionData::from_bcs_bytes(hex_arg(arg(c, 0))))));
  }
  if (n == "health") co_return co_await one(client.scoring_health());
  if (n == "advance_epoch") co_return co_await one(client.advance_epoch());
  if (n == "objects_together") {
    auto a = parsed(dom::ObjectID::from_str(arg(c, 0)));
    auto b = parsed(dom::ObjectID::from_str(arg(c, 1)));
    // A copy shares the original's full-node lock, so the two calls meet at the same lock.
    MirnClient copy = client;
    co_return co_await together(client, copy, a, b);
  }
  if (n == "auto_fetch_coin") co_return co_await one(sdk::auto_fetch_coin(client, parsed(dom::MirnAddress::from_str(arg(c, 0)))));
  if (n == "auto_fetch_object") co_return co_await one(sdk::auto_fetch_object_ref(client, parsed(dom::ObjectID::from_str(arg(c, 0)))));
  if (n == "transfer") {
    auto signer = parsed(sdk::keypair::Keypair::from_encoded(arg(c, 0)));
    // The transfer must name the coin's current reference, so it is fetched first. The recipient
    // and amount are parsed only afterwards, so a mistake in them shows up after this request.
    auto coin = co_await sdk::auto_fetch_object_ref(client, parsed(dom::ObjectID::from_str(arg(c, 1))));
    if (!coin) throw ArgError{coin.error().to_string()};
    // TransferCoin takes the amount before the recipient, the reverse of the command line, hence
    // index 3 before index 2.
    dom::TransactionKind kind{dom::TransactionKind::TransferCoin{*coin, std::stoull(arg(c, 3)),
                                                                parsed(dom::MirnAddress::from_str(arg(c, 2)))}};
    auto submitted = client.sign_and_execute_with_retry(signer, signer.address(), std::move(kind), "TransferCoin");
    // The signer is a local of this coroutine and stays alive until this await has finished.
    co_return co_await one(std::move(submitted));
  }
  throw ArgError{"unknown command " + n};
}

}  // namespace

int main(int argc, char** argv) {
  namespace rt = platform::runtime;
  sdk::MirnClientBuilder builder;
  int i = 1;
  // Consumes option and value pairs and stops at the first word that is not an option, which is
  // the RPC URL. With "--admin A URL health", i goes from 1 to 3 and argv[3] is the URL.
  for (; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--scoring") {
      // The builder is moved through each setter and assigned back, so it can be used again in the
      // next round.
      builder = std::move(builder).with_scoring_url(argv[i + 1]);
    } else if (option == "--admin") {
      builder = std::move(builder).with_admin_url(argv[i + 1]);
    } else if (option == "--faucet") {
      builder = std::move(builder).with_faucet_url(argv[i + 1]);
    } else {
      break;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: sdk_client_probe [--scoring URL] [--admin URL] [--faucet URL] RPC_URL COMMAND...\n");
    return 2;
  }
  // Adapts the builder's operation to an awaitable for block_on. The optional is filled whenever
  // the coroutine returns, which is why its result is dereferenced directly below.
  auto boxed = [](sdk::Op<MirnClient> op) -> asio::awaitable<std::optional<platform::Result<MirnClient, sdk::Error>>> {
    co_return co_await std::move(op);
  };
  auto made = *rt::block_on(boxed(std::move(builder).build(argv[i])));
  if (!made) {
    print(Json{{"build_error", made.error().to_string()}});
    // A failed build still exits with 0, so callers must look at the printed line. Exit code 2 is
    // for wrong usage.
    return 0;
  }
  // Starts with one empty group so that back() is valid from the first word. "object A + health"
  // becomes {object, A} and {health}.
  std::vector<std::vector<std::string>> commands(1);
  for (++i; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "+") {
      commands.emplace_back();
    } else {
      commands.back().push_back(a);
    }
  }
  for (auto& c : commands) {
    // A leading, trailing or doubled "+" leaves an empty group. It is skipped because command
    // reads c[0] unchecked.
    if (c.empty()) continue;
    try {
      // Each command runs to its end before the next one starts, and an exception ends only its
      // own command.
      rt::block_on(command(*made, std::move(c)));
    } catch (const ArgError& e) {
      print(Json{{"error", e.text}});
    } catch (const std::exception& e) {
      // Catches the remaining failures, such as the std::invalid_argument that std::stoull throws
      // for text that is not a number.
      print(Json{{"exception", e.what()}});
    }
  }
  return 0;
}
