#include "python-sdk/src/epochs.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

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
// computed exactly from the double's mantissa and exponent; nullopt above `max`.
std::optional<std::int64_t> nanoseconds_of(double seconds, std::int64_t max) {
  int exp = 0;
  const double fraction = std::frexp(seconds, &exp);  // seconds = fraction * 2^exp, fraction in [0.5, 1)
  if (fraction == 0.0) return 0;
  // seconds = mantissa * 2^shift with a 53-bit integer mantissa.
  const auto mantissa = static_cast<unsigned __int128>(std::ldexp(fraction, 53));
  const int shift = exp - 53;
  const unsigned __int128 scaled = mantissa * 1'000'000'000U;  // below 2^83
  unsigned __int128 ns = 0;
  if (shift >= 0) {
    if (shift > 40) return std::nullopt;  // at least 2^93 ns
    ns = scaled << shift;
  } else if (-shift >= 100) {
    ns = 0;  // below 2^-17 ns
  } else {
    const int right = -shift;
    ns = scaled >> right;
    const unsigned __int128 rest = scaled & ((static_cast<unsigned __int128>(1) << right) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (right - 1);
    if (rest > half || (rest == half && (ns & 1) != 0)) ++ns;
  }
  if (ns > static_cast<unsigned __int128>(max)) return std::nullopt;
  return static_cast<std::int64_t>(ns);
}

}  // namespace

platform::Result<EpochClock::time_point, Err> epoch_deadline(EpochClock::time_point now, double timeout) {
  using Duration = EpochClock::duration;
  static_assert(std::is_same_v<Duration::period, std::nano>, "the deadline counts nanoseconds");
  std::optional<std::int64_t> ns;
  if (std::isfinite(timeout) && !(timeout < 0.0)) ns = nanoseconds_of(timeout, Duration::max().count());
  if (!ns) return platform::unexpected(to_py_val_err("Invalid timeout: " + timeout_text(timeout)));
  const Duration wait(*ns);
  if (now > EpochClock::time_point::max() - wait) return EpochClock::time_point::max();
  return now + wait;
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

}  // namespace pysdk
