/*
 * Exact integer helpers. One is a true division of two int64 values, rounded to the nearest double
 * by long division in 128 bits. The other is a 256-bit two's-complement integer built from int64,
 * __int128, a product or a whole double, with add, negate, subtract and a rounded magnitude as
 * double. Both roundings go through `rounded`.
 */
#include "backtest/accounting/exact.hpp"

#include <cmath>

namespace tarnic::backtest {

namespace {

using u128 = unsigned __int128;

uint64_t magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }
u128 magnitude(__int128 v) { return v < 0 ? 0 - static_cast<u128>(v) : static_cast<u128>(v); }

int bit_length(u128 v) {
  const uint64_t high = static_cast<uint64_t>(v >> 64);
  if (high) return 128 - __builtin_clzll(high);
  const uint64_t low = static_cast<uint64_t>(v);
  return low ? 64 - __builtin_clzll(low) : 0;
}

// `bits` significant bits (53 or fewer above 2^53) times 2^exponent, rounded half to even where
// bits are dropped: `half` the first dropped bit, `sticky` any below it.
double rounded(uint64_t mantissa, bool half, bool sticky, int exponent) {
  // Ties go to even: round up when the first dropped bit is set and either a lower bit is set or
  // the kept bits are odd. A carry up to 2^53 is still exact for ldexp.
  if (half && (sticky || (mantissa & 1))) ++mantissa;
  return std::ldexp(static_cast<double>(mantissa), exponent);
}

}  // namespace

double wide_true_divide(int64_t a, int64_t b) {
  const bool negative = (a < 0) != (b < 0);
  const uint64_t n = magnitude(a), d = magnitude(b);
  if (n == 0) return negative ? -0.0 : 0.0;
  // The dividend scaled to fill 128 bits: the quotient has 64 bits or more, enough to round.
  const int scale = 64 + __builtin_clzll(n);
  const u128 wide = static_cast<u128>(n) << scale;
  const u128 q = wide / d;
  const int drop = bit_length(q) - 53;
  const u128 rest = q & ((static_cast<u128>(1) << drop) - 1);
  const u128 half = static_cast<u128>(1) << (drop - 1);
  // Dropped bits equal to exactly half are a tie only when the division also left no remainder.
  // The result is scaled back by 2^(drop - scale).
  const double m = rounded(static_cast<uint64_t>(q >> drop), rest >= half, rest != half || wide % d != 0, drop - scale);
  return negative ? -m : m;
}

Int256 Int256::of(int64_t v) {
  Int256 out;
  out.w_[0] = static_cast<uint64_t>(v);
  out.w_[1] = out.w_[2] = out.w_[3] = v < 0 ? ~uint64_t{0} : 0;
  return out;
}

Int256 Int256::of(__int128 v) {
  Int256 out;
  out.w_[0] = static_cast<uint64_t>(static_cast<u128>(v));
  out.w_[1] = static_cast<uint64_t>(static_cast<u128>(v) >> 64);
  out.w_[2] = out.w_[3] = v < 0 ? ~uint64_t{0} : 0;
  return out;
}

Int256 Int256::of_whole(double d) {
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(d), &exponent);
  // |d| = mantissa × 2^(exponent - 53), the mantissa whole; a whole d below 2^53 drops no bit.
  const uint64_t mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
  Int256 out;
  if (exponent <= 53) {
    // For example, 6 gives fraction 0.75 and exponent 3, so mantissa is 3 × 2^51 and shifting by
    // 50 leaves 6. Zero gives mantissa 0.
    out.w_[0] = mantissa >> (53 - exponent);
  } else {
    out.w_[0] = mantissa;
    out = out.shifted_left(exponent - 53);
  }
  return d < 0 ? -out : out;
}

Int256 Int256::product(int64_t a, __int128 b) {
  const uint64_t x = magnitude(a);
  const u128 y = magnitude(b);
  // Schoolbook product of the magnitudes: x times each 64-bit half of y, with the low product's
  // upper word added into the middle limb and its carry into the top. The product stays below
  // 2^192, so the fourth limb stays zero until the sign is applied.
  const u128 low = static_cast<u128>(x) * static_cast<uint64_t>(y);
  const u128 high = static_cast<u128>(x) * static_cast<uint64_t>(y >> 64);
  const u128 middle = (low >> 64) + static_cast<uint64_t>(high);
  Int256 out;
  out.w_[0] = static_cast<uint64_t>(low);
  out.w_[1] = static_cast<uint64_t>(middle);
  out.w_[2] = static_cast<uint64_t>(high >> 64) + static_cast<uint64_t>(middle >> 64);
  return (a < 0) != (b < 0) ? -out : out;
}

Int256 Int256::operator+(const Int256& o) const {
  Int256 out;
  uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 sum = static_cast<u128>(w_[i]) + o.w_[i] + carry;
    out.w_[i] = static_cast<uint64_t>(sum);
    carry = static_cast<uint64_t>(sum >> 64);
  }
  return out;
}

Int256 Int256::operator-() const {
  Int256 inverted;
  for (int i = 0; i < 4; ++i) inverted.w_[i] = ~w_[i];
  // Two's-complement negation: every bit is inverted, then one is added with the carry running
  // through all four limbs.
  return inverted + of(int64_t{1});
}

Int256 Int256::operator-(const Int256& o) const { return *this + -o; }

int Int256::bit_length() const {
  for (int i = 3; i >= 0; --i)
    if (w_[i]) return 64 * i + 64 - __builtin_clzll(w_[i]);
  return 0;
}

Int256 Int256::shifted_right(int bits) const {
  Int256 out;
  const int limbs = bits / 64, rest = bits % 64;
  for (int i = 0; i + limbs < 4; ++i) {
    out.w_[i] = w_[i + limbs] >> rest;
    // The `rest` test keeps a shift by 64, which C++ leaves undefined, out of the carry of bits
    // between limbs.
    if (rest && i + limbs + 1 < 4) out.w_[i] |= w_[i + limbs + 1] << (64 - rest);
  }
  return out;
}

Int256 Int256::shifted_left(int bits) const {
  Int256 out;
  const int limbs = bits / 64, rest = bits % 64;
  for (int i = 3; i >= limbs; --i) {
    out.w_[i] = w_[i - limbs] << rest;
    if (rest && i - limbs - 1 >= 0) out.w_[i] |= w_[i - limbs - 1] >> (64 - rest);
  }
  return out;
}

double Int256::magnitude_as_double() const {
  const Int256 m = negative() ? -*this : *this;
  const int length = m.bit_length();
  if (length <= 53) return static_cast<double>(m.w_[0]);
  const int drop = length - 53;
  bool sticky = false;
  // For length 55, drop is 2: bit 1 is the half bit and bit 0 alone is scanned for the sticky
  // flag.
  for (int i = 0; i < drop - 1 && !sticky; ++i) sticky = m.bit(i);
  return rounded(m.shifted_right(drop).w_[0], m.bit(drop - 1), sticky, drop);
}

}  // namespace tarnic::backtest
