// The conversions of the full node's answers into domain values (rpc/api/convert.hpp,
// rpc/utils/from_proto.hpp, rpc/utils/system_state.hpp). The first byte picks the conversion
// (its index in kConversions, modulo their number); the rest is decoded as that conversion's
// message by the message layer, and a message that decodes is converted.
//
// Property: a conversion ends in a value or an error with a text. Where a reverse conversion
// exists (rpc/utils/to_proto.hpp: objects, manifests), the value goes back to a message that
// converts again to an equal value. A converted value with a BCS form (objects, manifests,
// addresses, digests) encodes to bytes that decode to the same value with the same bytes: a
// conversion must not accept what the domain type itself refuses. Effects, certified
// checkpoints and the system state have no BCS form (their keys, multiaddrs and committee
// references have none); they must give the dictionary form the Python layer hands over.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz.hpp"
#include "platform/core/bcs.hpp"
#include "rpc/api/convert.hpp"
#include "rpc/proto/message.hpp"
#include "rpc/proto/messages/all.hpp"
#include "rpc/utils/from_proto.hpp"
#include "rpc/utils/system_state.hpp"
#include "rpc/utils/to_proto.hpp"
#include "types/checkpoint.hpp"
#include "types/effects.hpp"
#include "types/manifest.hpp"
#include "types/object.hpp"
#include "types/system_state.hpp"

namespace fuzz {
namespace {

namespace bcs = platform::bcs;
namespace proto = rpc::proto;

// The BCS property of one converted value.
template <class T>
void bcs_round_trip(const T& value) {
  auto bytes = bcs::to_bytes(value);
  expect(bytes.has_value(), "a converted value encodes");
  auto again = bcs::from_bytes<T>(*bytes);
  expect(again.has_value(), "the encoding of a converted value decodes");
  expect(*again == value, "the encoding decodes to the converted value");
  auto twice = bcs::to_bytes(*again);
  expect(twice.has_value() && *twice == *bytes, "the encoding of a converted value is stable after one round");
}

// An error must say something; returns whether the conversion gave a value.
template <class R>
bool converted(const R& result) {
  if (result) return true;
  expect(!result.error().to_string().empty(), "a refused message has an error text");
  if (std::getenv("MIRN_FUZZ_VERBOSE")) std::fprintf(stderr, "refused: %s\n", result.error().to_string().c_str());
  return false;
}

void objects_round_trip(const types::ObjectSet& set) {
  for (const auto& [key, object] : set) {
    expect(object.id() == key.first && object.version() == key.second, "an object is stored under its own key");
    bcs_round_trip(object);
  }
}

void object(const proto::Object& m) {
  auto value = rpc::api::object_try_from_proto(m);
  if (!converted(value)) return;
  bcs_round_trip(*value);
  auto back = rpc::api::object_try_from_proto(rpc::utils::object_to_proto(*value));
  expect(back.has_value(), "the message of a converted object converts");
  expect(*back == *value, "the message of a converted object converts to the same object");
}

void object_set(const proto::ObjectSet& m) {
  auto value = rpc::utils::object_set_from_proto(m);
  if (converted(value)) objects_round_trip(*value);
}

void manifest(const proto::Manifest& m) {
  auto value = rpc::utils::manifest_from_proto(m);
  if (!converted(value)) return;
  bcs_round_trip(*value);
  auto back = rpc::utils::manifest_from_proto(rpc::utils::manifest_to_proto(*value));
  expect(back.has_value(), "the message of a converted manifest converts");
  expect(*back == *value, "the message of a converted manifest converts to the same manifest");
}

void balance_change(const proto::BalanceChange& m) {
  auto value = rpc::utils::balance_change_from_proto(m);
  if (!converted(value)) return;
  bcs_round_trip(value->address);
  // The amount is the wire text read as a signed 128-bit value: it must read back.
  expect(m.amount.has_value() && rpc::utils::parse_i128(*m.amount) == value->amount, "the amount is the text's value");
}

// A certified summary has no BCS form here (its committee keys have none); the Python layer
// hands it over as its dictionary form, which must then be written.
void checkpoint(const proto::Checkpoint& m) {
  auto value = rpc::api::certified_checkpoint_summary_try_from_proto(m);
  if (!converted(value)) return;
  expect(types::certified_checkpoint_to_value(*value).has_value(), "a converted checkpoint has a dictionary form");
}

void executed_transaction(const proto::ExecutedTransaction& m) {
  auto value = rpc::api::transaction_query_result_try_from_proto(m);
  if (!converted(value)) return;
  bcs_round_trip(value->digest);
  (void)value->effects.to_value();
  for (const auto& change : value->balance_changes) bcs_round_trip(change.address);
  expect(value->checkpoint == m.checkpoint, "the checkpoint is the one received");
}

void execution_result(const rpc::api::TransactionExecutionResult& value) {
  (void)value.effects.to_value();
  for (const auto& change : value.balance_changes) bcs_round_trip(change.address);
  objects_round_trip(value.objects);
}

void execute_response(const proto::ExecuteTransactionResponse& m) {
  auto value = rpc::api::execute_transaction_response_try_from_proto(m);
  if (converted(value)) execution_result(*value);
}

void simulate_response(const proto::SimulateTransactionResponse& m) {
  auto value = rpc::api::simulation_result_try_from_proto(m);
  if (converted(value)) execution_result(*value);
}

void system_state(const proto::SystemState& m) {
  auto value = rpc::utils::system_state_from_proto(m);
  if (converted(value)) (void)value->to_value();
}

template <class M, void (*convert)(const M&)>
void decoded(Input in) {
  auto m = proto::decode<M>(in);
  if (m) convert(*m);
}

struct Conversion {
  std::string_view name;
  void (*run)(Input);
};

// fuzz/make_corpus.py writes the seeds with these indices: append, never reorder.
constexpr Conversion kConversions[] = {
    {"Object", decoded<proto::Object, object>},
    {"ObjectSet", decoded<proto::ObjectSet, object_set>},
    {"Manifest", decoded<proto::Manifest, manifest>},
    {"BalanceChange", decoded<proto::BalanceChange, balance_change>},
    {"Checkpoint", decoded<proto::Checkpoint, checkpoint>},
    {"ExecutedTransaction", decoded<proto::ExecutedTransaction, executed_transaction>},
    {"ExecuteTransactionResponse", decoded<proto::ExecuteTransactionResponse, execute_response>},
    {"SimulateTransactionResponse", decoded<proto::SimulateTransactionResponse, simulate_response>},
    {"SystemState", decoded<proto::SystemState, system_state>},
};

}  // namespace

void conversions(Input in) {
  if (in.empty()) return;
  kConversions[in[0] % std::size(kConversions)].run(in.subspan(1));
}

}  // namespace fuzz
