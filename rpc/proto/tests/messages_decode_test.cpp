// Decoding the response messages: the message and field path of a failure,
// field numbers the schema leaves undefined, and the merge rules as they show
// in this schema's messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rpc/proto/messages/all.hpp"
#include "rpc/proto/tests/messages_bytes.hpp"

namespace {

using namespace rpc::proto;
using namespace rpc::proto::testbytes;

using Path = std::vector<std::pair<std::string, std::string>>;

template <class M>
Path failure_path(const B& bytes) {
  auto r = decode<M>(bytes);
  if (r) return {{"decoded", "without error"}};
  Path p;
  for (const auto& [m, f] : r.error().stack) p.emplace_back(std::string(m), std::string(f));
  return p;
}

const B kBadVarint = B(10, 0xff);           // the tenth byte may be at most 1
const B kNotUtf8 = B{0x61, 0xc3, 0x28};     // a two-byte sequence with a bad continuation byte

// GetEpochResponse.epoch > Epoch.system_state > SystemState.model_registry > a `models`
// entry > Model.pending_update > PendingModelUpdate.manifest > Manifest > ManifestV1 >
// Metadata > MetadataV1.size holding a bad varint.
B deepest_manifest_bytes() {
  B metadata_v1 = cat({key(2, 0), kBadVarint});
  B manifest = ld(1, ld(2, ld(1, metadata_v1)));
  B model = ld(13, ld(1, manifest));
  B registry = ld(7, cat({ld(1, "m"), ld(2, model)}));
  return ld(1, ld(3, ld(11, registry)));
}

struct PathCase {
  std::string name;
  Path (*decode)(const B&);
  B bytes;
  Path expected;
};

std::vector<PathCase> path_cases() {
  return {
      {"GetTransactionOwnerKind", &failure_path<GetTransactionResponse>,
       ld(1, ld(4, ld(8, ld(5, cat({key(1, 0), kBadVarint}))))),
       {{"Owner", "kind"},
        {"ChangedObject", "input_owner"},
        {"TransactionEffects", "changed_objects"},
        {"ExecutedTransaction", "effects"},
        {"GetTransactionResponse", "transaction"}}},
      {"SimplePublicKeyWireType", &failure_path<UserSignature>, ld(2, vf(3, 1)),
       {{"SimpleSignature", "public_key"}, {"UserSignature", "signature"}}},
      {"DistanceScoreAsVarint", &failure_path<Transaction>, ld(2, ld(24, vf(6, 1))),
       {{"SubmitData", "distance_score"}, {"TransactionKind", "kind"}, {"Transaction", "kind"}}},
      {"CheckpointBitmap", &failure_path<GetCheckpointResponse>,
       ld(1, ld(4, cat({key(3, 0), kBadVarint}))),
       {{"ValidatorAggregatedSignature", "bitmap"},
        {"Checkpoint", "signature"},
        {"GetCheckpointResponse", "checkpoint"}}},
      {"ExchangeRateAmount", &failure_path<GetEpochResponse>,
       ld(1, ld(3, ld(5, ld(2, ld(12, ld(7, cat({vf(1, 7), ld(2, cat({key(1, 0), kBadVarint}))}))))))),
       {{"PoolTokenExchangeRate", "mirn_amount"},
        {"StakingPool", "exchange_rates"},
        {"Validator", "staking_pool"},
        {"ValidatorSet", "validators"},
        {"SystemState", "validators"},
        {"Epoch", "system_state"},
        {"GetEpochResponse", "epoch"}}},
      {"ReportRecordKey", &failure_path<GetEpochResponse>, ld(1, ld(3, ld(6, ld(1, kNotUtf8)))),
       {{"SystemState", "validator_report_records"}, {"Epoch", "system_state"}, {"GetEpochResponse", "epoch"}}},
      {"Reporter", &failure_path<GetEpochResponse>,
       ld(1, ld(3, ld(6, cat({ld(1, "k"), ld(2, ld(1, kNotUtf8))})))),
       {{"ReporterSet", "reporters"},
        {"SystemState", "validator_report_records"},
        {"Epoch", "system_state"},
        {"GetEpochResponse", "epoch"}}},
      {"ThresholdAsVarint", &failure_path<GetEpochResponse>, ld(1, ld(3, ld(4, vf(16, 1)))),
       {{"SystemParameters", "target_initial_distance_threshold"},
        {"SystemState", "parameters"},
        {"Epoch", "system_state"},
        {"GetEpochResponse", "epoch"}}},
      {"DeepestManifest", &failure_path<GetEpochResponse>,
       deepest_manifest_bytes(),
       {{"MetadataV1", "size"},
        {"Metadata", "version"},
        {"ManifestV1", "metadata"},
        {"Manifest", "version"},
        {"PendingModelUpdate", "manifest"},
        {"Model", "pending_update"},
        {"ModelRegistry", "models"},
        {"SystemState", "model_registry"},
        {"Epoch", "system_state"},
        {"GetEpochResponse", "epoch"}}},
      {"ProtocolAttribute", &failure_path<GetEpochResponse>,
       ld(1, ld(8, ld(3, cat({ld(1, "k"), ld(2, kNotUtf8)})))),
       {{"ProtocolConfig", "attributes"}, {"Epoch", "protocol_config"}, {"GetEpochResponse", "epoch"}}},
      {"BalanceChangeAmount", &failure_path<GetTransactionResponse>, ld(1, ld(7, ld(2, kNotUtf8))),
       {{"BalanceChange", "amount"}, {"ExecutedTransaction", "balance_changes"}, {"GetTransactionResponse", "transaction"}}},
      {"ErrorDetails", &failure_path<ExecuteTransactionResponse>, ld(1, ld(4, ld(1, ld(2, ld(4, kNotUtf8))))),
       {{"ExecutionError", "error_details"},
        {"ExecutionStatus", "error"},
        {"TransactionEffects", "status"},
        {"ExecutedTransaction", "effects"},
        {"ExecuteTransactionResponse", "transaction"}}},
      {"SimulatedObjectOwner", &failure_path<SimulateTransactionResponse>,
       ld(1, ld(9, ld(1, ld(4, ld(2, kNotUtf8))))),
       {{"Owner", "address"}, {"Object", "owner"}, {"ObjectSet", "objects"},
        {"ExecutedTransaction", "objects"}, {"SimulateTransactionResponse", "transaction"}}},
      {"ObjectOwner", &failure_path<GetObjectResponse>, ld(1, ld(4, ld(2, kNotUtf8))),
       {{"Owner", "address"}, {"Object", "owner"}, {"GetObjectResponse", "object"}}},
      {"OwnedObjectsToken", &failure_path<ListOwnedObjectsResponse>, vf(2, 1),
       {{"ListOwnedObjectsResponse", "next_page_token"}}},
      {"TargetEmbedding", &failure_path<ListTargetsResponse>, ld(1, cat({key(2, 1), B(8, 0)})),
       {{"Target", "embedding"}, {"ListTargetsResponse", "targets"}}},
      {"StreamedSignatureScheme", &failure_path<SubscribeCheckpointsResponse>,
       ld(2, ld(5, ld(3, ld(3, ld(1, "x"))))),
       {{"UserSignature", "scheme"},
        {"CheckpointedTransactionInfo", "signatures"},
        {"CheckpointContents", "transactions"},
        {"Checkpoint", "contents"},
        {"SubscribeCheckpointsResponse", "checkpoint"}}},
      {"ServerVersion", &failure_path<GetServiceInfoResponse>, ld(8, kNotUtf8),
       {{"GetServiceInfoResponse", "server"}}},
      {"BalanceAsText", &failure_path<GetBalanceResponse>, ld(1, "1"),
       {{"GetBalanceResponse", "balance"}}},
  };
}

class DecodeFailurePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(DecodeFailurePath, NamesEveryLevelInnermostFirst) {
  const auto& c = GetParam();
  EXPECT_EQ(c.decode(c.bytes), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Schema, DecodeFailurePath, ::testing::ValuesIn(path_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(DecodeFailure, FullTextOfTheFiveLevelExample) {
  auto r = decode<GetTransactionResponse>(ld(1, ld(4, ld(8, ld(5, cat({key(1, 0), kBadVarint}))))));
  ASSERT_FALSE(r.has_value());
  const std::string prefix =
      "failed to decode Protobuf message: Owner.kind: ChangedObject.input_owner: "
      "TransactionEffects.changed_objects: ExecutedTransaction.effects: "
      "GetTransactionResponse.transaction: ";
  const std::string text = r.error().to_string();
  EXPECT_EQ(text.substr(0, prefix.size()), prefix);
  EXPECT_GT(text.size(), prefix.size());
}

// Every wire type of a field number the message does not define.
B undefined_field(uint32_t n) {
  return cat({vf(n, 5), key(n, 1), B(8, 1), ld(n, "xyz"), key(n, 3), vf(1, 1), key(n, 4), key(n, 5), B(4, 2)});
}

struct SkipCase {
  std::string name;
  bool (*skips)(uint32_t);
  uint32_t number;
};

template <class M>
bool skips(uint32_t n) {
  auto r = decode<M>(undefined_field(n));
  return r.has_value() && *r == M{};
}

class UndefinedNumbers : public ::testing::TestWithParam<SkipCase> {};

TEST_P(UndefinedNumbers, AreSkipped) {
  EXPECT_TRUE(GetParam().skips(GetParam().number));
}

INSTANTIATE_TEST_SUITE_P(
    Schema, UndefinedNumbers,
    ::testing::Values(SkipCase{"ExecutedTransaction8", &skips<ExecutedTransaction>, 8},
                      SkipCase{"SubmitData2", &skips<SubmitData>, 2},
                      SkipCase{"TransactionKind17", &skips<TransactionKind>, 17},
                      SkipCase{"TransactionKind18", &skips<TransactionKind>, 18},
                      SkipCase{"TransactionKind27", &skips<TransactionKind>, 27},
                      SkipCase{"TransactionKind34", &skips<TransactionKind>, 34},
                      SkipCase{"EndOfEpochData2", &skips<EndOfEpochData>, 2},
                      SkipCase{"EndOfEpochData3", &skips<EndOfEpochData>, 3},
                      SkipCase{"SystemState8", &skips<SystemState>, 8},
                      SkipCase{"SystemState9", &skips<SystemState>, 9},
                      SkipCase{"SystemState10", &skips<SystemState>, 10},
                      SkipCase{"SystemParameters29", &skips<SystemParameters>, 29},
                      SkipCase{"ModelRegistry1", &skips<ModelRegistry>, 1},
                      SkipCase{"ModelRegistry2", &skips<ModelRegistry>, 2},
                      SkipCase{"ModelRegistry4", &skips<ModelRegistry>, 4},
                      SkipCase{"ObjectReference9", &skips<ObjectReference>, 9},
                      SkipCase{"GetServiceInfoResponse9", &skips<GetServiceInfoResponse>, 9},
                      SkipCase{"Target14", &skips<Target>, 14}),
    [](const auto& info) { return info.param.name; });

TEST(SchemaDecoding, DefinedNeighboursOfUndefinedNumbersStillDecode) {
  auto e = decoded<EndOfEpochData>(
      cat({ld(1, vf(1, 3)), undefined_field(2), undefined_field(3), vf(4, 9), ld(5, vf(1, 2))}));
  ASSERT_TRUE(e.next_epoch_validator_committee.has_value());
  EXPECT_EQ(e.next_epoch_validator_committee->epoch, 3u);
  EXPECT_EQ(e.next_epoch_protocol_version, 9u);
  ASSERT_EQ(e.epoch_commitments.size(), 1u);
  EXPECT_EQ(e.epoch_commitments[0].kind, 2);

  auto p = decoded<SystemParameters>(cat({vf(28, 4), undefined_field(29), vf(30, 6)}));
  EXPECT_EQ(p.challenger_bond_per_byte, 4u);
  EXPECT_EQ(p.max_submission_data_size, 6u);
}

TEST(SchemaDecoding, SystemStateMapsAndLists) {
  auto rate = [](uint64_t epoch, uint64_t amount) { return ld(7, cat({vf(1, epoch), ld(2, vf(1, amount))})); };
  auto pool = decoded<StakingPool>(cat({rate(7, 70), rate(2, 20), rate(5, 50)}));
  std::vector<uint64_t> epochs;
  for (const auto& [k, v] : pool.exchange_rates) epochs.push_back(k);
  EXPECT_EQ(epochs, (std::vector<uint64_t>{2, 5, 7}));
  EXPECT_EQ(pool.exchange_rates.at(5).mirn_amount, 50u);

  // A second staking pool merges into the first: the later rate wins on an equal epoch.
  auto v = decoded<Validator>(cat({ld(12, cat({ld(1, "p"), vf(4, 1), rate(1, 10)})),
                                   ld(12, cat({vf(4, 2), rate(1, 11), rate(3, 30)}))}));
  ASSERT_TRUE(v.staking_pool.has_value());
  EXPECT_EQ(v.staking_pool->id, "p");
  EXPECT_EQ(v.staking_pool->mirn_balance, 2u);
  EXPECT_EQ(v.staking_pool->exchange_rates.size(), 2u);
  EXPECT_EQ(v.staking_pool->exchange_rates.at(1).mirn_amount, 11u);

  // Model entries: the later one under an equal key replaces; case matters.
  auto model = [](std::string_view k, std::string_view owner) { return ld(7, cat({ld(1, k), ld(2, ld(1, owner))})); };
  auto reg = decoded<ModelRegistry>(cat({model("m", "a"), model("M", "b"), model("m", "c"), ld(3, ld(1, "pool"))}));
  ASSERT_EQ(reg.models.size(), 2u);
  EXPECT_EQ(reg.models.at("m").owner, "c");
  EXPECT_EQ(reg.models.at("M").owner, "b");
  EXPECT_EQ(reg.staking_pool_mappings.at("pool"), "");  // an entry without a value

  // pending_removals packed, unpacked, or both.
  auto packed = decoded<ValidatorSet>(ld(4, B{3, 1}));
  auto unpacked = decoded<ValidatorSet>(cat({vf(4, 3), vf(4, 1)}));
  EXPECT_EQ(packed.pending_removals, (std::vector<uint32_t>{3, 1}));
  EXPECT_EQ(unpacked, packed);

  auto s = decoded<SystemState>(cat({vf(14, 0), vf(16, 5)}));
  EXPECT_EQ(s.safe_mode, false);
  EXPECT_EQ(s.safe_mode_accumulated_emissions, 5u);
  EXPECT_EQ(decoded<SystemState>(vf(14, 3)).safe_mode, true);
}

TEST(SchemaDecoding, CheckpointAndEpochMessages) {
  auto sig = decoded<ValidatorAggregatedSignature>(cat({vf(3, 4), ld(3, B{5, 6}), vf(3, 7)}));
  EXPECT_EQ(sig.bitmap, (std::vector<uint32_t>{4, 5, 6, 7}));

  auto cfg = decoded<ProtocolConfig>(cat({ld(3, cat({ld(1, "a"), ld(2, "1")})), ld(3, cat({ld(1, "a"), ld(2, "2")})),
                                          ld(2, cat({ld(1, "f"), vf(2, 2)})), ld(2, ld(1, "g"))}));
  EXPECT_EQ(cfg.attributes.at("a"), "2");
  EXPECT_EQ(cfg.feature_flags.at("f"), true);
  EXPECT_EQ(cfg.feature_flags.at("g"), false);

  auto item = decoded<SubscribeCheckpointsResponse>(vf(1, 12));
  EXPECT_EQ(item.cursor, 12u);
  EXPECT_FALSE(item.checkpoint.has_value());

  auto info = decoded<GetServiceInfoResponse>(ld(2, "mainnet"));
  EXPECT_EQ(info.chain, "mainnet");
  EXPECT_FALSE(info.server.has_value());
}

TEST(SchemaDecoding, EffectsMessages) {
  auto status = decoded<ExecutionStatus>(ld(2, ld(1, "boom")));
  EXPECT_FALSE(status.success.has_value());
  ASSERT_TRUE(status.error.has_value());
  EXPECT_EQ(status.error->description, "boom");

  auto err = decoded<ExecutionError>(cat({ld(3, "0xab"), ld(4, "size=1")}));
  ASSERT_TRUE(err.error_details.has_value());
  EXPECT_EQ(err.error_details->index(), execution_error::kOtherError);
  EXPECT_EQ(std::get<1>(*err.error_details), "size=1");
  auto back = decoded<ExecutionError>(cat({ld(4, "x"), ld(3, "0xab")}));
  EXPECT_EQ(back.error_details->index(), execution_error::kObjectId);

  auto fx = decoded<TransactionEffects>(cat({ld(3, cat({vf(1, 1), vf(4, 4)})), ld(3, cat({vf(2, 2), vf(4, 5)}))}));
  EXPECT_EQ(fx.fee, (TransactionFee{1, 2, std::nullopt, 5}));

  auto list = decoded<ListOwnedObjectsResponse>(ld(2, "tok"));
  EXPECT_TRUE(list.objects.empty());
  EXPECT_EQ(list.next_page_token, (Bytes{'t', 'o', 'k'}));
  EXPECT_FALSE(decoded<GetBalanceResponse>({}).balance.has_value());
  EXPECT_EQ(decoded<ListTargetsResponse>({}), ListTargetsResponse{});
}

}  // namespace
