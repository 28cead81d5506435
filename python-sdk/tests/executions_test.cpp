// The caller's transaction bytes: what decodes, what the decoder refuses, and data that
// decodes but that the wire cannot carry, each refused with ValueError before anything is sent.
#include "python-sdk/src/executions.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/bcs.hpp"
#include "types/tests/kinds_samples.hpp"

namespace {

using namespace pysdk;
using types::testing_samples::fill32;
using types::testing_samples::sample_kind;
using types::testing_samples::sample_ref;

types::TransactionData data_of(types::TransactionKind kind) {
  return types::TransactionData::new_v1(std::move(kind), types::MirnAddress(fill32(0x11)), {sample_ref(0x70)});
}

std::vector<std::uint8_t> signed_bytes(const types::TransactionData& data) {
  std::array<std::uint8_t, 64> sig{};
  std::array<std::uint8_t, 32> key{};
  sig.fill(0x5a);
  key.fill(0x3c);
  auto tx = types::envelope_from_data(data, {types::Signature::pack(sig, key)});
  return *platform::bcs::to_bytes(tx);
}

TEST(TransactionBytes, DecodeWhatTheCallerSigned) {
  const auto data = data_of(sample_kind(9));
  const auto bytes = data.to_bcs_bytes();
  auto back = transaction_data_from_bytes(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, data);

  auto tx = signed_transaction_from_bytes(signed_bytes(data));
  ASSERT_TRUE(tx.has_value());
  EXPECT_EQ(tx->data.transaction().intent_message.value, data);
  EXPECT_EQ(tx->data.transaction().tx_signatures.size(), 1U);
}

TEST(TransactionBytes, RefusedWithValueError) {
  const auto data = data_of(sample_kind(9));
  auto with_extra = [](std::vector<std::uint8_t> b) {
    b.push_back(0);
    return b;
  };
  auto tx = signed_bytes(data);
  // The envelope opens with the length of its list of signed transactions: none instead of one.
  auto none = tx;
  ASSERT_EQ(none[0], 1);
  none[0] = 0;
  EXPECT_EQ(signed_transaction_from_bytes(none).error(), (Err{ExcClass::ValueError, "Expected a vec of size 1"}));
  EXPECT_EQ(signed_transaction_from_bytes(with_extra(tx)).error(), (Err{ExcClass::ValueError, "remaining input"}));
  EXPECT_EQ(transaction_data_from_bytes(with_extra(data.to_bcs_bytes())).error(),
            (Err{ExcClass::ValueError, "remaining input"}));
  // Each form given to the other's decoder.
  EXPECT_EQ(signed_transaction_from_bytes(data.to_bcs_bytes()).error().cls, ExcClass::ValueError);
  EXPECT_EQ(transaction_data_from_bytes(tx).error().cls, ExcClass::ValueError);
  EXPECT_EQ(transaction_data_from_bytes({}).error().cls, ExcClass::ValueError);
}

TEST(TransactionBytes, DecodesButCannotGoOnTheWire) {
  // A submission whose distance score holds two values: valid BCS, but the wire has room for one.
  auto kind = sample_kind(22);
  auto& args = std::get<types::TransactionKind::SubmitData>(kind.value).args;
  const float two[] = {1.0F, 2.0F};
  args.distance_score = *types::MirnTensor::make(two, {2});
  const auto data = data_of(std::move(kind));
  const Err refused{ExcClass::ValueError, "distance_score must hold exactly one value, not 2"};
  EXPECT_EQ(transaction_data_from_bytes(data.to_bcs_bytes()).error(), refused);
  EXPECT_EQ(signed_transaction_from_bytes(signed_bytes(data)).error(), refused);
}

}  // namespace
