// rpc_api_probe: runs typed operations of rpc::api::client::Client against one full node and
// prints one JSON line per result or stream item. Test-only: tests/test_rpc_api.py drives it
// against the fake network.
//
//   rpc_api_probe URL COMMAND [ARG...] [OPTION...] [+ COMMAND [ARG...] [OPTION...]]...
//
// Commands run one after the other over one transport client (one channel):
//   chain_name | server_version | protocol_version | system_state | protocol_config |
//   architecture_version | latest_checkpoint | checkpoint SEQ | epoch [N] | balance ADDRESS |
//   object ID [VERSION] | transaction DIGEST | list_targets | owned OWNER |
//   execute TX | execute_and_wait TX | execute_and_wait_effect TX | simulate TX_DATA |
//   wait_request REQUEST
// TX is a signed transaction's BCS bytes, TX_DATA transaction data's, REQUEST an
// ExecuteTransactionRequest's protobuf bytes for the transport-level execute-and-wait; each as
// hex (with or without "0x") or Base64, or "-" to read that text from stdin.
//
// Options (each applies to its own command):
//   --page-size N    page size of owned / list_targets
//   --type T         object type of owned; --status S the status of list_targets
//   --mask a,b       read mask of owned / list_targets / epoch ("" sends an empty mask)
//   --take N         owned: stop after N items
//   --timeout S      execute_and_wait(_effect): the checkpoint wait in seconds (default 30)
//   --cancel-after S cancel the command after S seconds (its awaiting operation's slot)
//
// Lines: {"value": V} with the dictionary form (wire messages in the canonical dump of
// rpc/proto/tools/dump.hpp), {"status": {...}}, {"end": true} after a stream's last item,
// {"error": text} for an argument that does not parse, {"exception": text} for an escape;
// execute_and_wait_effect is execute_and_wait whose status line adds "answered" and
// "effects_status", the debug form of the answer's effects status or null (typed_client.hpp's
// ExecuteAndWaitFailure).
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/debug.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/runtime/runtime.hpp"
#include "rpc/api/execute_and_wait.hpp"
#include "rpc/api/typed_client.hpp"
#include "rpc/proto/tools/dump.hpp"
#include "rpc/utils/field_mask.hpp"
#include "types/envelope.hpp"

namespace {

namespace proto = rpc::proto;
namespace dom = ::types;
namespace value = platform::value;
using Json = nlohmann::ordered_json;
using rpc::api::client::Client;
using platform::grpc::Status;

void print(const Json& line) {
  std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

Json to_json(const value::Value& v);

Json int128_json(__int128 n) {
  if (n >= INT64_MIN && n <= INT64_MAX) return static_cast<int64_t>(n);
  if (n > 0 && n <= static_cast<__int128>(UINT64_MAX)) return static_cast<uint64_t>(n);
  return platform::debug::to_string(n);
}

// Dictionary forms as JSON: a tuple is {"$tuple": [...]}, a dict with integer keys
// {"$int_keys": [[k, v], ...]}, bytes {"$bytes": hex}.
Json to_json(const value::Value& v) {
  return std::visit(
      [](const auto& x) -> Json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, value::None>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, __int128>) {
          return int128_json(x);
        } else if constexpr (std::is_same_v<T, value::Bytes>) {
          return Json{{"$bytes", platform::hex::encode(x.data)}};
        } else if constexpr (std::is_same_v<T, value::List> || std::is_same_v<T, value::Tuple>) {
          Json a = Json::array();
          for (const auto& i : x.items) a.push_back(to_json(i));
          if constexpr (std::is_same_v<T, value::Tuple>) return Json{{"$tuple", a}};
          return a;
        } else if constexpr (std::is_same_v<T, value::Dict>) {
          if (x.all_text_keys()) {
            Json o = Json::object();
            for (const auto& [k, i] : x.entries) o[std::get<std::string>(k)] = to_json(i);
            return o;
          }
          Json pairs = Json::array();
          for (const auto& [k, i] : x.entries) {
            Json key = std::holds_alternative<uint64_t>(k) ? Json(std::get<uint64_t>(k)) : Json(std::get<std::string>(k));
            pairs.push_back(Json::array({key, to_json(i)}));
          }
          return Json{{"$int_keys", pairs}};
        } else {
          return x;
        }
      },
      v.v);
}

template <class M>
Json wire_json(const M& message) {
  std::string dump;
  proto::tools::dump_message(message, dump);
  return Json::parse(dump);
}

Json balance_changes_json(const std::vector<rpc::api::BalanceChange>& changes) {
  Json out = Json::array();
  for (const auto& c : changes) out.push_back(Json{{"address", c.address.to_string()}, {"amount", int128_json(c.amount)}});
  return out;
}

Json result_json(const dom::Object& o) { return to_json(o.to_value()); }
Json result_json(const dom::SystemState& s) { return to_json(s.to_value()); }
Json result_json(uint64_t n) { return n; }
Json result_json(const std::string& s) { return s; }
Json result_json(const proto::GetEpochResponse& m) { return wire_json(m); }
Json result_json(const proto::ProtocolConfig& m) { return wire_json(m); }
Json result_json(const proto::ListTargetsResponse& m) { return wire_json(m); }
Json result_json(const rpc::api::CertifiedCheckpointSummary& c) {
  auto v = dom::certified_checkpoint_to_value(c);
  if (!v) return Json{{"$error", v.error()}};
  return to_json(*v);
}
Json result_json(const rpc::api::TransactionQueryResult& r) {
  return Json{{"digest", r.digest.to_string()},
              {"effects", to_json(r.effects.to_value())},
              {"checkpoint", r.checkpoint ? Json(*r.checkpoint) : Json(nullptr)},
              {"timestamp_ms", r.timestamp_ms ? Json(*r.timestamp_ms) : Json(nullptr)},
              {"balance_changes", balance_changes_json(r.balance_changes)}};
}
Json result_json(const rpc::api::TransactionExecutionResult& r) {
  Json objects = Json::array();
  for (const auto& [key, object] : r.objects) objects.push_back(to_json(object.to_value()));
  return Json{{"effects", to_json(r.effects.to_value())},
              {"balance_changes", balance_changes_json(r.balance_changes)},
              {"objects", objects}};
}

Json status_json(const Status& s) {
  Json metadata = Json::array();
  for (const auto& [k, v] : s.metadata) metadata.push_back(Json::array({k, v}));
  const auto* d = reinterpret_cast<const uint8_t*>(s.details.data());
  return Json{{"code", std::string(platform::grpc::code_name(s.code))},
              {"message", s.message},
              {"metadata", metadata},
              {"details", platform::hex::encode(std::span<const uint8_t>(d, s.details.size()))},
              {"text", s.to_string()}};
}

template <class T>
void print_result(const platform::Result<T, Status>& r) {
  if (r) {
    print(Json{{"value", result_json(*r)}});
  } else {
    print(Json{{"status", status_json(r.error())}});
  }
}

// ------------------------------------------------------------------ arguments

struct Command {
  std::string name;
  std::vector<std::string> args;
  std::optional<uint32_t> page_size;
  std::optional<std::string> object_type;
  std::optional<std::string> status;
  std::optional<std::string> mask;
  std::optional<std::size_t> take;
  double timeout = 30.0;
  std::optional<double> cancel_after;
};

struct ArgError {
  std::string text;
};

std::vector<Command> parse_commands(int argc, char** argv) {
  std::vector<Command> out;
  Command current;
  auto flush = [&] {
    if (current.name.empty()) throw ArgError{"a command is missing"};
    out.push_back(std::move(current));
    current = Command{};
  };
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto option = [&]() -> std::string {
      if (i + 1 >= argc) throw ArgError{a + " needs a value"};
      return argv[++i];
    };
    if (a == "+") {
      flush();
    } else if (a == "--page-size") {
      current.page_size = static_cast<uint32_t>(std::stoul(option()));
    } else if (a == "--type") {
      current.object_type = option();
    } else if (a == "--status") {
      current.status = option();
    } else if (a == "--mask") {
      current.mask = option();
    } else if (a == "--take") {
      current.take = std::stoul(option());
    } else if (a == "--timeout") {
      current.timeout = std::stod(option());
    } else if (a == "--cancel-after") {
      current.cancel_after = std::stod(option());
    } else if (current.name.empty()) {
      current.name = a;
    } else {
      current.args.push_back(a);
    }
  }
  flush();
  return out;
}

const std::string& arg(const Command& c, std::size_t i) {
  if (i >= c.args.size()) throw ArgError{c.name + " needs argument " + std::to_string(i + 1)};
  return c.args[i];
}

template <class T, class E>
T parsed(platform::Result<T, E> r) {
  if (!r) throw ArgError{r.error().to_string()};
  return std::move(*r);
}

// Hex (with or without "0x") or Base64; "-" reads the text from stdin.
std::vector<uint8_t> bytes_arg(std::string text) {
  if (text == "-") text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::string_view hex = text;
  if (hex.rfind("0x", 0) == 0) hex.remove_prefix(2);
  if (auto h = platform::hex::decode(hex)) return *h;
  auto b = platform::base64::decode(text);
  if (!b) throw ArgError{"neither hex nor Base64: " + b.error().to_string()};
  return *b;
}

std::chrono::nanoseconds seconds(double s) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

// ------------------------------------------------------------------ commands

template <class T>
asio::awaitable<void> one(asio::awaitable<platform::Result<T, Status>> op) {
  auto r = co_await std::move(op);
  print_result(r);
}

asio::awaitable<void> owned(Client client, proto::ListOwnedObjectsRequest request, std::optional<std::size_t> take) {
  auto stream = client.list_owned_objects(std::move(request));
  std::size_t count = 0;
  while (!take || count < *take) {
    auto item = co_await stream.next();
    if (!item) {
      print(Json{{"end", true}});
      co_return;
    }
    print_result(*item);
    ++count;
  }
}

asio::awaitable<void> command(Client client, Command c) {
  // Statuses are values: after a cancellation the command goes on to print what it got.
  co_await asio::this_coro::throw_if_cancelled(false);
  const std::string& n = c.name;
  std::optional<proto::FieldMask> mask;
  if (c.mask) mask = rpc::utils::field_mask_from_str(*c.mask);
  if (c.mask && c.mask->empty()) mask = proto::FieldMask{};

  if (n == "chain_name") co_return co_await one(client.get_chain_name());
  if (n == "server_version") co_return co_await one(client.get_server_version());
  if (n == "protocol_version") co_return co_await one(client.get_protocol_version());
  if (n == "system_state") co_return co_await one(client.get_latest_system_state());
  if (n == "protocol_config") co_return co_await one(client.get_protocol_config());
  if (n == "architecture_version") co_return co_await one(client.get_architecture_version());
  if (n == "latest_checkpoint") co_return co_await one(client.get_latest_checkpoint());
  if (n == "checkpoint") co_return co_await one(client.get_checkpoint_summary(std::stoull(arg(c, 0))));
  if (n == "epoch") {
    std::optional<uint64_t> epoch;
    if (!c.args.empty()) epoch = std::stoull(c.args[0]);
    co_return co_await one(client.get_epoch(epoch, mask));
  }
  if (n == "balance") co_return co_await one(client.get_balance(parsed(dom::MirnAddress::from_str(arg(c, 0)))));
  if (n == "object") {
    auto id = parsed(dom::ObjectID::from_str(arg(c, 0)));
    if (c.args.size() > 1) co_return co_await one(client.get_object_with_version(id, dom::Version{std::stoull(c.args[1])}));
    co_return co_await one(client.get_object(id));
  }
  if (n == "transaction") {
    co_return co_await one(client.get_transaction(parsed(dom::TransactionDigest::from_str(arg(c, 0)))));
  }
  if (n == "list_targets") {
    proto::ListTargetsRequest request;
    request.page_size = c.page_size;
    request.status = c.status;
    request.read_mask = mask;
    co_return co_await one(client.list_targets(std::move(request)));
  }
  if (n == "owned") {
    proto::ListOwnedObjectsRequest request;
    request.owner = arg(c, 0);
    request.page_size = c.page_size;
    request.object_type = c.object_type;
    request.read_mask = mask;
    co_return co_await owned(client, std::move(request), c.take);
  }
  if (n == "execute" || n == "execute_and_wait") {
    auto tx = parsed(platform::bcs::from_bytes<dom::Transaction>(bytes_arg(arg(c, 0))));
    if (n == "execute") co_return co_await one(client.execute_transaction(tx));
    co_return co_await one(client.execute_transaction_and_wait_for_checkpoint(tx, seconds(c.timeout)));
  }
  if (n == "execute_and_wait_effect") {
    auto tx = parsed(platform::bcs::from_bytes<dom::Transaction>(bytes_arg(arg(c, 0))));
    auto r = co_await client.execute_and_wait_reporting_effect(tx, seconds(c.timeout));
    if (r) {
      print(Json{{"value", result_json(*r)}});
    } else {
      const auto& failure = r.error();
      print(Json{{"status", status_json(failure.status)},
                 {"answered", failure.answered},
                 {"effects_status", failure.effects_status ? Json(failure.effects_status->debug_string()) : Json()}});
    }
    co_return;
  }
  if (n == "wait_request") {
    auto bytes = bytes_arg(arg(c, 0));
    auto request = parsed(proto::decode<proto::ExecuteTransactionRequest>(bytes));
    auto r = co_await rpc::api::execute_transaction_and_wait_for_checkpoint(client.inner(), std::move(request),
                                                                            seconds(c.timeout));
    if (r) {
      print(Json{{"value", wire_json(r->message)}});
    } else {
      print(Json{{"status", status_json(r.error().to_status())}});
    }
    co_return;
  }
  if (n == "simulate") {
    co_return co_await one(client.simulate_transaction(parsed(dom::TransactionData::from_bcs_bytes(bytes_arg(arg(c, 0))))));
  }
  throw ArgError{"unknown command " + n};
}

// Runs one command on a strand, cancelling it after `cancel_after` when given; the signal is
// emitted on the same strand as the command runs.
void run(const Client& client, const Command& c) {
  namespace rt = platform::runtime;
  auto strand = asio::make_strand(rt::executor());
  asio::cancellation_signal signal;
  asio::steady_timer timer(strand);
  if (c.cancel_after) {
    timer.expires_after(seconds(*c.cancel_after));
    timer.async_wait([&signal](std::error_code ec) {
      if (!ec) signal.emit(asio::cancellation_type::terminal);
    });
  }
  auto done = asio::co_spawn(strand, command(client, c), asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  try {
    done.get();
  } catch (const ArgError& e) {
    print(Json{{"error", e.text}});
  } catch (const std::exception& e) {
    print(Json{{"exception", e.what()}});
  }
  // The timer's handler refers to the signal: stop it on the strand before both go.
  asio::post(strand, asio::use_future([&timer] { timer.cancel(); })).get();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: rpc_api_probe URL COMMAND [ARG...] [OPTION...] [+ COMMAND ...]\n");
    return 2;
  }
  std::vector<Command> commands;
  try {
    commands = parse_commands(argc, argv);
  } catch (const ArgError& e) {
    print(Json{{"error", e.text}});
    return 2;
  } catch (const std::exception& e) {
    print(Json{{"error", e.what()}});
    return 2;
  }
  auto transport = rpc::api::rpc_client::Client::new_(argv[1]);
  if (!transport) {
    print(Json{{"status", status_json(transport.error())}});
    return 1;
  }
  Client client(std::move(*transport));
  for (const auto& c : commands) run(client, c);
  return 0;
}
