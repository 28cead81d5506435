// Display texts and conversions of the RPC client's error values, and whether a failure of
// execute-and-wait came after the transaction took effect.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "rpc/api/error.hpp"
#include "rpc/api/typed_client.hpp"

namespace {

using namespace rpc::api;
namespace gr = rpc::proto::google_rpc;
using rpc::proto::Any;

// Encodes the message and puts it in an Any under the given URL. The URL is not checked against M,
// so a test can file one message type under another's URL, as the google.rpc.Help case below does.
template <class M>
Any pack(std::string type_url, const M& m) {
  Any a;
  a.type_url = std::move(type_url);
  auto bytes = rpc::proto::encode(m);
  a.value = rpc::proto::Bytes(std::move(bytes));
  return a;
}

// Takes the value bytes as they are, without encoding anything, for payloads that must fail to
// decode or must be empty.
Any raw(std::string type_url, std::vector<uint8_t> value) {
  Any a;
  a.type_url = std::move(type_url);
  a.value = rpc::proto::Bytes(std::move(value));
  return a;
}

// Status::details holds an encoded google_rpc Status as a string of bytes; this builds that
// string, so tests can put a whole body inside a transport status.
std::string status_bytes(const gr::Status& s) {
  auto bytes = rpc::proto::encode(s);
  return std::string(bytes.begin(), bytes.end());
}

// Domain and metadata are fixed, so two calls with the same reason compare equal, and a comparison
// with a decoded value covers the map entry as well as the reason.
gr::ErrorInfo info(std::string reason) {
  gr::ErrorInfo i;
  i.reason = std::move(reason);
  i.domain = "mirn.test";
  i.metadata = {{"k", "v"}};
  return i;
}

gr::RetryInfo retry(int64_t seconds) {
  gr::RetryInfo r;
  r.retry_delay = rpc::proto::Duration{seconds, 0};
  return r;
}

// ---------------------------------------------------------------- TryFromProtoError as a status

TEST(TryFromProtoError, StatusKeepsTheResponseMetadata) {
  // The key is appended twice so that the equality check below also covers a repeated key.
  MetadataMap md;
  md.append("x-node", "a");
  md.append("x-node", "b");
  auto st = status_from_error_with_metadata(TryFromProtoError::missing("effects"), md);
  EXPECT_EQ(st.code, Code::Unknown);
  EXPECT_EQ(st.message, "error converting from protobuf: field: effects reason: FIELD_MISSING");
  EXPECT_TRUE(st.details.empty());
  EXPECT_EQ(st.metadata, md);
  // An assertion rather than an expectation, because the next line dereferences the source.
  ASSERT_NE(st.source, nullptr);
  EXPECT_EQ(st.source->to_string(), st.message);
  // The short form describes the code in words ('Unknown error') where to_string() gives its name,
  // and it adds the source's debug form. The two metadata entries do not show in it.
  EXPECT_EQ(st.to_short_string(),
            "code: 'Unknown error', message: \"error converting from protobuf: field: effects reason: FIELD_MISSING\", "
            "source: TryFromProtoError { field_violation: FieldViolation { field: \"effects\", description: \"\", "
            "reason: \"FIELD_MISSING\", localized_message: None }, source: None }");

  // With an empty map the conversion adds no metadata of its own.
  auto bare = status_from_error_with_metadata(TryFromProtoError::missing("object"), {});
  EXPECT_TRUE(bare.metadata.empty());
}

// ---------------------------------------------------------------- RpcError

struct RpcTextCase {
  // One row per status code. An empty message stands for a status without one: the text is then
  // the code's description alone, otherwise the description, ": " and the message.
  Code code;
  std::string message;
  std::string text;
};

class RpcErrorText : public ::testing::TestWithParam<RpcTextCase> {};

TEST_P(RpcErrorText, Displays) {
  // Status keeps its message as a plain string while RpcError has an optional one, so the
  // conversion turns an empty message into an absent one; the last expectation checks that.
  auto e = RpcError::from(Status(GetParam().code, GetParam().message));
  EXPECT_EQ(e.code, GetParam().code);
  EXPECT_EQ(e.to_string(), GetParam().text);
  EXPECT_EQ(e.message.has_value(), !GetParam().message.empty());
}

// Covers the seventeen gRPC codes, Ok included. Only NotFound and Aborted carry a message, and
// these two rows fix the ": " separator; the others show that no separator is left behind without
// a message.
INSTANTIATE_TEST_SUITE_P(
    Codes, RpcErrorText,
    ::testing::Values(
        RpcTextCase{Code::Ok, "", "The operation completed successfully"},
        RpcTextCase{Code::Cancelled, "", "The operation was cancelled"},
        RpcTextCase{Code::Unknown, "", "Unknown error"},
        RpcTextCase{Code::InvalidArgument, "", "Client specified an invalid argument"},
        RpcTextCase{Code::DeadlineExceeded, "", "Deadline expired before operation could complete"},
        RpcTextCase{Code::NotFound, "no object returned", "Some requested entity was not found: no object returned"},
        RpcTextCase{Code::AlreadyExists, "", "Some entity that we attempted to create already exists"},
        RpcTextCase{Code::PermissionDenied, "",
                    "The caller does not have permission to execute the specified operation"},
        RpcTextCase{Code::ResourceExhausted, "", "Some resource has been exhausted"},
        RpcTextCase{Code::FailedPrecondition, "",
                    "The system is not in a state required for the operation's execution"},
        RpcTextCase{Code::Aborted, "locked", "The operation was aborted: locked"},
        RpcTextCase{Code::OutOfRange, "", "Operation was attempted past the valid range"},
        RpcTextCase{Code::Unimplemented, "", "Operation is not implemented or not supported"},
        RpcTextCase{Code::Internal, "", "Internal error"},
        RpcTextCase{Code::Unavailable, "", "The service is currently unavailable"},
        RpcTextCase{Code::DataLoss, "", "Unrecoverable data loss or corruption"},
        RpcTextCase{Code::Unauthenticated, "", "The request does not have valid authentication credentials"}));

TEST(RpcError, DropsMetadataAndSourceAndDecodesDetails) {
  gr::Status body;
  // The encoded body has a code and message of its own. Its message differs from the outer
  // status's "gone", so the checks below show that the message comes from the outer status and the
  // body supplies only the details.
  body.code = 5;
  body.message = "inner";
  body.details = {pack("/google.rpc.ErrorInfo", info("OBJECT_GONE")), pack("/google.rpc.RetryInfo", retry(3))};
  // The source and the metadata set here must leave no trace in the final text, which ends after
  // "gone".
  Status st(Code::NotFound, "gone", std::make_shared<rpc::types::detail::MessageCause>("cause"));
  st.details = status_bytes(body);
  st.metadata.append("x", "y");
  auto e = RpcError::from(st);
  EXPECT_EQ(e.code, Code::NotFound);
  EXPECT_EQ(e.message, "gone");
  ASSERT_TRUE(e.details);
  EXPECT_EQ(e.details->error_info, info("OBJECT_GONE"));
  EXPECT_EQ(e.details->retry_info, retry(3));
  // The body has no BadRequest entry, so that slot stays empty while its two neighbours are
  // filled.
  EXPECT_FALSE(e.details->bad_request);
  EXPECT_EQ(e.to_string(), "Some requested entity was not found: gone");
}

TEST(RpcError, DetailsThatAreNotAStatusGiveNone) {
  // None of these byte strings decodes to a status body with usable details. The conversion does
  // not fail on them: code and message carry over and only the details are absent.
  for (std::string details : {std::string("\xff"), std::string("\x0a\x05zz"), std::string("\x1a\x03\x0a\x01\xff")}) {
    Status st(Code::Aborted, "busy");
    st.details = details;
    auto e = RpcError::from(st);
    EXPECT_EQ(e.code, Code::Aborted);
    EXPECT_EQ(e.message, "busy");
    EXPECT_FALSE(e.details);
  }
  // A status without any recognised entry gives no details either.
  gr::Status body;
  body.code = 3;
  // This body does decode, unlike those above. Its payload is a well-formed ErrorInfo, but the
  // slot is chosen by URL, not by content, and Help has no slot.
  body.details = {pack("/google.rpc.Help", info("x"))};
  Status st(Code::InvalidArgument, "");
  st.details = status_bytes(body);
  auto e = RpcError::from(st);
  EXPECT_FALSE(e.message);
  EXPECT_FALSE(e.details);
  EXPECT_EQ(e.to_string(), "Client specified an invalid argument");
}

// ---------------------------------------------------------------- ErrorDetails

TEST(ErrorDetails, EmptyListGivesNothing) { EXPECT_FALSE(ErrorDetails::from_status_details({})); }

TEST(ErrorDetails, EachSlotFromItsExactTypeUrl) {
  gr::BadRequest bad;
  gr::FieldViolation fv;
  fv.field = "owner";
  fv.description = "not an address";
  fv.reason = "FIELD_INVALID";
  // Fills the optional nested message too, so that the comparison covers it after encoding and
  // decoding.
  fv.localized_message = gr::LocalizedMessage{"en-US", "bad owner"};
  // The same violation twice: repeated entries must be kept, not merged.
  bad.field_violations = {fv, fv};
  auto d = ErrorDetails::from_status_details({pack("/google.rpc.BadRequest", bad),
                                              pack("/google.rpc.ErrorInfo", info("A")),
                                              pack("/google.rpc.RetryInfo", retry(7))});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bad_request, bad);
  EXPECT_EQ(d->error_info, info("A"));
  EXPECT_EQ(d->retry_info, retry(7));
}

// The name becomes the suffix of the generated test's name, so each must be unique and use only
// characters GoogleTest accepts there.
struct UrlCase {
  std::string name;
  std::string type_url;
};

class ErrorDetailsUrlMismatch : public ::testing::TestWithParam<UrlCase> {};

// Only the exact type URL matches: no host name, no other case, nothing around it.
TEST_P(ErrorDetailsUrlMismatch, Skipped) {
  // The payload is a valid ErrorInfo in each case, so the URL alone causes the skip. A list with
  // nothing but skipped entries gives no value at all, not one with three empty slots.
  EXPECT_FALSE(ErrorDetails::from_status_details({pack(GetParam().type_url, info("A"))}));
}

// The generator names the cases by their name field because the URLs contain dots and slashes, and
// one is empty, which GoogleTest does not allow in test names.
INSTANTIATE_TEST_SUITE_P(Urls, ErrorDetailsUrlMismatch,
                         ::testing::Values(UrlCase{"Host", "type.googleapis.com/google.rpc.ErrorInfo"},
                                           UrlCase{"NoSlash", "google.rpc.ErrorInfo"},
                                           UrlCase{"Case", "/google.rpc.errorinfo"},
                                           UrlCase{"Trailing", "/google.rpc.ErrorInfo "},
                                           UrlCase{"Empty", ""}),
                         [](const auto& info) { return info.param.name; });

// Entries are taken in list order and a later one replaces the slot: delays of 1 and then 2
// seconds leave 2.
TEST(ErrorDetails, LastDecodedEntryWins) {
  auto d = ErrorDetails::from_status_details({pack("/google.rpc.RetryInfo", retry(1)),
                                              pack("/google.rpc.RetryInfo", retry(2))});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->retry_info, retry(2));
  EXPECT_FALSE(d->error_info);
  EXPECT_FALSE(d->bad_request);
}

TEST(ErrorDetails, UndecodableEntriesAreSkipped) {
  // A later entry that does not decode leaves the earlier one in place.
  auto d = ErrorDetails::from_status_details({pack("/google.rpc.ErrorInfo", info("first")),
                                              raw("/google.rpc.ErrorInfo", {0xff}),
                                              raw("/google.rpc.Unknown", {0x01})});
  ASSERT_TRUE(d);
  // The second ErrorInfo fails to decode, so it must neither clear the slot nor discard the whole
  // result.
  EXPECT_EQ(d->error_info, info("first"));
  // Nothing decoded: no details at all.
  EXPECT_FALSE(ErrorDetails::from_status_details(
      {raw("/google.rpc.ErrorInfo", {0x0a, 0x05}), raw("/google.rpc.RetryInfo", {0x0a, 0x01, 0xff})}));
  // An empty value decodes as the empty message.
  auto empty = ErrorDetails::from_status_details({raw("/google.rpc.RetryInfo", {})});
  // Present but equal to a default RetryInfo: an empty payload counts as decoded, which differs
  // from an absent slot.
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->retry_info, gr::RetryInfo{});
}

// ---------------------------------------------------------------- ExecuteAndWaitError

TEST(ExecuteAndWaitError, Texts) {
  Status aborted(Code::Aborted, "checkpoint stream ended unexpectedly");
  const std::string aborted_text =
      "status: Aborted, message: \"checkpoint stream ended unexpectedly\", details: [], metadata: MetadataMap { "
      "headers: {} }";
  // The stream case below appends this text to its own prefix, so the test stops here if the
  // status itself prints differently.
  ASSERT_EQ(aborted.to_string(), aborted_text);
  ExecuteAndWaitError::ExecutionResponse executed;
  // Gives the response metadata of its own, so that the empty-metadata check in the loop shows
  // that to_status() does not copy it.
  executed.metadata.append("x-digest", "abc");

  struct Case {
    ExecuteAndWaitError error;
    std::string text;
  };
  std::vector<Case> cases = {
      {ExecuteAndWaitError::Rpc{Status(Code::Unavailable, "connection refused")},
       "RPC error: status: Unavailable, message: \"connection refused\", details: [], metadata: MetadataMap { "
       "headers: {} }"},
      {ExecuteAndWaitError::MissingTransaction{}, "Request is missing the required transaction field"},
      {ExecuteAndWaitError::TransactionConversion{TryFromProtoError::missing("effects")},
       "Failed to convert transaction: error converting from protobuf: field: effects reason: FIELD_MISSING"},
      {ExecuteAndWaitError::CheckpointTimeout{executed}, "Transaction executed but checkpoint wait timed out"},
      {ExecuteAndWaitError::CheckpointStream{executed, aborted},
       "Transaction executed but checkpoint stream had an error: " + aborted_text},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    auto st = c.error.to_status();
    // Each kind maps to Internal, even when it wraps an Unavailable or Aborted status. The wrapped
    // code survives only inside the message, so callers that need it must look at the error's
    // variant.
    EXPECT_EQ(st.code, Code::Internal);
    EXPECT_EQ(st.message, c.text);
    EXPECT_TRUE(st.metadata.empty());
  }
  // The executed transaction's response stays available to the caller.
  ExecuteAndWaitError timeout = ExecuteAndWaitError::CheckpointTimeout{executed};
  // The response is reached through the variant; std::get throws if it holds another alternative.
  EXPECT_EQ(std::get<ExecuteAndWaitError::CheckpointTimeout>(timeout.value).response.metadata.get("x-digest"), "abc");
}

// An answer whose effects report this status on the wire (absent: a status without a flag).
// A failure carries InvalidArguments with `reason`, or nothing when `reason` is empty.
ExecuteAndWaitError::ExecutionResponse answered(std::optional<bool> success, std::string reason = {}) {
  ExecuteAndWaitError::ExecutionResponse r;
  // Creates the transaction, its effects and their status in one chain, so these levels are
  // present whatever the arguments; only the flag and the error vary.
  auto& status = r.message.transaction.emplace().effects.emplace().status.emplace();
  status.success = success;
  // The error depends on the reason alone, not on the flag, so answered(false) yields a failure
  // without an error.
  if (!reason.empty()) {
    auto& error = status.error.emplace();
    // The expected debug text below shows how this pair reads: kind 6 as InvalidArguments, and the
    // description as its reason.
    error.kind = 6;
    error.description = std::move(reason);
  }
  return r;
}

// A failure after the execution call answered carries the status its effects report, success
// or failure, and submission decides a retry by it alone; a failure before any answer carries
// none, whatever its text says.
TEST(ExecuteAndWaitFailure, TheAnswerAndItsEffectsStatus) {
  // The same status is used for a failed call and for a broken checkpoint stream. The first must
  // come out as unanswered and the second as answered, so the lock text cannot be what decides.
  const Status locked(Code::Aborted, "Object (0x2a, 1, d) already locked");
  const std::string success = "Success";
  const std::string failed = "Failure { error: InvalidArguments { reason: \"bad\" } }";
  // A transaction without effects; a default ExecutionResponse in the table goes one level further
  // and has no transaction either.
  ExecuteAndWaitError::ExecutionResponse no_effects;
  no_effects.message.transaction.emplace();
  struct Case {
    ExecuteAndWaitError error;
    bool answered;
    // Absent in two situations that only the answered flag tells apart: no answer came, or one
    // came whose status cannot be read.
    std::optional<std::string> effects_status;  // debug form
  };
  std::vector<Case> cases = {
      {ExecuteAndWaitError::Rpc{locked}, false, std::nullopt},
      {ExecuteAndWaitError::MissingTransaction{}, false, std::nullopt},
      {ExecuteAndWaitError::TransactionConversion{TryFromProtoError::missing("digest")}, false, std::nullopt},
      {ExecuteAndWaitError::CheckpointTimeout{answered(true)}, true, success},
      {ExecuteAndWaitError::CheckpointTimeout{answered(false, "bad")}, true, failed},
      // A failure without its error, or no flag: an answer all the same, with no status that reads.
      {ExecuteAndWaitError::CheckpointTimeout{answered(false)}, true, std::nullopt},
      {ExecuteAndWaitError::CheckpointTimeout{answered(std::nullopt)}, true, std::nullopt},
      {ExecuteAndWaitError::CheckpointTimeout{no_effects}, true, std::nullopt},
      {ExecuteAndWaitError::CheckpointTimeout{ExecuteAndWaitError::ExecutionResponse{}}, true, std::nullopt},
      {ExecuteAndWaitError::CheckpointStream{answered(true), locked}, true, success},
      {ExecuteAndWaitError::CheckpointStream{answered(false, "bad"), locked}, true, failed},
  };
  for (const auto& c : cases) {
    auto failure = client::failure_of(c.error);
    EXPECT_EQ(failure.answered, c.answered) << c.error.to_string();
    // Presence is compared first, and fatally, because the next check dereferences the failure's
    // status whenever one is expected.
    ASSERT_EQ(failure.effects_status.has_value(), c.effects_status.has_value()) << c.error.to_string();
    if (c.effects_status) {
      EXPECT_EQ(failure.effects_status->debug_string(), *c.effects_status);
    }
    // The reported status must be the one to_status() gives, so an Rpc failure appears here as
    // Internal too, not under its original code.
    EXPECT_EQ(failure.status.to_string(), c.error.to_status().to_string());
  }
}

}  // namespace
