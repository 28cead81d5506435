#include "rpc/utils/validator_keys.hpp"

#include <array>
#include <cstdint>

namespace rpc::utils {
namespace {

// Arithmetic modulo p = 2^255 - 19 on four little-endian 64-bit limbs, every result fully
// reduced. Only public bytes pass through here, so nothing needs to run in constant time.
using u64 = uint64_t;
using u128 = unsigned __int128;
using Fe = std::array<u64, 4>;

constexpr Fe kP = {0xffffffffffffffedULL, 0xffffffffffffffffULL, 0xffffffffffffffffULL, 0x7fffffffffffffffULL};
constexpr Fe kOne = {1, 0, 0, 0};

bool geq(const Fe& a, const Fe& b) {
  for (int i = 3; i >= 0; --i)
    if (a[i] != b[i]) return a[i] > b[i];
  return true;
}

Fe sub_raw(const Fe& a, const Fe& b) {
  Fe r;
  u64 borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 d = static_cast<u128>(a[i]) - b[i] - borrow;
    r[i] = static_cast<u64>(d);
    borrow = static_cast<u64>(d >> 64) & 1;
  }
  return r;
}

// Any value below 2^256 into [0, p): 2^255 = 19 (mod p).
Fe reduce(Fe a) {
  const u64 top = a[3] >> 63;
  a[3] &= 0x7fffffffffffffffULL;
  u128 c = static_cast<u128>(a[0]) + 19 * top;
  for (int i = 0; i < 4; ++i) {
    if (i) c += a[i];
    a[i] = static_cast<u64>(c);
    c >>= 64;
  }
  // Now below 2^255 + 19 < 2p.
  return geq(a, kP) ? sub_raw(a, kP) : a;
}

// Reduced inputs: the sum stays below 2p < 2^256.
Fe add_raw(const Fe& a, const Fe& b) {
  Fe r;
  u128 c = 0;
  for (int i = 0; i < 4; ++i) {
    c += static_cast<u128>(a[i]) + b[i];
    r[i] = static_cast<u64>(c);
    c >>= 64;
  }
  return r;
}

Fe add(const Fe& a, const Fe& b) { return reduce(add_raw(a, b)); }

Fe sub(const Fe& a, const Fe& b) { return geq(a, b) ? sub_raw(a, b) : sub_raw(add_raw(a, kP), b); }

Fe mul(const Fe& a, const Fe& b) {
  std::array<u64, 8> t{};
  for (int i = 0; i < 4; ++i) {
    u128 carry = 0;
    for (int j = 0; j < 4; ++j) {
      carry += static_cast<u128>(a[i]) * b[j] + t[i + j];
      t[i + j] = static_cast<u64>(carry);
      carry >>= 64;
    }
    t[i + 4] = static_cast<u64>(carry);
  }
  // 2^256 = 38 (mod p): fold the high half onto the low one, then the last carry.
  Fe r;
  u128 c = 0;
  for (int i = 0; i < 4; ++i) {
    c += static_cast<u128>(t[i]) + static_cast<u128>(t[i + 4]) * 38;
    r[i] = static_cast<u64>(c);
    c >>= 64;
  }
  while (c) {
    c *= 38;
    for (int i = 0; i < 4; ++i) {
      c += r[i];
      r[i] = static_cast<u64>(c);
      c >>= 64;
    }
  }
  return reduce(r);
}

Fe power(const Fe& base, const Fe& exponent) {
  Fe r = kOne;
  for (int bit = 255; bit >= 0; --bit) {
    r = mul(r, r);
    if ((exponent[bit / 64] >> (bit % 64)) & 1) r = mul(r, base);
  }
  return r;
}

Fe inverse(const Fe& a) { return power(a, sub(kP, {2, 0, 0, 0})); }

Fe small(u64 v) { return {v, 0, 0, 0}; }

// d = -121665 / 121666
const Fe& curve_d() {
  static const Fe d = sub(small(0), mul(small(121665), inverse(small(121666))));
  return d;
}

}  // namespace

bool is_ed25519_point(std::span<const uint8_t> bytes) {
  if (bytes.size() != 32) return false;
  Fe y{};
  for (std::size_t i = 0; i < 32; ++i) y[i / 8] |= static_cast<u64>(bytes[i]) << (8 * (i % 8));
  const bool sign = (y[3] >> 63) != 0;
  y[3] &= 0x7fffffffffffffffULL;
  if (geq(y, kP)) return false;

  const Fe y2 = mul(y, y);
  const Fe u = sub(y2, kOne);
  const Fe v = add(mul(curve_d(), y2), kOne);  // never zero: d is not a square
  const Fe x2 = mul(u, inverse(v));
  if (x2 == Fe{}) return !sign;
  // x exists iff x^2 is a square: Euler's criterion, x2^((p-1)/2) = 1.
  Fe half = sub(kP, kOne);
  for (int i = 0; i < 4; ++i) half[i] = (half[i] >> 1) | (i < 3 ? half[i + 1] << 63 : 0);
  return power(x2, half) == kOne;
}

}  // namespace rpc::utils
