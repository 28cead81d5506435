// The listings' requests and target forms, and the owned-object collection over a scripted
// stream. Expected texts and paths are written by hand.
#include "python-sdk/src/listings.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/grpc/status.hpp"
#include "python-sdk/tests/run_here.hpp"

namespace {

using namespace pysdk;
namespace value = platform::value;
using value::Value;

using pysdk_test::run;

// Only the two compound names have two spellings, with and without the underscore. Case folding is
// left to the caller, and neither a hyphen nor a trailing space is forgiven.
TEST(ObjectTypeWord, TableOfWords) {
  struct Case {
    std::string_view lowered;
    std::optional<types::ObjectType::Kind> kind;
  };
  const Case cases[] = {
      {"coin", types::ObjectType::Coin},
      {"staked_mirn", types::ObjectType::StakedMirn},
      {"stakedmirn", types::ObjectType::StakedMirn},
      {"target", types::ObjectType::Target},
      {"system_state", types::ObjectType::SystemState},
      {"systemstate", types::ObjectType::SystemState},
      {"Coin", std::nullopt},  // the lookup is of the lower-cased word only
      {"staked-mirn", std::nullopt},
      {"coin ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = object_type_of_word(c.lowered);
    // Presence is compared first and ends the test on a mismatch, so `got` is dereferenced below
    // only when it holds a value.
    ASSERT_EQ(got.has_value(), c.kind.has_value()) << c.lowered;
    if (c.kind) {
      EXPECT_EQ(got->kind(), *c.kind) << c.lowered;
    }
  }
  // The message quotes the word it is given with its case kept, so it needs the caller's own
  // spelling and not the lower-cased word used for the lookup.
  EXPECT_EQ(unknown_object_type("Staked-Mirn"),
            (Err{ExcClass::ValueError,
                 "Unknown object type 'Staked-Mirn'. Valid types: coin, staked_mirn, target, system_state"}));
  EXPECT_EQ(unknown_object_type("").text,
            "Unknown object type ''. Valid types: coin, staked_mirn, target, system_state");
}

// The owner is not checked or normalised here: text that is plainly no address goes into the
// request as it stands.
TEST(OwnedObjectsRequest, OwnerVerbatimAndOptionalFields) {
  auto r = owned_objects_request("0xNOT an address", types::ObjectType(types::ObjectType::StakedMirn), 3);
  EXPECT_EQ(r.owner, "0xNOT an address");
  EXPECT_EQ(r.page_size, 3U);
  // The request carries the type's own name, not the word `staked_mirn` that a caller would write.
  EXPECT_EQ(r.object_type, "StakedMirn");
  EXPECT_FALSE(r.page_token.has_value());
  EXPECT_FALSE(r.read_mask.has_value());

  // Options that were not given stay absent instead of turning into zero or empty text, while an
  // empty owner is kept.
  auto bare = owned_objects_request("", std::nullopt, std::nullopt);
  EXPECT_EQ(bare.owner, "");
  EXPECT_FALSE(bare.page_size.has_value());
  EXPECT_FALSE(bare.object_type.has_value());
}

// The text is split at commas first and each piece is trimmed afterwards. Empty pieces are kept,
// so the number of paths is one more than the number of commas: "" gives one empty path and ","
// gives two.
TEST(MaskPaths, SplitAndTrimUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    std::vector<std::string> paths;
  };
  // Trimming has to work on whole characters and not on bytes. U+0085 and U+00A0, for instance,
  // take two bytes each in UTF-8 (C2 85 and C2 A0), and the ideographic space takes three.
  const Case cases[] = {
      {" id , status ", {"id", "status"}},
      {"", {""}},
      {"id,,status", {"id", "", "status"}},
      {",", {"", ""}},
      {"\u3000id\u3000", {"id"}},                                // ideographic space
      {"\t\n\v\f\r id\u0085\u00a0\u1680", {"id"}},                // the ASCII and Latin-1 ones, Ogham
      {"\u2000\u200a\u2028\u2029\u202f\u205fid", {"id"}},         // general punctuation
      {"\x1cid\x1f", {"\x1cid\x1f"}},                             // separators: not White_Space
      {"\u200bid\ufeff", {"\u200bid\ufeff"}},                     // zero-width: not White_Space
      {"a b, c\u3000d ", {"a b", "c\u3000d"}},                    // inner spaces stay
      {"\u00e9t\u00e9 ", {"\u00e9t\u00e9"}},                      // a multi-byte last letter is kept
  };
  for (const auto& c : cases) EXPECT_EQ(mask_paths(c.text).paths, c.paths) << c.text;
}

// The claimable flag wins over a given status, so "open" with the flag set sends "claimable". The
// default "open" applies only when the status is absent; an empty status counts as given and is
// sent empty.
TEST(TargetsRequest, StatusFilterEpochLimitMask) {
  struct Case {
    std::optional<std::string> status;
    bool claimable;
    std::string sent;
  };
  const Case cases[] = {
      {std::nullopt, false, "open"},
      {"open", true, "claimable"},
      {std::nullopt, true, "claimable"},
      {"", false, ""},
      {"FILLED", false, "FILLED"},  // neither checked nor case-folded
  };
  for (const auto& c : cases) {
    EXPECT_EQ(targets_request(c.status, c.claimable, std::nullopt, std::nullopt, kTargetMask).status, c.sent);
  }
  auto r = targets_request(std::nullopt, false, 7, 0, kTargetListMask);
  EXPECT_EQ(r.epoch, 7U);
  EXPECT_EQ(r.page_size, 0U);  // a limit of 0 is still sent
  EXPECT_FALSE(r.page_token.has_value());
  ASSERT_TRUE(r.read_mask.has_value());
  EXPECT_EQ(r.read_mask->paths,
            (std::vector<std::string>{"id", "status", "generation_epoch", "reward_pool", "embedding", "model_ids",
                                      "distance_threshold", "submitter", "winning_model_id", "bond_amount",
                                      "data_url"}));
  // The two masks must differ by the last path alone: ",data_url" is 9 characters, and 116 + 9 =
  // 125.
  EXPECT_EQ(kTargetListMask.size(), 125U);
  EXPECT_EQ(kTargetMask.size(), 116U);
  EXPECT_EQ(std::string(kTargetMask) + ",data_url", kTargetListMask);
}

// The prefix is added unless the text already starts with a lower-case "0x". "0Xabc" therefore
// gets a second prefix, and an empty id becomes the bare "0x".
TEST(TargetForm, IdRuleAndAbsentFields) {
  EXPECT_EQ(with_id_prefix("abc"), "0xabc");
  EXPECT_EQ(with_id_prefix("0xabc"), "0xabc");
  EXPECT_EQ(with_id_prefix("0Xabc"), "0x0Xabc");
  EXPECT_EQ(with_id_prefix(""), "0x");

  rpc::proto::Target full;
  full.id = "ab";
  full.status = "open";
  // Both numbers are exact in binary, so widening them to double leaves them equal to the literals
  // expected below. 0.1F is not exact, which is why its expected value is the widened float and
  // not 0.1.
  full.embedding = {0.5F, -1.25F};
  full.model_ids = {"0x01", "02"};
  full.distance_threshold = 0.1F;
  // The largest 64-bit value shows that the amount stays an unsigned integer; a double or a signed
  // integer could not hold it.
  full.reward_pool = 18'446'744'073'709'551'615ULL;
  full.generation_epoch = 4;
  full.bond_amount = 9;
  // Present but empty differs from absent: this becomes "0x", whereas the unset submitter of the
  // empty target below becomes None.
  full.submitter = "";
  full.winning_model_id = "0xff";
  full.data_url = "https://example.org/d";
  full.fill_epoch = 5;               // not carried
  full.winning_model_owner = "0x1";  // not carried
  value::Dict expected;
  expected.add("id", "0xab")
      .add("status", "open")
      .add("embedding", value::List{{Value(0.5), Value(-1.25)}})
      .add("model_ids", value::List{{Value("0x01"), Value("0x02")}})
      .add("distance_threshold", static_cast<double>(0.1F))
      .add("reward_pool", std::uint64_t{18'446'744'073'709'551'615ULL})
      .add("generation_epoch", std::uint64_t{4})
      .add("bond_amount", std::uint64_t{9})
      .add("submitter", "0x")
      .add("winning_model_id", "0xff")
      .add("data_url", "https://example.org/d");
  EXPECT_EQ(target_value(full), Value(expected));

  // With nothing set, the id is "" and not the "0x" that the prefix rule makes of an empty string,
  // so the rule is applied only to an id that is present. Submitter, winning model and data URL
  // become None; the other fields fall back to an empty text, an empty list or zero.
  value::Dict empty;
  empty.add("id", "")
      .add("status", "")
      .add("embedding", value::List{})
      .add("model_ids", value::List{})
      .add("distance_threshold", 0.0)
      .add("reward_pool", std::uint64_t{0})
      .add("generation_epoch", std::uint64_t{0})
      .add("bond_amount", std::uint64_t{0})
      .add("submitter", value::None{})
      .add("winning_model_id", value::None{})
      .add("data_url", value::None{});
  EXPECT_EQ(target_value(rpc::proto::Target{}), Value(empty));
}

// No token gives None, but an empty token gives an empty text, so the two remain distinct for the
// caller.
TEST(TargetPage, TokenTextStrictUtf8) {
  auto bytes = [](std::vector<std::uint8_t> b) { return std::optional<rpc::proto::Bytes>(rpc::proto::Bytes(b)); };
  EXPECT_EQ(page_token_value(std::nullopt), Value(value::None{}));
  EXPECT_EQ(page_token_value(bytes({})), Value(""));
  EXPECT_EQ(page_token_value(bytes({'p', '2'})), Value("p2"));
  EXPECT_EQ(page_token_value(bytes({0xC3, 0xA9})), Value("\u00e9"));
  const std::vector<std::uint8_t> invalid[] = {
      {0xFF},                    // never in UTF-8
      {'a', 0xC3},               // cut short
      {0xC0, 0xAF},              // overlong "/"
      {0xED, 0xA0, 0x80},        // a surrogate (U+D800)
      {0xF4, 0x90, 0x80, 0x80},  // above U+10FFFF
  };
  // One bad byte empties the whole text: {'a', 0xC3} gives "" and not "a".
  for (const auto& b : invalid) EXPECT_EQ(page_token_value(bytes(b)), Value("")) << b.size();

  rpc::proto::ListTargetsResponse page;
  page.targets.resize(2);
  page.targets[0].id = "1";
  page.targets[1].id = "2";
  const Value v = target_page_value(page);
  const auto& d = v.as<value::Dict>();
  // Entries are read by position, so the order is checked too: the targets first, then the token,
  // which is present as None even when the response has none.
  ASSERT_EQ(d.entries.size(), 2U);
  EXPECT_EQ(std::get<std::string>(d.entries[0].first), "targets");
  EXPECT_EQ(std::get<std::string>(d.entries[1].first), "next_page_token");
  EXPECT_EQ(d.entries[1].second, Value(value::None{}));
  const auto& targets = d.entries[0].second.as<value::List>().items;
  ASSERT_EQ(targets.size(), 2U);
  // The items of a page go through the same id rule as a single target.
  EXPECT_EQ(*targets[1].as<value::Dict>().find("id"), Value("0x2"));
}

// A stream of scripted items that counts its pulls.
struct ScriptedStream {
  using Item = platform::Result<int, platform::grpc::Status>;
  std::deque<Item> items;
  // Points to the test's counter, because the stream itself is moved into the collector and cannot
  // be asked afterwards. The counter must outlive the run.
  int* pulls;
  asio::awaitable<std::optional<Item>> next() {
    // Counted before the check for the end, so the pull that finds the stream empty counts as
    // well.
    ++*pulls;
    if (items.empty()) co_return std::nullopt;
    Item item = std::move(items.front());
    items.pop_front();
    co_return item;
  }
};

std::deque<ScriptedStream::Item> numbers(int n) {
  std::deque<ScriptedStream::Item> out;
  for (int i = 0; i < n; ++i) out.emplace_back(i);
  return out;
}

// Runs the collector to its end over the scripted items and adds the number of pulls to `pulls`,
// which the caller sets to zero first.
platform::Result<std::vector<Value>, Err> collect(std::deque<ScriptedStream::Item> items,
                                                  std::optional<std::uint32_t> limit, int& pulls) {
  auto convert = [](int i) { return Value(static_cast<std::uint64_t>(i)); };
  auto on_error = [](const platform::grpc::Status& s) { return to_py_err(s.message); };
  return run(collect_owned(ScriptedStream{std::move(items), &pulls}, limit, convert, on_error));
}

TEST(CollectOwned, LimitAskedBeforeEveryPull) {
  struct Case {
    int available;
    std::optional<std::uint32_t> limit;
    std::size_t held;
    int pulls;
  };
  // With limit 3 the items 0, 1 and 2 are held after three pulls, and the limit then stops the
  // loop. With two items and limit 5, two pulls bring items and a third finds the end. Without a
  // limit there is one pull more than there are items.
  const Case cases[] = {
      {10, 3, 3, 3},                        // stops at the limit: no fourth pull
      {10, 0, 0, 0},                        // nothing pulled, nothing sent
      {10, std::nullopt, 10, 11},           // to the end of the stream
      {2, 5, 2, 3},                         // the stream ends first
      {0, std::nullopt, 0, 1},
  };
  for (const auto& c : cases) {
    int pulls = 0;
    auto got = collect(numbers(c.available), c.limit, pulls);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), c.held) << c.available;
    EXPECT_EQ(pulls, c.pulls) << c.available;
    // The scripted items count up from 0, so each value equals its index when order is kept and
    // nothing is skipped.
    for (std::size_t i = 0; i < got->size(); ++i) EXPECT_EQ((*got)[i], Value(std::uint64_t{i}));
  }
}

// A failure part way returns the error alone; the three values collected before it are not handed
// over.
TEST(CollectOwned, FailureDropsWhatWasCollected) {
  auto items = numbers(3);
  items.emplace_back(platform::unexpected(platform::grpc::Status(platform::grpc::Code::Unavailable, "page 2")));
  // An item behind the failure, which would be the fifth pull. The count of 4 below shows that
  // collection stops at the failure without reaching it.
  items.emplace_back(7);
  int pulls = 0;
  auto got = collect(std::move(items), std::nullopt, pulls);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), (Err{ExcClass::RuntimeError, "page 2"}));
  EXPECT_EQ(pulls, 4);
}

}  // namespace
