#pragma once
// Epoch timing of "MirnClient", in Python terms:
//
//     async def wait_for_next_epoch(self, timeout=120.0):
//         start = (await node.system_state()).epoch      # the first read
//         deadline = monotonic() + duration(timeout)      # only now; ValueError for a bad timeout
//         while True:
//             if monotonic() > deadline:                  # strictly later
//                 raise RuntimeError(f"Epoch did not advance within {fixed(timeout)}s")
//             await sleep(1)                              # always a full second
//             epoch = (await node.system_state()).epoch   # a failed read ends the wait
//             if epoch > start:
//                 return epoch
//
//     async def get_next_epoch_timestamp(self):           # start + duration, modulo 2**64
//     async def get_following_epoch_timestamp(self):      # start + 2 * duration, modulo 2**64
//
// advance_epoch is the facade's call under the admin mutex alone.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/core/result.hpp"
#include "python-sdk/src/errors.hpp"
#include "types/system_state.hpp"

namespace pysdk {

using EpochClock = std::chrono::steady_clock;

// A number as the timeout messages print it: the shortest decimal text that reads back as
// the same double, in fixed notation (never an exponent), without a fractional part when
// it is integral: "120", "2.5", "0.0000001", "-0"; "inf", "-inf", and "nan" for every NaN.
std::string timeout_text(double seconds);

// The deadline `timeout` seconds after `now`, the seconds rounded to the nearest nanosecond
// (ties to even). A timeout below zero, NaN, infinite, or so large that the deadline's whole
// seconds pass the signed 64-bit count of a monotonic reading (about 9.2e18 s) is ValueError
// "Invalid timeout: {timeout_text}"; -0.0 counts as 0. A deadline beyond the last point the
// clock's nanoseconds can show (about 292 years on) is that point: a wait of 1e10 s is a wait
// without end, not a refusal.
platform::Result<EpochClock::time_point, Err> epoch_deadline(EpochClock::time_point now, double timeout);

// RuntimeError "Epoch did not advance within {timeout_text}s".
Err epoch_wait_timed_out(double timeout);

// The estimates of the next and the following epoch start, in milliseconds, wrapping
// modulo 2^64 as the network's numbers do.
std::uint64_t next_epoch_timestamp(const types::SystemState& state);
std::uint64_t following_epoch_timestamp(const types::SystemState& state);

// The wait, over `read()` (awaits Result<uint64_t epoch, Err>), `sleep_one_second()` (awaits
// a Result<void, Err>; an error is a cancelled timer) and `now()` (EpochClock).
template <class Read, class Sleep, class Now>
asio::awaitable<platform::Result<std::uint64_t, Err>> wait_for_epoch_change(double timeout, Read read,
                                                                            Sleep sleep_one_second, Now now) {
  auto first = co_await read();
  if (!first) co_return platform::unexpected(std::move(first.error()));
  const std::uint64_t start = *first;
  auto deadline = epoch_deadline(now(), timeout);
  if (!deadline) co_return platform::unexpected(std::move(deadline.error()));
  for (;;) {
    if (now() > *deadline) co_return platform::unexpected(epoch_wait_timed_out(timeout));
    auto slept = co_await sleep_one_second();
    if (!slept) co_return platform::unexpected(std::move(slept.error()));
    auto epoch = co_await read();
    if (!epoch) co_return platform::unexpected(std::move(epoch.error()));
    if (*epoch > start) co_return *epoch;
  }
}

}  // namespace pysdk
