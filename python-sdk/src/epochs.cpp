#include "python-sdk/src/epochs.hpp"

#include "python-sdk/src/ledger_operations.hpp"
#include "python-sdk/src/queries.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace pysdk {

std::string timeout_text(double seconds) {
  if (std::isnan(seconds)) return "nan";
  // Fixed notation of the shortest round trip: 1e308 takes 309 digits.
  std::array<char, 400> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), seconds, std::chars_format::fixed);
  return std::string(buf.data(), r.ptr);
}

namespace {

// Nanoseconds in `seconds` (finite, not negative), rounded to the nearest with ties to even,
// computed exactly from the double's mantissa and exponent; nullopt from 2^93 ns on (2^64 s is
// about 2^93.9 ns, so every timeout a deadline can hold is counted).
std::optional<unsigned __int128> nanoseconds_of(double seconds) {
  int exp = 0;
  const double fraction = std::frexp(seconds, &exp);  // seconds = fraction * 2^exp, fraction in [0.5, 1)
  if (fraction == 0.0) return 0;
  // seconds = mantissa * 2^shift with a 53-bit integer mantissa.
  const auto mantissa = static_cast<unsigned __int128>(std::ldexp(fraction, 53));
  const int shift = exp - 53;
  const unsigned __int128 scaled = mantissa * 1'000'000'000U;  // below 2^83
  if (shift >= 0) {
    if (shift > 10) return std::nullopt;  // at least 2^93 ns
    return scaled << shift;
  }
  if (-shift >= 100) return 0;  // below 2^-17 ns
  const int right = -shift;
  unsigned __int128 ns = scaled >> right;
  const unsigned __int128 rest = scaled & ((static_cast<unsigned __int128>(1) << right) - 1);
  const unsigned __int128 half = static_cast<unsigned __int128>(1) << (right - 1);
  if (rest > half || (rest == half && (ns & 1) != 0)) ++ns;
  return ns;
}

}  // namespace

platform::Result<EpochClock::time_point, Err> epoch_deadline(EpochClock::time_point now, double timeout) {
  using Duration = EpochClock::duration;
  static_assert(std::is_same_v<Duration::period, std::nano>, "the deadline counts nanoseconds");
  std::optional<unsigned __int128> ns;
  if (std::isfinite(timeout) && !(timeout < 0.0)) ns = nanoseconds_of(timeout);
  // The deadline's whole seconds must fit the signed 64-bit count a monotonic reading has.
  constexpr unsigned __int128 kSecondsEnd =
      (static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()) + 1) * 1'000'000'000U;
  const auto from = static_cast<unsigned __int128>(std::max<Duration::rep>(now.time_since_epoch().count(), 0));
  if (!ns || *ns >= kSecondsEnd - from) {
    return platform::unexpected(to_py_val_err("Invalid timeout: " + timeout_text(timeout)));
  }
  // Past the last point the nanosecond clock can show (about 292 years on), that point.
  const auto last = static_cast<unsigned __int128>(Duration::max().count());
  if (from + *ns > last) return EpochClock::time_point::max();
  return now + Duration(static_cast<Duration::rep>(*ns));
}

Err epoch_wait_timed_out(double timeout) {
  return to_py_err(fmt::format("Epoch did not advance within {}s", timeout_text(timeout)));
}

std::uint64_t next_epoch_timestamp(const types::SystemState& state) {
  const auto& s = state.as_v1();
  return s.epoch_start_timestamp_ms + s.parameters.epoch_duration_ms;
}

std::uint64_t following_epoch_timestamp(const types::SystemState& state) {
  const auto& s = state.as_v1();
  return s.epoch_start_timestamp_ms + 2 * s.parameters.epoch_duration_ms;
}

// ---- the operations

namespace {

Task<std::uint64_t> epoch_of(sdk::MirnClient client) {
  auto state = co_await latest_system_state(std::move(client));
  if (!state) co_return platform::unexpected(std::move(state.error()));
  co_return state->as_v1().epoch;
}

// One second on the runtime's timer (the deadline's clock); an error only when cancelled,
// and a cancelled operation's result is dropped.
asio::awaitable<platform::Result<void, Err>> sleep_one_second() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(1));
  auto [ec] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) co_return platform::unexpected(to_py_err(ec.message()));
  co_return platform::Result<void, Err>{};
}

}  // namespace

Task<std::uint64_t> WaitForNextEpoch::body(sdk::MirnClient client, double timeout) {
  auto read = [client] { return epoch_of(client); };
  auto now = [] { return EpochClock::now(); };
  co_return co_await wait_for_epoch_change(timeout, std::move(read), &sleep_one_second, now);
}

Task<std::uint64_t> GetNextEpochTimestamp::body(sdk::MirnClient client) {
  auto state = co_await latest_system_state(std::move(client));
  if (!state) co_return platform::unexpected(std::move(state.error()));
  co_return next_epoch_timestamp(*state);
}

Task<std::uint64_t> GetFollowingEpochTimestamp::body(sdk::MirnClient client) {
  auto state = co_await latest_system_state(std::move(client));
  if (!state) co_return platform::unexpected(std::move(state.error()));
  co_return following_epoch_timestamp(*state);
}

Task<std::uint64_t> AdvanceEpoch::body(sdk::MirnClient client) {
  auto epoch = co_await client.advance_epoch();
  if (!epoch) co_return platform::unexpected(to_py_err(epoch.error()));
  co_return *epoch;
}

}  // namespace pysdk
