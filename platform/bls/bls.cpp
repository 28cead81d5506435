/*
 * Decodes BLS12-381 points from their byte forms and rewrites them in compressed form, using its
 * own field arithmetic. Input passes the length and flag checks, its coordinates are read as
 * integers below p and turned into Montgomery form, and y is either recovered by a square root or
 * tested against the curve equation. Both public classes store just the resulting compressed
 * bytes, so the two encodings of one point compare equal. Derived constants are computed on first
 * use and kept in function-local statics.
 */
#include "platform/bls/bls.hpp"

#include <optional>

#include "platform/encoding/base64.hpp"

namespace platform::bls {
namespace {

using u64 = uint64_t;
using u128 = unsigned __int128;
using Limbs = std::array<u64, 6>;  // little-endian 64-bit limbs

// The base field modulus p.
constexpr Limbs kP = {0xb9feffffffffaaabULL, 0x1eabfffeb153ffffULL, 0x6730d2a0f6b0f624ULL,
                      0x64774b84f38512bfULL, 0x4b1ba7b6434bacd7ULL, 0x1a0111ea397fe69aULL};
// -p^-1 mod 2^64, for Montgomery reduction.
constexpr u64 kPInv = 0x89f3fffcfffcfffdULL;

// Compares from the most significant limb down. Equal values count as true, so a sum of exactly p
// is reduced to 0.
bool geq(const Limbs& a, const Limbs& b) {
  for (int i = 5; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return true;
}

// Returns the carry out of bit 384. r may be the same object as a or b, because each limb is read
// before it is written.
u64 add_raw(Limbs& r, const Limbs& a, const Limbs& b) {
  u64 carry = 0;
  for (int i = 0; i < 6; ++i) {
    u128 s = static_cast<u128>(a[i]) + b[i] + carry;
    r[i] = static_cast<u64>(s);
    carry = static_cast<u64>(s >> 64);
  }
  return carry;
}

u64 sub_raw(Limbs& r, const Limbs& a, const Limbs& b) {
  u64 borrow = 0;
  for (int i = 0; i < 6; ++i) {
    u128 d = static_cast<u128>(a[i]) - b[i] - borrow;
    r[i] = static_cast<u64>(d);
    // A negative difference wraps in 128 bits and fills the high half with ones, so its lowest bit
    // is the borrow. A final borrow means a < b and that r holds the difference plus 2^384.
    borrow = static_cast<u64>(d >> 64) & 1;
  }
  return borrow;
}

// Elements of Fp in Montgomery form (x * 2^384 mod p), always fully reduced.
struct Fp {
  // Zero is all zero limbs in Montgomery form as well. Full reduction gives every value a single
  // representation, which is what lets == and is_zero() compare raw limbs.
  Limbs l{};
  bool operator==(const Fp&) const = default;
  bool is_zero() const { return l == Limbs{}; }
};

Fp add(const Fp& a, const Fp& b) {
  Fp r;
  u64 carry = add_raw(r.l, a.l, b.l);
  // Both inputs are below p, so the sum is below 2p and one subtraction is enough.
  if (carry || geq(r.l, kP)) sub_raw(r.l, r.l, kP);
  return r;
}

Fp sub(const Fp& a, const Fp& b) {
  Fp r;
  // After a borrow, adding p wraps back past 2^384: 3 - 5 first gives 2^384 - 2 and then p - 2.
  // The carry of that addition is meant to be dropped.
  if (sub_raw(r.l, a.l, b.l)) add_raw(r.l, r.l, kP);
  return r;
}

// For zero there is no borrow, so the result is 0 and not the unreduced p.
Fp neg(const Fp& a) { return sub(Fp{}, a); }

// Montgomery multiplication (CIOS): a * b / 2^384 mod p.
Limbs mont_mul(const Limbs& a, const Limbs& b) {
  u64 t[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    u64 c = 0;
    for (int j = 0; j < 6; ++j) {
      u128 s = static_cast<u128>(a[j]) * b[i] + t[j] + c;
      t[j] = static_cast<u64>(s);
      c = static_cast<u64>(s >> 64);
    }
    u128 s = static_cast<u128>(t[6]) + c;
    t[6] = static_cast<u64>(s);
    t[7] = static_cast<u64>(s >> 64);

    // Since kPInv is -p^-1, m * p + t has a zero lowest limb. The next step therefore keeps just
    // its carry.
    const u64 m = t[0] * kPInv;
    s = static_cast<u128>(m) * kP[0] + t[0];
    c = static_cast<u64>(s >> 64);
    for (int j = 1; j < 6; ++j) {
      s = static_cast<u128>(m) * kP[j] + t[j] + c;
      t[j - 1] = static_cast<u64>(s);
      c = static_cast<u64>(s >> 64);
    }
    s = static_cast<u128>(t[6]) + c;
    t[5] = static_cast<u64>(s);
    t[6] = t[7] + static_cast<u64>(s >> 64);
  }
  Limbs r = {t[0], t[1], t[2], t[3], t[4], t[5]};
  // With both factors below p the value here is below 2p, so a single subtraction reduces it
  // fully.
  if (t[6] || geq(r, kP)) sub_raw(r, r, kP);
  return r;
}

Fp mul(const Fp& a, const Fp& b) { return Fp{mont_mul(a.l, b.l)}; }
Fp sqr(const Fp& a) { return mul(a, a); }

// 2^768 mod p, computed once by doubling.
const Limbs& r_squared() {
  static const Limbs value = [] {
    Limbs x{1, 0, 0, 0, 0, 0};
    // 768 is twice 384: mont_mul divides by 2^384 once, so multiplying by 2^768 leaves the factor
    // 2^384 that Montgomery form needs.
    for (int i = 0; i < 768; ++i) {
      u64 carry = add_raw(x, x, x);
      if (carry || geq(x, kP)) sub_raw(x, x, kP);
    }
    return x;
  }();
  return value;
}

Fp to_mont(const Limbs& plain) { return Fp{mont_mul(plain, r_squared())}; }
// Multiplying by a plain 1 leaves only the division by 2^384, which undoes to_mont.
Limbs from_mont(const Fp& a) { return mont_mul(a.l, Limbs{1, 0, 0, 0, 0, 0}); }

Fp fp_small(u64 v) { return to_mont(Limbs{v, 0, 0, 0, 0, 0}); }
const Fp& fp_one() {
  static const Fp one = fp_small(1);
  return one;
}

// Square and multiply from the top bit down. The exponent is a plain integer, not in Montgomery
// form. For 5 (binary 101) r goes from a to a^2 to a^4 * a; an exponent of 0 gives one.
Fp pow(const Fp& a, const Limbs& exponent) {
  Fp r = fp_one();
  for (int i = 5; i >= 0; --i) {
    for (int bit = 63; bit >= 0; --bit) {
      r = sqr(r);
      if ((exponent[i] >> bit) & 1) r = mul(r, a);
    }
  }
  return r;
}

Limbs shift_right(Limbs x, int bits) {
  for (int n = 0; n < bits; ++n) {
    // Runs upwards so that x[i + 1] still has its old value when its low bit moves into limb i.
    for (int i = 0; i < 6; ++i) x[i] = (x[i] >> 1) | (i < 5 ? (x[i + 1] << 63) : 0);
  }
  return x;
}

struct Exponents {
  Limbs sqrt;      // (p + 1) / 4
  Limbs inverse;   // p - 2
  Limbs half;      // (p - 1) / 2: also the largest "small" coordinate
};

const Exponents& exponents() {
  static const Exponents e = [] {
    Exponents out{};
    Limbs p_plus_1;
    add_raw(p_plus_1, kP, Limbs{1, 0, 0, 0, 0, 0});
    out.sqrt = shift_right(p_plus_1, 2);
    sub_raw(out.inverse, kP, Limbs{2, 0, 0, 0, 0, 0});
    out.half = shift_right(kP, 1);  // p is odd, so this is (p - 1) / 2
    return out;
  }();
  return e;
}

std::optional<Fp> sqrt(const Fp& a) {
  // p = 3 (mod 4): a^((p+1)/4) is a root whenever one exists.
  Fp c = pow(a, exponents().sqrt);
  // When a has no root, c squared is -a, so this comparison is what detects a non-square.
  if (sqr(c) != a) return std::nullopt;
  return c;
}

// By Fermat's little theorem a^(p-2) is 1/a. Zero yields zero rather than an error.
Fp inverse(const Fp& a) { return pow(a, exponents().inverse); }

// The sign convention of the byte form: y is "large" when it exceeds (p - 1) / 2.
bool is_large(const Fp& a) {
  // Montgomery form does not preserve order, so the comparison needs the plain value. As p is odd,
  // exactly one of y and p - y is large when y is not zero.
  Limbs plain = from_mont(a);
  return geq(plain, exponents().half) && plain != exponents().half;
}

// 48 big-endian bytes; the caller has cleared the flag bits. Refuses values >= p.
std::optional<Fp> read_fp(std::span<const uint8_t> be) {
  Limbs x{};
  for (int i = 0; i < 48; ++i) {
    // Byte 0 is the most significant and lands in limb 5 at shift 56; byte 47 lands in limb 0 at
    // shift 0.
    int limb = (47 - i) / 8;
    int shift = 8 * ((47 - i) % 8);
    x[limb] |= static_cast<u64>(be[i]) << shift;
  }
  if (geq(x, kP)) return std::nullopt;
  return to_mont(x);
}

// Reverses read_fp and fills exactly 48 bytes. As p has 381 bits, the top three bits come out
// clear and leave room for the flags.
void write_fp(const Fp& a, uint8_t* out) {
  Limbs x = from_mont(a);
  for (int i = 0; i < 48; ++i) {
    int limb = (47 - i) / 8;
    int shift = 8 * ((47 - i) % 8);
    out[i] = static_cast<uint8_t>(x[limb] >> shift);
  }
}

// Fp2 = Fp[i] / (i^2 + 1).
struct Fp2 {
  Fp c0, c1;
  bool operator==(const Fp2&) const = default;
  bool is_zero() const { return c0.is_zero() && c1.is_zero(); }
};

Fp2 add(const Fp2& a, const Fp2& b) { return {add(a.c0, b.c0), add(a.c1, b.c1)}; }
Fp2 neg(const Fp2& a) { return {neg(a.c0), neg(a.c1)}; }
Fp2 mul(const Fp2& a, const Fp2& b) {
  // Follows from i^2 = -1: the real part is a0*b0 - a1*b1 and the imaginary part a0*b1 + a1*b0.
  return {sub(mul(a.c0, b.c0), mul(a.c1, b.c1)), add(mul(a.c0, b.c1), mul(a.c1, b.c0))};
}
Fp2 sqr(const Fp2& a) { return mul(a, a); }

std::optional<Fp2> sqrt(const Fp2& a) {
  std::optional<Fp2> root;
  if (a.c1.is_zero()) {
    // A base-field value: its own root, or i times the root of its negation (-1 is not a square).
    if (auto r = sqrt(a.c0)) {
      root = Fp2{*r, Fp{}};
    } else if (auto s = sqrt(neg(a.c0))) {
      root = Fp2{Fp{}, *s};
    }
  } else {
    // With N = c0^2 + c1^2 = n^2: x0^2 = (c0 ± n) / 2 and x1 = c1 / (2 x0).
    auto n = sqrt(add(sqr(a.c0), sqr(a.c1)));
    if (!n) return std::nullopt;
    const Fp half = inverse(fp_small(2));
    auto x0 = sqrt(mul(add(a.c0, *n), half));
    // The two candidates multiply to -c1^2 / 4, a non-square because c1 is not zero, so when n
    // exists exactly one of them has a root. For 2i, n is 2 or -2; the candidate that works is 1,
    // giving 1 + i or its negation.
    if (!x0) x0 = sqrt(mul(sub(a.c0, *n), half));
    if (!x0 || x0->is_zero()) return std::nullopt;
    root = Fp2{*x0, mul(a.c1, inverse(add(*x0, *x0)))};
  }
  // Squaring the result confirms the root whichever branch produced it.
  if (!root || sqr(*root) != a) return std::nullopt;
  return root;
}

// The imaginary part decides and the real part counts only when that is zero, so negating a
// nonzero value always flips the answer.
bool is_large(const Fp2& a) { return a.c1.is_zero() ? is_large(a.c0) : is_large(a.c1); }

constexpr uint8_t kCompressedFlag = 0x80;
constexpr uint8_t kInfinityFlag = 0x40;
constexpr uint8_t kSignFlag = 0x20;

// Reads an x coordinate (or an uncompressed point's first coordinate) of `count` field elements
// from the start of the byte form, ignoring the three flag bits.
std::optional<Fp> read_first(std::span<const uint8_t> bytes) {
  std::array<uint8_t, 48> buf;
  std::copy(bytes.begin(), bytes.begin() + 48, buf.begin());
  // Clears the three flag bits, which are not part of the number; left in, they would push the
  // value past p.
  buf[0] &= 0x1f;
  return read_fp(buf);
}

// Checks the flags; returns true for a valid point at infinity, false for a finite point, and
// nothing for an invalid encoding.
std::optional<bool> check_flags(std::span<const uint8_t> bytes, bool compressed) {
  const uint8_t flags = bytes[0];
  // The flag must agree with the form implied by the length: 48 bytes with the top bit clear are
  // refused for G1.
  if (static_cast<bool>(flags & kCompressedFlag) != compressed) return std::nullopt;
  if (flags & kInfinityFlag) {
    // Infinity has one encoding per form: a first byte of 0xc0 or 0x40 followed by zeros.
    if (flags & (kSignFlag | 0x1f)) return std::nullopt;
    for (std::size_t i = 1; i < bytes.size(); ++i) {
      if (bytes[i] != 0) return std::nullopt;
    }
    return true;
  }
  // An uncompressed point carries y in full, so a sign bit there is refused.
  if (!compressed && (flags & kSignFlag)) return std::nullopt;
  return false;
}

// The constants of y^2 = x^3 + 4 for G1 and y^2 = x^3 + 4(1 + i) for G2.
Fp b_g1() { return fp_small(4); }
Fp2 b_g2() { return Fp2{fp_small(4), fp_small(4)}; }

// Decodes a G1 point of 48 or 96 bytes into its compressed form.
Result<std::array<uint8_t, 48>, Error> g1_compressed(std::span<const uint8_t> bytes) {
  const bool compressed = bytes.size() == 48;
  if (bytes.size() != 48 && bytes.size() != 96) return unexpected(Error{});
  auto infinity = check_flags(bytes, compressed);
  if (!infinity) return unexpected(Error{});
  std::array<uint8_t, 48> out{};
  if (*infinity) {
    out[0] = kCompressedFlag | kInfinityFlag;
    return out;
  }
  auto x = read_first(bytes);
  if (!x) return unexpected(Error{});
  const Fp rhs = add(mul(sqr(*x), *x), b_g1());
  Fp y;
  if (compressed) {
    auto root = sqrt(rhs);
    // No root means that no point of the curve has this x.
    if (!root) return unexpected(Error{});
    y = *root;
    // sqrt may return either root; the sign flag picks the one that was encoded.
    if (is_large(y) != static_cast<bool>(bytes[0] & kSignFlag)) y = neg(y);
  } else {
    auto y_read = read_fp(bytes.subspan(48, 48));
    if (!y_read || sqr(*y_read) != rhs) return unexpected(Error{});
    y = *y_read;
  }
  write_fp(*x, out.data());
  // The flags go in after write_fp, which overwrites the whole first byte. The sign is worked out
  // from y, so uncompressed input gets it too.
  out[0] |= kCompressedFlag;
  if (is_large(y)) out[0] |= kSignFlag;
  return out;
}

// Decodes a G2 point of 96 or 192 bytes into its compressed form.
Result<std::array<uint8_t, 96>, Error> g2_compressed(std::span<const uint8_t> bytes) {
  const bool compressed = bytes.size() == 96;
  if (bytes.size() != 96 && bytes.size() != 192) return unexpected(Error{});
  auto infinity = check_flags(bytes, compressed);
  if (!infinity) return unexpected(Error{});
  std::array<uint8_t, 96> out{};
  if (*infinity) {
    out[0] = kCompressedFlag | kInfinityFlag;
    return out;
  }
  auto x1 = read_first(bytes);
  // The imaginary part comes first, so the real part starts at byte 48. Just the first coordinate
  // carries flags; stray top bits in the others make the value exceed p and read_fp refuses it.
  auto x0 = read_fp(bytes.subspan(48, 48));
  if (!x1 || !x0) return unexpected(Error{});
  const Fp2 x{*x0, *x1};
  const Fp2 rhs = add(mul(sqr(x), x), b_g2());
  Fp2 y;
  if (compressed) {
    auto root = sqrt(rhs);
    if (!root) return unexpected(Error{});
    y = *root;
    if (is_large(y) != static_cast<bool>(bytes[0] & kSignFlag)) y = neg(y);
  } else {
    auto y1 = read_fp(bytes.subspan(96, 48));
    auto y0 = read_fp(bytes.subspan(144, 48));
    if (!y1 || !y0) return unexpected(Error{});
    y = Fp2{*y0, *y1};
    if (sqr(y) != rhs) return unexpected(Error{});
  }
  write_fp(x.c1, out.data());
  write_fp(x.c0, out.data() + 48);
  out[0] |= kCompressedFlag;
  if (is_large(y)) out[0] |= kSignFlag;
  return out;
}

}  // namespace

Result<PublicKey, Error> PublicKey::from_bytes(std::span<const uint8_t> bytes) {
  auto c = g2_compressed(bytes);
  if (!c) return unexpected(c.error());
  PublicKey key;
  key.compressed_ = *c;
  return key;
}

Result<PublicKey, Error> PublicKey::from_compressed(std::span<const uint8_t> bytes) {
  // from_bytes would also take the 192-byte form, so the length is checked here first.
  if (bytes.size() != kCompressedLength) return unexpected(Error{});
  return from_bytes(bytes);
}

std::string PublicKey::to_base64() const { return base64::encode(compressed_); }

Result<Signature, Error> Signature::from_bytes(std::span<const uint8_t> bytes) {
  auto c = g1_compressed(bytes);
  if (!c) return unexpected(c.error());
  Signature sig;
  sig.compressed_ = *c;
  return sig;
}

Result<Signature, Error> Signature::from_compressed(std::span<const uint8_t> bytes) {
  // Keeps out the 96-byte uncompressed form that from_bytes accepts.
  if (bytes.size() != kCompressedLength) return unexpected(Error{});
  return from_bytes(bytes);
}

// 48 bytes divide evenly by three, so the text is 64 characters without padding.
std::string Signature::to_base64() const { return base64::encode(compressed_); }

}  // namespace platform::bls
