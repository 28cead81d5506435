// Admin records against golden bytes, and the admin client against a fake service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "admin/admin.hpp"
#include "grpc-codec/tests/bcs_peer.hpp"
#include "platform/core/tests/golden.hpp"
#include "platform/grpc/framing.hpp"
#include "platform/runtime/runtime.hpp"

namespace {

namespace rt = platform::runtime;
using admin::AdminClient;
using admin::AdvanceEpochRequest;
using admin::AdvanceEpochResponse;
using bcs_peer::peer;
using bcs_peer::unhex;
using platform::grpc::Code;

// The path as an owned string, used both to script the peer's answer and to look up the last body
// it received.
const std::string kPath(admin::kAdvanceEpochPath);

TEST(AdminRecords, GoldenBytes) {
  for (const auto& c : golden::rows("bcs_services.json", "advance_epoch_response")) {
    auto r = codec::BcsDecoder<AdvanceEpochResponse>{}.decode(unhex(c["hex"].get<std::string>()));
    // r tells whether decoding worked and *r whether it gave a message; both must hold before the
    // epoch is read.
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->epoch, c["value"]["epoch"].get<uint64_t>());
  }
  // The request is the five-byte frame of an empty message.
  codec::BcsCodec<AdvanceEpochRequest, AdvanceEpochResponse> bcs;
  auto frame = platform::grpc::detail::encode_request(bcs, AdvanceEpochRequest{});
  ASSERT_TRUE(frame);
  // One zero byte for the compression flag and four for the big-endian length 0; no payload
  // follows.
  EXPECT_EQ(bcs_peer::text(*frame), std::string(5, '\0'));
}

// Throws because gtest's ASSERT macros return void and so cannot be used in a function that
// returns a client.
AdminClient connected() {
  auto c = rt::block_on(AdminClient::connect(peer().url()));
  if (!c) throw std::runtime_error(c.error().to_string());
  return *c;
}

TEST(AdminClient, AdvanceEpochSendsAnEmptyBodyAndReturnsTheEpoch) {
  auto client = connected();
  auto r = rt::block_on(client.advance_epoch());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->epoch, 7u);
  // The peer's record leaves out the five-byte frame header, so a request without fields shows as
  // an empty string.
  EXPECT_EQ(peer().last(kPath), "");
}

// One scripted answer and the error the client must make of it. code is the number the peer sends,
// want_code what the caller sees: they differ when the peer reports 0 but the body is unusable.
struct Failure {
  const char* name;
  std::optional<std::string> body;  // hex; nullopt: no message
  int code;
  std::string message;
  Code want_code;
  std::string want_text;
};

class AdvanceEpochFails : public ::testing::TestWithParam<Failure> {};

TEST_P(AdvanceEpochFails, WithTheStatusAndItsText) {
  const auto& p = GetParam();
  auto client = connected();
  peer().script(kPath, p.body ? std::optional<std::string>(unhex(*p.body)) : std::nullopt, p.code, p.message);
  auto r = rt::block_on(client.advance_epoch());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, p.want_code);
  EXPECT_EQ(admin::status_text(r.error()), p.want_text);
  // The second call has no script of its own and must succeed: a scripted answer serves one call,
  // and a failed call leaves the client usable.
  EXPECT_TRUE(rt::block_on(client.advance_epoch()));
}

// The epoch is a u64 of eight little-endian bytes: seven end too early and nine leave one over, so
// both become Internal although the peer sent 0. The server's own status 9 passes through with its
// message.
INSTANTIATE_TEST_SUITE_P(
    Answers, AdvanceEpochFails,
    ::testing::Values(
        Failure{"OkWithEmptyBody", "", 0, "", Code::Internal,
                "code: 'Internal error', message: \"Missing response message.\""},
        Failure{"SevenBytes", "07000000000000", 0, "", Code::Internal,
                "code: 'Internal error', message: \"unexpected end of input\""},
        Failure{"NineBytes", "070000000000000000", 0, "", Code::Internal,
                "code: 'Internal error', message: \"remaining input\""},
        Failure{"ServerStatus", std::nullopt, 9, "not a local network", Code::FailedPrecondition,
                "code: 'The system is not in a state required for the operation's execution', message: \"not a local "
                "network\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
