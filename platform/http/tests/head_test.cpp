// What a response head says, from the lines libcurl hands the header callback, written out as
// libcurl hands them: which line is a status line, which head is final, and that nothing after
// the final head (trailers) changes it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/http/head.hpp"

namespace platform::http {
namespace {

struct HeadLine {
  const char* text;
  long status = 0;  // libcurl's status code at a blank line
};

struct HeadCase {
  const char* name;
  std::vector<HeadLine> lines;
  bool final;
  long status;
  unsigned codings;
  const char* coding;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> location;
  bool conflicting_length = false;
};

class Head : public ::testing::TestWithParam<HeadCase> {};

TEST_P(Head, Reads) {
  const auto& c = GetParam();
  ResponseHead head;
  for (const auto& l : c.lines) {
    if (head.line(l.text)) head.ended(l.status);
  }
  EXPECT_EQ(head.final(), c.final);
  EXPECT_EQ(head.status(), c.status);
  EXPECT_EQ(head.coding_count(), c.codings);
  EXPECT_EQ(head.coding(), c.coding);
  EXPECT_EQ(head.content_length(), c.content_length);
  EXPECT_EQ(head.location(), c.location);
  EXPECT_EQ(head.conflicting_length(), c.conflicting_length);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Head,
    ::testing::Values(
        HeadCase{"plain",
             {{"HTTP/1.1 200 OK\r\n"}, {"Content-Length: 5\r\n"}, {"\r\n", 200}},
             true, 200, 0, "", 5, std::nullopt},
        HeadCase{"not_ended_yet", {{"HTTP/1.1 200 OK\r\n"}, {"Content-Encoding: gzip\r\n"}}, false, 0, 1, "gzip",
             std::nullopt, std::nullopt},
        // A field that looks like a status line is a field: the coding stays.
        HeadCase{"field_named_like_a_status_line",
             {{"HTTP/1.1 200 OK\r\n"}, {"Content-Encoding: gzip\r\n"}, {"HTTP/1.1: x\r\n"},
              {"Content-Length: 9\r\n"}, {"\r\n", 200}},
             true, 200, 1, "gzip", 9, std::nullopt},
        // Trailers after a chunked body (libcurl sends no blank line after them) change nothing.
        HeadCase{"trailers",
             {{"HTTP/1.1 200 OK\r\n"}, {"Transfer-Encoding: chunked\r\n"}, {"\r\n", 200}, {"HTTP/1.1: 500\r\n"},
              {"Content-Encoding: gzip\r\n"}, {"HTTP/1.1 500 Internal Server Error\r\n"}, {"\r\n", 500}},
             true, 200, 0, "", std::nullopt, std::nullopt},
        // An interim head's fields do not carry over to the final one.
        HeadCase{"interim_then_final",
             {{"HTTP/1.1 100 Continue\r\n"}, {"Content-Encoding: br\r\n"}, {"Content-Length: 3\r\n"}, {"\r\n", 100},
              {"HTTP/1.1 200 OK\r\n"}, {"Content-Encoding: zstd\r\n"}, {"\r\n", 200}},
             true, 200, 1, "zstd", std::nullopt, std::nullopt},
        HeadCase{"interim_only", {{"HTTP/1.1 103 Early Hints\r\n"}, {"Link: </x>\r\n"}, {"\r\n", 103}}, false, 0, 0, "",
             std::nullopt, std::nullopt},
        HeadCase{"http2", {{"HTTP/2 404 \r\n"}, {"content-encoding: deflate\r\n"}, {"\r\n", 404}}, true, 404, 1,
             "deflate", std::nullopt, std::nullopt},
        HeadCase{"redirect",
             {{"HTTP/1.1 302 Found\r\n"}, {"Location:  /next \r\n"}, {"Content-Encoding: zstd\r\n"}, {"\r\n", 302}},
             true, 302, 1, "zstd", std::nullopt, "/next"},
        // Transfer codings count as codings of the body, chunked (libcurl's) does not.
        HeadCase{"transfer_coding",
             {{"HTTP/1.1 200 OK\r\n"}, {"Transfer-Encoding: gzip, chunked\r\n"}, {"\r\n", 200}},
             true, 200, 1, "gzip", std::nullopt, std::nullopt},
        HeadCase{"only_chunked_and_identity",
             {{"HTTP/1.1 200 OK\r\n"}, {"Transfer-Encoding: identity, chunked\r\n"},
              {"Content-Encoding: identity,none\r\n"}, {"\r\n", 200}},
             true, 200, 0, "", std::nullopt, std::nullopt},
        HeadCase{"stacked_in_one_field",
             {{"HTTP/1.1 200 OK\r\n"}, {"Content-Encoding: zstd, zstd,zstd\r\n"}, {"\r\n", 200}},
             true, 200, 3, "zstd", std::nullopt, std::nullopt},
        HeadCase{"stacked_over_fields",
             {{"HTTP/1.1 200 OK\r\n"}, {"CONTENT-ENCODING:  GZIP \r\n"}, {"Transfer-Encoding: br, chunked\r\n"},
              {"\r\n", 200}},
             true, 200, 2, "gzip", std::nullopt, std::nullopt},
        HeadCase{"unparsable_length_ignored",
             {{"HTTP/1.1 200 OK\r\n"}, {"Content-Length: 12x\r\n"}, {"\r\n", 200}},
             true, 200, 0, "", std::nullopt, std::nullopt},
        // Lengths that differ leave the body's end ambiguous; one length repeated is that length.
        HeadCase{"lengths_differ_over_fields",
             {{"HTTP/1.1 200 OK\r\n"}, {"Content-Length: 300000\r\n"}, {"Content-Length: 7\r\n"}, {"\r\n", 200}},
             true, 200, 0, "", std::nullopt, std::nullopt, true},
        HeadCase{"lengths_differ_in_one_field",
             {{"HTTP/1.1 200 OK\r\n"}, {"Content-Length: 300000, 7\r\n"}, {"\r\n", 200}},
             true, 200, 0, "", std::nullopt, std::nullopt, true},
        HeadCase{"differing_lengths_then_one_of_them",
             {{"HTTP/1.1 200 OK\r\n"}, {"Content-Length: 7,8\r\n"}, {"Content-Length: 7\r\n"}, {"\r\n", 200}},
             true, 200, 0, "", std::nullopt, std::nullopt, true},
        HeadCase{"a_length_repeated",
             {{"HTTP/1.1 200 OK\r\n"}, {"Content-Length: 7, 7,,007\r\n"}, {"content-length:7\r\n"}, {"\r\n", 200}},
             true, 200, 0, "", 7, std::nullopt},
        HeadCase{"an_interim_heads_lengths_are_forgotten",
             {{"HTTP/1.1 100 Continue\r\n"}, {"Content-Length: 1, 2\r\n"}, {"\r\n", 100},
              {"HTTP/1.1 200 OK\r\n"}, {"Content-Length: 3\r\n"}, {"\r\n", 200}},
             true, 200, 0, "", 3, std::nullopt},
        HeadCase{"bare_line_feeds",
             {{"HTTP/1.1 200 OK\n"}, {"Content-Encoding: br\n"}, {"\n", 200}, {"Content-Encoding: gzip\n"}},
             true, 200, 1, "br", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::http
