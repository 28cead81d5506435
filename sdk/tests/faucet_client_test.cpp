// Faucet records against golden bytes, and the faucet client against a fake faucet.
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "grpc-codec/tests/bcs_peer.hpp"
#include "platform/core/tests/golden.hpp"
#include "platform/runtime/runtime.hpp"
#include "sdk/faucet_client.hpp"

namespace {

namespace rt = platform::runtime;
using bcs_peer::hex;
using bcs_peer::peer;
using sdk::faucet_client::FaucetClient;
using sdk::faucet_client::GasCoinInfo;
using sdk::faucet_client::GasRequest;
using sdk::faucet_client::GasResponse;
using platform::grpc::Code;

// An owned string copy of the request path, the key under which the tests below script the fake
// faucet's next answer.
const std::string kPath(sdk::faucet_client::kRequestGasPath);

const nlohmann::json& vectors() { return golden::file("bcs_services.json"); }

// Each golden row gets its own frame, so bytes from one row cannot leak into the next comparison.
// The encode is asserted first because a failed one leaves nothing worth comparing.
TEST(FaucetRecords, GasRequestGoldenBytes) {
  for (const auto& c : golden::rows(vectors(), "gas_request")) {
    platform::grpc::Frame body;
    ASSERT_TRUE((sdk::faucet_client::BcsEncoder<GasRequest>{}.encode(GasRequest{c["value"]["recipient"]}, body)));
    EXPECT_EQ(hex(bcs_peer::text(body)), c["hex"].get<std::string>());
  }
}

TEST(FaucetRecords, GasResponseGoldenBytes) {
  for (const auto& c : golden::rows(vectors(), "gas_response")) {
    const auto& v = c["value"];
    GasResponse want{v["status"], {}};
    for (const auto& coin : v["coins_sent"])
      want.coins_sent.push_back(GasCoinInfo{coin["amount"], coin["id"], coin["transfer_tx_digest"]});
    auto r = sdk::faucet_client::BcsDecoder<GasResponse>{}.decode(bcs_peer::unhex(c["hex"].get<std::string>()));
    // The decoder returns a result around an optional, so there are two ways to have no value: an
    // error, or success without a message. Both are ruled out here before the double dereference
    // below.
    ASSERT_TRUE(r && *r) << (r ? "empty" : r.error().to_string());
    EXPECT_EQ(**r, want);
  }
}

// Throws on a failed connect because gtest's fatal assertions need a void function; gtest reports
// the exception as a failure of the calling test.
FaucetClient connected() {
  auto c = rt::block_on(FaucetClient::connect(peer().url()));
  if (!c) throw std::runtime_error(c.error().to_string());
  return *c;
}

// The recipient travels exactly as written; the fake faucet answers with it as hex status.
TEST(FaucetClient, SendsTheRecipientUnchanged) {
  auto client = connected();
  for (std::string recipient : {std::string(" 0xAB "), std::string("not an address"), std::string()}) {
    auto r = rt::block_on(client.request_gas(GasRequest{recipient}));
    ASSERT_TRUE(r) << r.error().to_string();
    // BCS puts a ULEB128 length before a string, which is a single byte for lengths below 128, so
    // keep the recipients shorter than that. " 0xAB " has 6 characters and comes back as
    // 06203078414220; the empty recipient comes back as just 00.
    const std::string sent(1, static_cast<char>(recipient.size()));
    EXPECT_EQ(r->status, hex(sent + recipient));
    ASSERT_EQ(r->coins_sent.size(), 1u);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(r->coins_sent[0], (GasCoinInfo{10, "i", "d"}));
  }
}

TEST(FaucetClient, NoCoinsIsAnEmptyList) {
  auto client = connected();
  // 01 73 is the one-character status "s" and 00 is a coin count of zero.
  peer().script(kPath, bcs_peer::unhex("017300"));
  auto r = rt::block_on(client.request_gas(GasRequest{"r"}));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->status, "s");
  EXPECT_TRUE(r->coins_sent.empty());
}

struct Failure {
  const char* name;
  std::optional<std::string> body;  // hex; nullopt: no message
  // The gRPC status number the fake faucet sends. It can differ from want_code: with 0 (OK) and an
  // unusable body, the client itself must produce Internal.
  int code;
  std::string message;
  Code want_code;
  std::string want_text;  // the full node's status form, metadata included
};

class RequestGasFails : public ::testing::TestWithParam<Failure> {};

// Faucet statuses display in the full node's form, whole: the codec's and the call's own
// statuses carry no metadata, the faucet's status carries what the faucet sent.
TEST_P(RequestGasFails, WithTheStatus) {
  const auto& p = GetParam();
  auto client = connected();
  // No body and an empty body are different scripts: nullopt sends no message, while "" becomes a
  // present string of zero bytes.
  peer().script(kPath, p.body ? std::optional<std::string>(bcs_peer::unhex(*p.body)) : std::nullopt, p.code, p.message);
  auto r = rt::block_on(client.request_gas(GasRequest{"r"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, p.want_code);
  EXPECT_EQ(r.error().to_string(), p.want_text);
  // The script covers one answer only, so this second call gets the ordinary reply and shows that
  // the same client still works after a failure.
  EXPECT_TRUE(rt::block_on(client.request_gas(GasRequest{"r"})));
}

// Inserts the message as it stands, without escaping, so pass only text that has no quotes or
// backslashes.
std::string internal(const std::string& message) {
  return "status: Internal, message: \"" + message + "\", details: [], metadata: MetadataMap { headers: {} }";
}

// The split literals mark the BCS fields. In IdNotUtf8, 0173 is the status, 01 the coin count, the
// next eight bytes the little-endian amount 10, 01ff a one-byte id that is never valid UTF-8, and
// 0164 the digest "d". TrailingByte is a complete response plus one byte, and ShortAmount stops
// after four of the amount's eight bytes.
INSTANTIATE_TEST_SUITE_P(
    Answers, RequestGasFails,
    ::testing::Values(
        Failure{"OkWithoutMessage", std::nullopt, 0, "", Code::Internal, internal("Missing response message.")},
        Failure{"OkWithEmptyBody", "", 0, "", Code::Internal, internal("Missing response message.")},
        Failure{"IdNotUtf8", "0173" "01" "0a00000000000000" "01ff" "0164", 0, "", Code::Internal, internal("malformed utf8")},
        Failure{"TrailingByte", "017300" "00", 0, "", Code::Internal, internal("remaining input")},
        Failure{"ShortAmount", "0173" "01" "0a000000", 0, "", Code::Internal, internal("unexpected end of input")},
        Failure{"RateLimited", std::nullopt, 8, "too many requests", Code::ResourceExhausted,
                "status: ResourceExhausted, message: \"too many requests\", details: [], metadata: MetadataMap { "
                "headers: {\"content-type\": \"application/grpc\"} }"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaucetConnect, FailsWithTheTransportErrorTexts) {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  // Port 0 let the system choose a free port. It has to be read before the close, since a closed
  // acceptor has no local endpoint.
  auto port = probe.local_endpoint().port();
  probe.close();
  auto refused = rt::block_on(FaucetClient::connect("http://127.0.0.1:" + std::to_string(port)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "transport error");
  // An empty URL fails as a URI, with its own text, rather than as a refused connection.
  auto bad = rt::block_on(FaucetClient::connect(""));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid URI");
}

}  // namespace
