// Epoch timing: the texts of the timeout, its deadline, and the wait over a clock that moves
// only when the wait sleeps, so the reads can be counted exactly without waiting.
#include "python-sdk/src/epochs.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "python-sdk/tests/run_here.hpp"

namespace {

using namespace pysdk;
using namespace std::chrono_literals;
using TimePoint = EpochClock::time_point;
using EpochResult = platform::Result<std::uint64_t, Err>;

using pysdk_test::run;

TEST(TimeoutText, ShortestFixedForm) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double seconds;
    std::string text;
  };
  const Case cases[] = {
      {120.0, "120"},
      {2.5, "2.5"},
      {0.0000001, "0.0000001"},
      {0.0, "0"},
      {-0.0, "-0"},
      {-1.0, "-1"},
      {0.1, "0.1"},
      {1e21, "1000000000000000000000"},
      {123456789.125, "123456789.125"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {inf, "inf"},
      {-inf, "-inf"},
      {nan, "nan"},
      {-nan, "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(timeout_text(c.seconds), c.text);
  EXPECT_EQ(timeout_text(1e308).size(), 309U);
  EXPECT_EQ(epoch_wait_timed_out(2.5), (Err{ExcClass::RuntimeError, "Epoch did not advance within 2.5s"}));
}

TEST(EpochDeadline, RoundedToTheNanosecond) {
  const TimePoint now{1000s};
  struct Case {
    double timeout;
    std::chrono::nanoseconds after;
  };
  // Expected counts from Python's decimal: Decimal(t) * 10**9 rounded. A product computed in
  // doubles first would round 0.5e-9 to 0 and 1.5e-9 to 2.
  const Case cases[] = {
      {0.0, 0ns},
      {-0.0, 0ns},  // negative zero counts as zero
      {2.5, 2500ms},
      {1e-9, 1ns},
      {0.5e-9, 1ns},  // 0.50000000000000003114...
      {1.5e-9, 1ns},  // 1.49999999999999999002...
      {4e-10, 0ns},
      {6e-10, 1ns},
      {1234.5678901234567, 1234567890123ns},  // ...123.4566637...
      {0.0009765625, 976562ns},    // 2^-10 s is 976562.5 ns: a tie, to the even count
      {0.0029296875, 2929688ns},   // 3 * 2^-10 s is 2929687.5 ns: to the even count
      {120.0, 120s},
      {1e-300, 0ns},
      {9.2e9, std::chrono::nanoseconds(9'200'000'000'000'000'000LL)},
  };
  for (const auto& c : cases) {
    auto d = epoch_deadline(now, c.timeout);
    ASSERT_TRUE(d.has_value()) << c.timeout;
    EXPECT_EQ(*d - now, c.after) << c.timeout;
  }
}

TEST(EpochDeadline, InvalidTimeouts) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double timeout;
    std::string text;
  };
  const Case cases[] = {
      {-1.0, "Invalid timeout: -1"},
      {-1e-300, "Invalid timeout: -" + std::string("0.") + std::string(299, '0') + "1"},
      {std::nan(""), "Invalid timeout: nan"},
      {inf, "Invalid timeout: inf"},
      {-inf, "Invalid timeout: -inf"},
      // The deadline's seconds would pass the 2^63 - 1 a monotonic reading can hold.
      {9223372036854775808.0, "Invalid timeout: 9223372036854775808"},
      {1e19, "Invalid timeout: 10000000000000000000"},
      {18446744073709551616.0, "Invalid timeout: 18446744073709551616"},
  };
  for (const auto& c : cases) {
    auto d = epoch_deadline(TimePoint{}, c.timeout);
    ASSERT_FALSE(d.has_value()) << c.timeout;
    EXPECT_EQ(d.error(), (Err{ExcClass::ValueError, c.text}));
  }
}

TEST(EpochDeadline, LongWaitsEndAtTheClocksLastPoint) {
  // Beyond the nanoseconds the clock shows (about 292 years) but within the seconds a reading
  // holds: accepted, the deadline clamped to the last point.
  const double long_waits[] = {9.3e9, 1e10, 1e15, 9.2e18, 9223372036854774784.0 /* the last double below 2^63 */};
  for (double t : long_waits) {
    auto d = epoch_deadline(TimePoint{1000s}, t);
    ASSERT_TRUE(d.has_value()) << t;
    EXPECT_EQ(*d, TimePoint::max()) << t;
  }
  // The largest nanosecond count that fits, from a late reading: the deadline is the clock's end.
  auto d = epoch_deadline(TimePoint::max() - 1s, 9.2e9);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, TimePoint::max());
  // 9.2e9 s from the clock's start fits exactly.
  d = epoch_deadline(TimePoint{}, 9.2e9);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->time_since_epoch(), std::chrono::nanoseconds(9'200'000'000'000'000'000LL));
}

// A network whose epochs come from a script (the last one repeats) and a clock that moves
// by exactly one second per sleep.
struct World {
  std::vector<platform::Result<std::uint64_t, Err>> epochs;
  std::size_t reads = 0;
  int sleeps = 0;
  TimePoint clock{5s};

  platform::Result<std::uint64_t, Err> wait(double timeout) {
    auto read = [this]() -> asio::awaitable<platform::Result<std::uint64_t, Err>> {
      const auto i = std::min(reads, epochs.size() - 1);
      ++reads;
      co_return epochs[i];
    };
    auto sleep = [this]() -> asio::awaitable<platform::Result<void, Err>> {
      ++sleeps;
      clock += 1s;
      co_return platform::Result<void, Err>{};
    };
    auto now = [this] { return clock; };
    return run(wait_for_epoch_change(timeout, read, sleep, now));
  }
};

TEST(WaitForEpochChange, ReadsAndSleepsCounted) {
  struct Case {
    double timeout;
    std::vector<std::uint64_t> epochs;
    platform::Result<std::uint64_t, Err> result;
    std::size_t reads;
    int sleeps;
  };
  const Err timed_out{ExcClass::RuntimeError, "Epoch did not advance within 2.5s"};
  const Case cases[] = {
      // a static epoch: three sleeps, four reads, then the deadline 2.5 s after the first read
      {2.5, {7}, platform::unexpected(timed_out), 4, 3},
      // the clock still reads the deadline: not later, so one more sleep and read
      {0.0, {7}, platform::unexpected(Err{ExcClass::RuntimeError, "Epoch did not advance within 0s"}), 2, 1},
      {-0.0, {7}, platform::unexpected(Err{ExcClass::RuntimeError, "Epoch did not advance within -0s"}), 2, 1},
      // grown by two during one sleep: the new number, not start + 1
      {120.0, {7, 7, 9}, 9U, 3, 2},
      // a poll that began before the deadline still returns what it reads
      {2.5, {7, 7, 7, 8}, 8U, 4, 3},
      // a smaller number is no advance (unsigned comparison)
      {1.0, {7, 6}, platform::unexpected(Err{ExcClass::RuntimeError, "Epoch did not advance within 1s"}), 3, 2},
  };
  for (const auto& c : cases) {
    World w;
    for (auto e : c.epochs) w.epochs.emplace_back(e);
    EXPECT_EQ(w.wait(c.timeout), c.result) << c.timeout;
    EXPECT_EQ(w.reads, c.reads) << c.timeout;
    EXPECT_EQ(w.sleeps, c.sleeps) << c.timeout;
  }
}

TEST(WaitForEpochChange, FailuresEndTheWait) {
  const Err down{ExcClass::RuntimeError, "status: Unavailable"};
  {
    // the first read fails: the timeout is never looked at
    World w;
    w.epochs = {platform::unexpected(down)};
    EXPECT_EQ(w.wait(std::nan("")), EpochResult(platform::unexpected(down)));
    EXPECT_EQ(w.reads, 1U);
  }
  {
    // a bad timeout fails after exactly one read, before any sleep
    for (double t : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
      World w;
      w.epochs = {3U};
      auto r = w.wait(t);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().cls, ExcClass::ValueError);
      EXPECT_EQ(w.reads, 1U);
      EXPECT_EQ(w.sleeps, 0);
    }
  }
  {
    // a later read fails: no retry
    World w;
    w.epochs = {3U, 3U, platform::unexpected(down), 4U};
    EXPECT_EQ(w.wait(120.0), EpochResult(platform::unexpected(down)));
    EXPECT_EQ(w.reads, 3U);
  }
}

TEST(EpochTimestamps, ModuloTwoToTheSixtyFour) {
  auto state = [](std::uint64_t start, std::uint64_t duration) {
    types::SystemStateV1 s;
    s.epoch_start_timestamp_ms = start;
    s.parameters.epoch_duration_ms = duration;
    return types::SystemState::v1(std::move(s));
  };
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(next_epoch_timestamp(state(100, 30)), 130U);
  EXPECT_EQ(following_epoch_timestamp(state(100, 30)), 160U);
  EXPECT_EQ(next_epoch_timestamp(state(kMax, 1)), 0U);
  EXPECT_EQ(following_epoch_timestamp(state(kMax, 1)), 1U);
  EXPECT_EQ(following_epoch_timestamp(state(0, (kMax / 2) + 1)), 0U);  // the doubling wraps too
}

}  // namespace
