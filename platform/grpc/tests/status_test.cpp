/*
 * Checks how gRPC statuses are named, printed and derived from HTTP codes and response trailers.
 * Table rows and literal strings pin the exact output, so a change of wording or escaping shows up
 * here. The trailer cases run through one parameterised body, which fills a MetadataMap, passes it
 * to status_from_trailers and compares the code, message, details and leftover metadata. The tests
 * share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/grpc/session.hpp"
#include "platform/grpc/status.hpp"

namespace g = platform::grpc;
using g::Code;

namespace {

TEST(StatusCodes, NamesConstantsAndDescriptions) {
  struct Row {
    Code code;
    const char* name;
    const char* constant;
    const char* description;
  };
  const Row rows[] = {
      {Code::Ok, "Ok", "OK", "The operation completed successfully"},
      {Code::NotFound, "NotFound", "NOT_FOUND", "Some requested entity was not found"},
      {Code::PermissionDenied, "PermissionDenied", "PERMISSION_DENIED",
       "The caller does not have permission to execute the specified operation"},
      {Code::FailedPrecondition, "FailedPrecondition", "FAILED_PRECONDITION",
       "The system is not in a state required for the operation's execution"},
      {Code::Unauthenticated, "Unauthenticated", "UNAUTHENTICATED",
       "The request does not have valid authentication credentials"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(g::code_name(r.code), r.name);
    EXPECT_EQ(g::code_constant(r.code), r.constant);
    EXPECT_EQ(g::code_description(r.code), r.description);
  }
  // 16 is the highest code gRPC defines. Numbers on either side of the range must become Unknown
  // instead of being cast to an enum value that has no name.
  EXPECT_EQ(g::code_from_i32(16), Code::Unauthenticated);
  EXPECT_EQ(g::code_from_i32(17), Code::Unknown);
  EXPECT_EQ(g::code_from_i32(-1), Code::Unknown);
}

TEST(StatusDisplay, FullForm) {
  g::Status st(Code::NotFound, "no \"object\"\tat\\ 1\n\x01");
  // The explicit length keeps the trailing zero byte, which would otherwise end the C string.
  // Details print as unsigned decimals, so 0xff must appear as 255 and not -1.
  st.details = std::string("\x01\xff\x00", 3);
  st.metadata.append("content-type", "application/grpc");
  // Metadata values are escaped by another rule than the message: bytes from 0x7f up come out as
  // hex pairs, so the two UTF-8 bytes c3 a9 stay separate escapes.
  st.metadata.append("x-note", "say \"hi\"\x7f\xc3\xa9");
  EXPECT_EQ(st.to_string(),
            "status: NotFound, message: \"no \\\"object\\\"\\tat\\\\ 1\\n\\u{1}\", "
            "details: [1, 255, 0], metadata: MetadataMap { headers: {\"content-type\": "
            "\"application/grpc\", \"x-note\": \"say \\\"hi\\\"\\x7f\\xc3\\xa9\"} }");
  EXPECT_EQ(g::Status().to_string(),
            "status: Ok, message: \"\", details: [], metadata: MetadataMap { headers: {} }");
}

TEST(StatusDisplay, ShortForm) {
  EXPECT_EQ(g::Status(Code::Internal, "remaining input").to_short_string(),
            "code: 'Internal error', message: \"remaining input\"");
  // An empty message leaves out its whole label in the short form, while the full form still
  // prints it as "".
  EXPECT_EQ(g::Status(Code::Internal, "").to_short_string(), "code: 'Internal error'");
  auto src = std::make_shared<g::TransportError>(g::TransportError::Kind::Transport,
                                                 "connection refused");
  EXPECT_EQ(g::Status(Code::Unavailable, "", src).to_short_string(),
            "code: 'The service is currently unavailable', source: Transport(\"connection refused\")");
  // The error's own text names only its kind; the detail "connection refused" appears only when a
  // status prints it as its source.
  EXPECT_EQ(src->to_string(), "transport error");
  EXPECT_EQ(g::TransportError(g::TransportError::Kind::InvalidUri, "x").to_string(), "invalid URI");
}

TEST(StatusMapping, HttpStatus) {
  // The mapping follows the transport's meaning, not the similar name: 404 gives Unimplemented,
  // not NotFound. The last two rows, 500 and 301, stand for codes without a mapping of their own.
  const std::pair<int, Code> rows[] = {
      {400, Code::Internal},    {401, Code::Unauthenticated}, {403, Code::PermissionDenied},
      {404, Code::Unimplemented}, {429, Code::Unavailable},   {502, Code::Unavailable},
      {503, Code::Unavailable}, {504, Code::Unavailable},     {500, Code::Unknown},
      {301, Code::Unknown},
  };
  for (auto [http, code] : rows) EXPECT_EQ(g::code_from_http_status(http), code) << http;
}

TEST(StatusMapping, PercentDecoding) {
  // %C3%A9 yields two raw bytes, and %25 yields a percent sign that is not decoded a second time.
  EXPECT_EQ(g::percent_decode("caf%C3%A9 100%25"), "caf\xc3\xa9 100%");
  // Malformed escapes pass through unchanged: a percent before a space, one before a non-hex
  // digit, and one cut off by the end of the text.
  EXPECT_EQ(g::percent_decode("50% off %z1 %4"), "50% off %z1 %4");
}

// One row of the trailer table. The name becomes the test's suffix, so googletest needs it unique
// and made of letters, digits or underscores. The trailers are a vector of pairs, which keeps
// their order and allows repeated keys.
struct TrailerCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> trailers;
  Code code;
  std::string message;
  std::string details;
};

class Trailers : public ::testing::TestWithParam<TrailerCase> {};

TEST_P(Trailers, BuildStatus) {
  const auto& c = GetParam();
  g::MetadataMap m;
  for (const auto& [k, v] : c.trailers) m.append(k, v);
  auto st = g::status_from_trailers(m);
  EXPECT_EQ(st.code, c.code);
  EXPECT_EQ(st.message, c.message);
  EXPECT_EQ(st.details, c.details);
  // Entries that feed the status itself must not reappear as metadata, even when their value was
  // unusable, as in the "badbase64" case.
  for (const auto& [k, v] : st.metadata) {
    EXPECT_NE(k[0], ':');
    EXPECT_NE(k, "grpc-status");
    EXPECT_NE(k, "grpc-message");
    EXPECT_NE(k, "grpc-status-details-bin");
  }
}

// A present but unusable grpc-status gives Unknown, while an absent one gives Internal with a
// fixed message. Undecodable details leave the code intact and the details empty. "AQI" lacks its
// final '=' and must still decode to two bytes. In "notutf8", 0xFF and the cut-off 0xC3 each
// become U+FFFD (ef bf bd); that literal is split before "b" because b is a hex digit and would
// extend the \xbd escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, Trailers,
    ::testing::Values(
        TrailerCase{"ok", {{"grpc-status", "0"}}, Code::Ok, "", ""},
        TrailerCase{"notfound", {{"grpc-status", "5"}, {"grpc-message", "caf%C3%A9 %22q%22%0A"}},
                    Code::NotFound, "caf\xc3\xa9 \"q\"\n", ""},
        TrailerCase{"notutf8", {{"grpc-status", "2"}, {"grpc-message", "a%FFb%C3"}}, Code::Unknown,
                    "a\xef\xbf\xbd" "b\xef\xbf\xbd", ""},
        TrailerCase{"toolarge", {{"grpc-status", "17"}}, Code::Unknown, "", ""},
        TrailerCase{"notnumber", {{"grpc-status", "abc"}}, Code::Unknown, "", ""},
        TrailerCase{"negative", {{"grpc-status", "-1"}}, Code::Unknown, "", ""},
        TrailerCase{"empty", {{"grpc-status", ""}}, Code::Unknown, "", ""},
        TrailerCase{"missing", {{"x", "y"}}, Code::Internal,
                    "server closed the stream without sending a grpc-status", ""},
        TrailerCase{"padded", {{"grpc-status", "3"}, {"grpc-status-details-bin", "AQID"}, {"a", "b"}},
                    Code::InvalidArgument, "", "\x01\x02\x03"},
        TrailerCase{"unpadded", {{"grpc-status", "3"}, {"grpc-status-details-bin", "AQI"}},
                    Code::InvalidArgument, "", "\x01\x02"},
        TrailerCase{"badbase64", {{"grpc-status", "3"}, {"grpc-status-details-bin", "!!"}},
                    Code::InvalidArgument, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Trailers, MetadataKeepsOtherEntriesInOrder) {
  g::MetadataMap m;
  m.append("grpc-status", "13");
  m.append("x-b", "2");
  m.append("grpc-message", "boom");
  m.append("x-a", "1");
  m.append("x-b", "3");
  auto st = g::status_from_trailers(m);
  // Removing the two grpc entries must not reorder the rest or merge the repeated x-b key.
  std::vector<g::MetadataMap::Entry> want{{"x-b", "2"}, {"x-a", "1"}, {"x-b", "3"}};
  EXPECT_EQ(st.metadata.entries(), want);
}

}  // namespace
