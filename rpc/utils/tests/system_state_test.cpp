// The wire system state into the domain records, against tests/vectors/system_state_wire.json
// (gen_system_state_wire.py): wire bytes made by the Python protobuf runtime, the dictionary form
// Python derives from the fixture, and mutations of the fixture with the text of their first
// failure. Also the Ed25519 point check of validator keys against RFC 8032's decoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/dict.hpp"
#include "platform/core/tests/golden.hpp"
#include "platform/core/tests/value_json.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/encoding/multiaddr.hpp"
#include "rpc/utils/system_state.hpp"
#include "rpc/utils/validator_keys.hpp"

namespace {

namespace proto = rpc::proto;
using platform::value::testing::Json;
using platform::value::testing::to_json;

const Json& vectors() { return platform::value::testing::load_vectors("system_state_wire.json"); }

std::vector<uint8_t> bytes_of(const Json& text) { return platform::hex::decode(text.get<std::string>()).value(); }

rpc::utils::StateResult<::types::SystemState> convert(const std::vector<uint8_t>& wire) {
  auto decoded = proto::decode<proto::SystemState>(wire);
  EXPECT_TRUE(decoded) << decoded.error().to_string();
  if (!decoded) return platform::unexpected(rpc::utils::StateConversionError{"undecodable"});
  return rpc::utils::system_state_from_proto(std::move(*decoded));
}

void expect_form(const Json& vector) {
  auto state = convert(bytes_of(vector.at("wire")));
  ASSERT_TRUE(state) << state.error().to_string();
  const Json got = to_json(state->to_value());
  const Json& want = vector.at("form");
  // Ordered objects compare in order, so key order is checked too; the patch names the paths.
  EXPECT_TRUE(got == want) << "differences from the expected form:\n" << Json::diff(want, got).dump(1);
}

// Every kind of value: both BLS forms, NaN payloads, collapsing map keys, models in every
// state with fields their state ignores, a parameter the domain does not carry.
TEST(SystemStateFromProto, FixtureGivesTheFormPythonDerives) { expect_form(vectors().at("state")); }

// Without model registry, target state and the safe-mode fields: their defaults.
TEST(SystemStateFromProto, AbsentOptionalPartsGiveDefaults) { expect_form(vectors().at("defaults")); }

TEST(SystemStateFromProto, FirstFailingCheckDecidesTheText) {
  const auto base = bytes_of(vectors().at("mutation_base"));
  for (const auto& row : golden::rows(vectors(), "mutations")) {
    const std::string name = row.at("name");
    SCOPED_TRACE(name);
    const std::size_t head = row.at("head"), tail = row.at("tail");
    std::vector<uint8_t> wire(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(head));
    const auto middle = bytes_of(row.at("middle"));
    wire.insert(wire.end(), middle.begin(), middle.end());
    wire.insert(wire.end(), base.end() - static_cast<std::ptrdiff_t>(tail), base.end());

    std::string expected;
    if (row.contains("error")) {
      expected = row.at("error");
    } else {
      // The multiaddr parser's own text follows the fixed prefix.
      const std::string text = row.at("multiaddr");
      auto parsed = platform::multiaddr::Multiaddr::parse(text);
      ASSERT_FALSE(parsed) << text;
      expected = row.at("error_prefix").get<std::string>() + parsed.error().to_string();
    }
    auto state = convert(wire);
    ASSERT_FALSE(state) << "converted";
    EXPECT_EQ(state.error().to_string(), expected);
  }
}

TEST(Ed25519Point, DecodesAsRfc8032) {
  for (const auto& row : golden::rows(vectors(), "ed25519_points")) {
    const std::string name = row.at("name");
    EXPECT_EQ(rpc::utils::is_ed25519_point(bytes_of(row.at("bytes"))), row.at("ok").get<bool>()) << name;
  }
}

}  // namespace
