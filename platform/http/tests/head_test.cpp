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
        HeadCase{"an_interim_heads_lengths_are_forgotten",
             {{"HTTP/1.1 100 Continue\r\n"}, {"Content-Length: 1, 2\r\n"}, {"\r\n", 100},
              {"HTTP/1.1 200 OK\r\n"}, {"Content-Length: 3\r\n"}, {"\r\n", 200}},
             true, 200, 0, "", 3, std::nullopt},
        HeadCase{"an_interim_heads_invalid_length_is_forgotten",
             {{"HTTP/1.1 100 Continue\r\n"}, {"Content-Length: 0x7\r\n"}, {"\r\n", 100},
              {"HTTP/1.1 200 OK\r\n"}, {"Content-Length: 3\r\n"}, {"\r\n", 200}},
             true, 200, 0, "", 3, std::nullopt},
        HeadCase{"bare_line_feeds",
             {{"HTTP/1.1 200 OK\n"}, {"Content-Encoding: br\n"}, {"\n", 200}, {"Content-Encoding: gzip\n"}},
             true, 200, 1, "br", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The Content-Length fields of one head, as the lines libcurl hands over: the length they state,
// or what is wrong with them. libcurl reads the last field's first number (skipping a "+"), so
// each invalid row would otherwise be framed by a length the head does not state.
TEST(Head, ContentLengths) {
  using enum ResponseHead::LengthFault;
  struct LengthCase {
    const char* name;
    std::vector<std::string> fields;  // each a whole line
    std::optional<std::uint64_t> length;
    ResponseHead::LengthFault fault = None;
  };
  const std::string cl = "Content-Length: ";
  const LengthCase rows[] = {
      {"one", {cl + "7\r\n"}, 7},
      {"zero", {cl + "0\r\n"}, 0},
      {"leading_zeros", {cl + "007\r\n"}, 7},
      {"no_space_after_the_colon", {"content-length:7\r\n"}, 7},
      {"tabs_around_it", {"Content-Length:\t7\t\r\n"}, 7},
      {"bare_line_feed", {cl + "7 \n"}, 7},
      {"no_line_ending", {cl + "7"}, 7},
      {"the_largest_libcurl_carries", {cl + "9223372036854775807\r\n"}, 9223372036854775807u},
      // A list of one value (RFC 9110 5.6.1: whitespace around elements, empty ones ignored).
      {"a_list_of_one_value", {cl + "7 ,\t7\r\n"}, 7},
      {"a_list_with_empty_elements", {cl + "7, 7,,007\r\n", "content-length:7\r\n"}, 7},
      // A carriage return in a field's value reads as a space (RFC 9110 5.5), as libcurl reads it.
      {"a_carriage_return_inside", {cl + "7\r, 7\r\n"}, 7},
      {"a_trailing_comma", {cl + "7,\r\n"}, 7},
      {"a_leading_comma", {cl + ",7\r\n"}, 7},  // libcurl refuses this one itself
      {"two_fields_of_one_value", {cl + "7\r\n", cl + "7\r\n"}, 7},
      // Not 1*DIGIT: the rows libcurl took as 7, 8, 8 and 0 bytes, and others.
      {"a_list_with_a_signed_value", {cl + "7, +8\r\n"}, std::nullopt, Invalid},
      {"then_trailing_letters", {cl + "7\r\n", cl + "8x\r\n"}, std::nullopt, Invalid},
      {"then_a_signed_value", {cl + "7\r\n", cl + "+8\r\n"}, std::nullopt, Invalid},
      {"hexadecimal", {cl + "0x7\r\n"}, std::nullopt, Invalid},
      {"trailing_letters_then_a_number", {cl + "8x\r\n", cl + "7\r\n"}, std::nullopt, Invalid},
      {"signed", {cl + "+7\r\n"}, std::nullopt, Invalid},
      {"negative", {cl + "-7\r\n"}, std::nullopt, Invalid},
      {"a_fraction", {cl + "7.0\r\n"}, std::nullopt, Invalid},
      {"two_numbers_in_one_element", {cl + "7 7\r\n"}, std::nullopt, Invalid},
      {"a_vertical_tab", {cl + "\v7\r\n"}, std::nullopt, Invalid},
      {"a_digit_outside_ascii", {cl + "\u0667\r\n"}, std::nullopt, Invalid},
      {"empty", {cl + "\r\n"}, std::nullopt, Invalid},
      {"only_whitespace", {"Content-Length: \t \r\n"}, std::nullopt, Invalid},
      {"only_commas", {cl + ", ,\r\n"}, std::nullopt, Invalid},
      {"past_2^63-1", {cl + "9223372036854775808\r\n"}, std::nullopt, Invalid},
      {"2^64-1", {cl + "18446744073709551615\r\n"}, std::nullopt, Invalid},
      {"past_2^64", {cl + "18446744073709551616\r\n"}, std::nullopt, Invalid},
      {"far_past_2^64", {cl + "000000000000000000000000000099999999999999999999999\r\n"}, std::nullopt, Invalid},
      {"leading_zeros_then_2^63-1", {cl + "00009223372036854775807\r\n"}, 9223372036854775807u},
      // Values that differ leave the body's end ambiguous.
      {"differ_over_fields", {cl + "300000\r\n", cl + "7\r\n"}, std::nullopt, Conflicting},
      {"differ_in_one_field", {cl + "300000, 7\r\n"}, std::nullopt, Conflicting},
      {"differ_then_one_of_them", {cl + "7,8\r\n", cl + "7\r\n"}, std::nullopt, Conflicting},
      {"leading_zeros_agree_then_another_differs", {cl + "7\r\n", cl + "0007\r\n", cl + "8\r\n"}, std::nullopt, Conflicting},
      // An invalid value outweighs differing ones, before them or after.
      {"differ_then_invalid", {cl + "300000\r\n", cl + "7\r\n", cl + "x\r\n"}, std::nullopt, Invalid},
      {"invalid_then_differ", {cl + "x\r\n", cl + "300000\r\n", cl + "7\r\n"}, std::nullopt, Invalid},
      {"invalid_in_a_list_that_differs", {cl + "300000, 7, +7\r\n"}, std::nullopt, Invalid},
  };
  for (const auto& row : rows) {
    ResponseHead head;
    head.line("HTTP/1.1 200 OK\r\n");
    for (const auto& field : row.fields) EXPECT_FALSE(head.line(field)) << row.name;
    ASSERT_TRUE(head.line("\r\n")) << row.name;
    head.ended(200);
    EXPECT_EQ(head.content_length(), row.length) << row.name;
    EXPECT_EQ(head.length_fault(), row.fault) << row.name;
  }
}

}  // namespace
}  // namespace platform::http
