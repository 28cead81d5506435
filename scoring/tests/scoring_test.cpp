// Scoring records against golden bytes, and the scoring client against a fake service.
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "grpc-codec/tests/bcs_peer.hpp"
#include "platform/core/bcs.hpp"
#include "platform/core/tests/golden.hpp"
#include "platform/runtime/runtime.hpp"
#include "scoring/scoring.hpp"

namespace {

namespace bcs = platform::bcs;
namespace rt = platform::runtime;
using bcs_peer::hex;
using bcs_peer::peer;
using bcs_peer::unhex;
using platform::grpc::Code;
using scoring::HealthResponse;
using scoring::ManifestInput;
using scoring::ScoreRequest;
using scoring::ScoreResponse;
using scoring::ScoringClient;

const nlohmann::json& vectors() { return golden::file("bcs_services.json"); }

// The vectors give each float as the integer of its 32-bit pattern, so no decimal rounding comes
// in: 1065353216 (0x3f800000) becomes 1.0f. The bytes are copied, not converted; a cast would give
// 1065353216.0f instead.
std::vector<float> floats(const nlohmann::json& bits) {
  std::vector<float> out;
  for (const auto& b : bits) {
    uint32_t v = b.get<uint32_t>();
    float f;
    std::memcpy(&f, &v, sizeof f);
    out.push_back(f);
  }
  return out;
}

// The inverse of floats(). Tests compare patterns rather than floats, since a NaN is unequal to
// itself and -0.0f equals 0.0f, although their bytes on the wire differ.
std::vector<uint32_t> bits_of(const std::vector<float>& v) {
  std::vector<uint32_t> out;
  for (float f : v) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    out.push_back(b);
  }
  return out;
}

ManifestInput manifest_of(const nlohmann::json& j) {
  ManifestInput m;
  m.url = j["url"];
  m.checksum = j["checksum"];
  m.size = j["size"];
  // A JSON null must stay nullopt, as it encodes differently from an empty key; reading null as a
  // string would also throw.
  if (!j["decryption_key"].is_null()) m.decryption_key = j["decryption_key"].get<std::string>();
  return m;
}

ScoreRequest request_of(const nlohmann::json& j) {
  ScoreRequest r;
  r.data_url = j["data_url"];
  r.data_checksum = j["data_checksum"];
  r.data_size = j["data_size"];
  for (const auto& m : j["models"]) r.models.push_back(manifest_of(m));
  r.target_embedding = floats(j["target_embedding"]);
  r.seed = j["seed"];
  return r;
}

template <class T>
std::string bytes_of(const T& v) {
  auto b = bcs::to_bytes(v);
  EXPECT_TRUE(b) << b.error().to_string();
  return std::string(b->begin(), b->end());
}

template <class T>
bcs::Res<T> parse(std::string_view bytes) {
  // The span only views the caller's bytes. A temporary from unhex() lives until the end of the
  // full expression, and the decoded record owns its strings, so the result may outlive it.
  return bcs::from_bytes<T>(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// ---------------------------------------------------------------- records

TEST(ScoringRecords, ManifestInputMatchesGoldenBytes) {
  // Both directions are held against the golden hex. A round trip alone would still pass if the
  // encoder and the decoder had the same two fields swapped.
  for (const auto& c : golden::rows(vectors(), "manifest_input")) {
    auto m = manifest_of(c["value"]);
    EXPECT_EQ(hex(bytes_of(m)), c["hex"].get<std::string>());
    auto back = parse<ManifestInput>(unhex(c["hex"].get<std::string>()));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, m);
  }
}

TEST(ScoringRecords, ScoreRequestMatchesGoldenBytes) {
  for (const auto& c : golden::rows(vectors(), "score_request")) {
    auto r = request_of(c["value"]);
    EXPECT_EQ(hex(bytes_of(r)), c["hex"].get<std::string>());
    // The codec writes the same bytes into a frame body.
    platform::grpc::Frame body;
    ASSERT_TRUE((codec::BcsEncoder<ScoreRequest>{}.encode(r, body)));
    EXPECT_EQ(hex(bcs_peer::text(body)), c["hex"].get<std::string>());
    auto back = parse<ScoreRequest>(unhex(c["hex"].get<std::string>()));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(bits_of(back->target_embedding), bits_of(r.target_embedding));
    // The embeddings were just compared by their bits. Both are emptied so that the record's own
    // operator==, which compares floats by value, can check the remaining fields even when a row
    // holds a NaN.
    back->target_embedding = r.target_embedding = {};
    EXPECT_EQ(*back, r);
  }
}

TEST(ScoringRecords, ScoreResponseDecodesGoldenBytes) {
  for (const auto& c : golden::rows(vectors(), "score_response")) {
    const auto& v = c["value"];
    // The result has two layers: the outer one tells whether decoding failed, the inner one
    // whether there was a message at all. Both must hold before the response is read.
    auto r = codec::BcsDecoder<ScoreResponse>{}.decode(unhex(c["hex"].get<std::string>()));
    ASSERT_TRUE(r && *r) << (r ? "empty" : r.error().to_string());
    const ScoreResponse& s = **r;
    EXPECT_EQ(s.winner, v["winner"].get<uint32_t>());
    // The JSON already holds bit patterns, so they are compared as integers without going through
    // floats().
    EXPECT_EQ(bits_of(s.loss_score), v["loss_score"].get<std::vector<uint32_t>>());
    EXPECT_EQ(bits_of(s.embedding), v["embedding"].get<std::vector<uint32_t>>());
    EXPECT_EQ(bits_of(s.distance), v["distance"].get<std::vector<uint32_t>>());
    EXPECT_EQ(hex(bytes_of(s)), c["hex"].get<std::string>());
  }
}

TEST(ScoringRecords, HealthResponseGoldenBytes) {
  for (const auto& c : golden::rows(vectors(), "health_response")) {
    auto r = codec::BcsDecoder<HealthResponse>{}.decode(unhex(c["hex"].get<std::string>()));
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->healthy, c["value"]["healthy"].get<bool>());
  }
  // HealthRequest lists no fields, and BCS writes nothing for a struct without fields, so the
  // frame body must stay empty.
  platform::grpc::Frame body;
  ASSERT_TRUE((codec::BcsEncoder<scoring::HealthRequest>{}.encode({}, body)));
  EXPECT_TRUE(body.empty());
}

// One undecodable ScoreResponse body: the test's name suffix, the body in hex and the exact status
// message expected.
struct BadResponse {
  const char* name;
  const char* hex;
  const char* message;
};

class ScoreResponseFails : public ::testing::TestWithParam<BadResponse> {};

TEST_P(ScoreResponseFails, WithInternalAndTheBcsText) {
  auto r = codec::BcsDecoder<ScoreResponse>{}.decode(unhex(GetParam().hex));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::Internal);
  EXPECT_EQ(r.error().message, GetParam().message);
}

// A body is the winner as eight little-endian bytes, then three counted sequences. In
// 0000000001000000 the fifth byte is 1, which makes 2^32 = 4294967296, one more than 32 bits hold.
// 8000 spells the count 0 in two ULEB128 bytes where one would do. ffffffff07 is 2^31 - 1 =
// 2147483647, which passes as a count, so the error comes from the missing elements.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ScoreResponseFails,
    ::testing::Values(
        BadResponse{"WinnerOver32Bits", "0000000001000000" "00" "00" "00", "invalid value: integer `4294967296`, expected usize"},
        BadResponse{"WinnerMax64", "ffffffffffffffff" "00" "00" "00", "invalid value: integer `18446744073709551615`, expected usize"},
        BadResponse{"MissingDistance", "0100000000000000" "00" "00", "unexpected end of input"},
        BadResponse{"TrailingByte", "0100000000000000" "00" "00" "00" "00", "remaining input"},
        BadResponse{"NonMinimalCount", "0100000000000000" "8000" "00" "00", "ULEB128 encoding was not minimal in size"},
        BadResponse{"HugeCountShortBody", "0100000000000000" "ffffffff07" "00", "unexpected end of input"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- client against the fake service

ScoringClient connected() {
  // Each call opens a new connection to the shared fake service. It throws on failure because the
  // ASSERT macros work only in functions returning void; GoogleTest reports the exception as a
  // failed test.
  auto c = rt::block_on(ScoringClient::connect(peer().url()));
  if (!c) throw std::runtime_error(c.error().to_string());
  return *c;
}

TEST(ScoringClient, ScoreSendsTheRecordAndReturnsTheAnswer) {
  auto client = connected();
  // No answer is scripted here, so the values checked below are the fake service's default ones
  // and do not come from the row. The row supplies the request and the bytes the service must have
  // received.
  const auto& row = vectors().at("score_request").at(2);
  auto r = rt::block_on(client.score(request_of(row["value"])));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->winner, 1u);
  EXPECT_EQ(r->loss_score, std::vector<float>{0.5f});
  EXPECT_TRUE(r->embedding.empty());
  EXPECT_EQ(r->distance, (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(hex(peer().last(std::string(scoring::kScorePath))), row["hex"].get<std::string>());
}

TEST(ScoringClient, EmptyModelsAndEmbeddingStillSendBothCounts) {
  auto client = connected();
  ScoreRequest req;
  req.data_url = "a";
  req.data_checksum = "b";
  req.data_size = 3;
  ASSERT_TRUE(rt::block_on(client.score(req)));
  // In order: length 1 and "a", length 1 and "b", the size 3 as a little-endian u64, a zero count
  // for the models, a zero count for the embedding, and the seed 0 as a u64.
  EXPECT_EQ(hex(peer().last(std::string(scoring::kScorePath))), "0161" "0162" "0300000000000000" "00" "00" "0000000000000000");
}

TEST(ScoringClient, HealthSendsAnEmptyBody) {
  auto client = connected();
  // The explicit length keeps the zero byte: built from the literal alone, the string would be
  // empty and the call would fail for want of a message. The script serves one call, so the second
  // health() gets the default, healthy answer.
  peer().script(std::string(scoring::kHealthPath), std::string("\x00", 1));
  auto sick = rt::block_on(client.health());
  ASSERT_TRUE(sick) << sick.error().to_string();
  EXPECT_FALSE(sick->healthy);
  EXPECT_EQ(peer().last(std::string(scoring::kHealthPath)), "");
  auto well = rt::block_on(client.health());
  ASSERT_TRUE(well) << well.error().to_string();
  EXPECT_TRUE(well->healthy);
}

// One scripted answer of the service and what the client must make of it. The path also selects
// which method the test calls.
struct Failure {
  const char* name;
  std::string path;
  std::optional<std::string> body;  // hex; nullopt: no message
  int code;
  std::string message;
  Code want_code;
  std::string want_text;  // scoring status text
};

class ScoringCallFails : public ::testing::TestWithParam<Failure> {};

TEST_P(ScoringCallFails, WithTheStatusAndItsText) {
  const auto& p = GetParam();
  auto client = connected();
  peer().script(p.path, p.body ? std::optional<std::string>(unhex(*p.body)) : std::nullopt, p.code, p.message);
  // Starts as a success and takes the error of whichever call is made, so that the checks below
  // serve both answer types. If the call succeeds, it stays a success and ASSERT_FALSE stops the
  // test.
  platform::Result<void, platform::grpc::Status> r;
  if (p.path == scoring::kScorePath) {
    auto s = rt::block_on(client.score(ScoreRequest{}));
    if (!s) r = platform::unexpected(s.error());
  } else {
    auto h = rt::block_on(client.health());
    if (!h) r = platform::unexpected(h.error());
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, p.want_code);
  EXPECT_EQ(scoring::status_text(r.error()), p.want_text);
  // After an OK from the service the failure is the client's own (a decoding failure or the
  // missing message): no response headers ride on it, though the service sent some.
  if (p.code == 0) {
    EXPECT_TRUE(r.error().metadata.empty()) << r.error().to_string();
  }
  // The client stays usable.
  EXPECT_TRUE(rt::block_on(client.health()));
}

// Failure stores its path as std::string, to which a string_view does not convert implicitly.
const std::string kScore(scoring::kScorePath);
const std::string kHealth(scoring::kHealthPath);

// An OK with no message and an OK with a zero-length one end in the same error. The server's own
// text is shown quoted, with its quotes and newline escaped, and the message part is left out when
// that text is empty. In 0100 the bool takes the 01 and the 00 remains; 02 is no bool at all.
INSTANTIATE_TEST_SUITE_P(
    Answers, ScoringCallFails,
    ::testing::Values(
        Failure{"OkWithoutMessage", kScore, std::nullopt, 0, "", Code::Internal,
                "code: 'Internal error', message: \"Missing response message.\""},
        Failure{"OkWithEmptyBody", kHealth, "", 0, "", Code::Internal,
                "code: 'Internal error', message: \"Missing response message.\""},
        Failure{"ServerStatus", kScore, std::nullopt, 14, "model \"m\" unreachable\n", Code::Unavailable,
                "code: 'The service is currently unavailable', message: \"model \\\"m\\\" unreachable\\n\""},
        Failure{"ServerStatusNoMessage", kHealth, std::nullopt, 8, "", Code::ResourceExhausted,
                "code: 'Some resource has been exhausted'"},
        Failure{"TrailingByte", kHealth, "0100", 0, "", Code::Internal,
                "code: 'Internal error', message: \"remaining input\""},
        Failure{"BadBool", kHealth, "02", 0, "", Code::Internal,
                "code: 'Internal error', message: \"expected boolean\""},
        Failure{"WinnerOver32Bits", kScore, "0000000001000000000000", 0, "", Code::Internal,
                "code: 'Internal error', message: \"invalid value: integer `4294967296`, expected usize\""}),
    [](const auto& info) { return std::string(info.param.name); });

// The 4 MiB receive limit holds; one byte less reaches the codec.
TEST(ScoringClient, ResponseOverFourMebibytesIsOutOfRange) {
  auto client = connected();
  // 4 * 1024 * 1024 + 1 = 4194305 bytes, one over the limit, so the channel refuses the message
  // and the decoder never sees it.
  peer().script_fill(kScore, 4 * 1024 * 1024 + 1);
  auto r = rt::block_on(client.score(ScoreRequest{}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::OutOfRange);
  EXPECT_EQ(r.error().message,
            "Error, decoded message length too large: found 4194305 bytes, the limit is: 4194304 bytes");
  // Exactly 4194304 bytes are let through. The call still fails, but with the codec's text: a
  // whole record was decoded and bytes were left over.
  peer().script_fill(kScore, 4 * 1024 * 1024);
  auto at_limit = rt::block_on(client.score(ScoreRequest{}));
  ASSERT_FALSE(at_limit);
  EXPECT_EQ(at_limit.error().message, "remaining input");
}

// The scheme picks TLS, whatever its case: a TLS handshake against the plain-text service fails.
TEST(ScoringConnect, HttpsSchemeUsesTls) {
  // Cuts off the scheme so that the same host and port can be tried under others.
  const std::string hostport = peer().url().substr(std::string("http://").size());
  // The control case: the upper-case plain scheme connects, so the failures below come from TLS
  // and not from the address or the capitals.
  EXPECT_TRUE(rt::block_on(ScoringClient::connect("HTTP://" + hostport)));
  for (const char* scheme : {"https://", "HTTPS://"}) {
    auto r = rt::block_on(ScoringClient::connect(scheme + hostport));
    ASSERT_FALSE(r) << scheme;
    EXPECT_EQ(r.error().to_string(), "transport error");
  }
}

TEST(ScoringConnect, FailsWithTheTransportErrorTexts) {
  asio::io_context io;
  // Port 0 lets the system pick a free port. Once the acceptor is closed nothing listens there, so
  // connecting to it is refused.
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto port = probe.local_endpoint().port();
  probe.close();
  auto refused = rt::block_on(ScoringClient::connect("http://127.0.0.1:" + std::to_string(port)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "transport error");
  // The space makes the host malformed, which must be told apart from a connection that failed.
  auto bad = rt::block_on(ScoringClient::connect("http://exa mple.com"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid URI");
}

TEST(ScoringClient, ClosedChannelIsNotReady) {
  auto client = connected();
  // channel() gives a const reference, so a temporary copy is closed. Copies share the connection,
  // so the client's own handle is closed with it.
  platform::grpc::Channel(client.channel()).close();
  auto r = rt::block_on(client.health());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::Unknown);
  EXPECT_EQ(r.error().message, "Service was not ready: transport error");
}

}  // namespace
