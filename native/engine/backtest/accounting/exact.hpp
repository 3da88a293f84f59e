// Integer arithmetic beyond int64 for the rare values that leave it (an absurd order, a huge
// split), with the results Python's integers give: a quotient correctly rounded, a sum exact.
#pragma once
#include <cstdint>

namespace tarnic::backtest {

// a / b (b != 0), correctly rounded as Python's true division of two ints. Below 2^53 both are
// exact doubles and one division rounds correctly.
double wide_true_divide(int64_t a, int64_t b);
inline double true_divide(int64_t a, int64_t b) {
  constexpr int64_t kExact = int64_t{1} << 53;
  if (a > -kExact && a < kExact && b > -kExact && b < kExact) return static_cast<double>(a) / static_cast<double>(b);
  return wide_true_divide(a, b);
}

// A signed integer of 256 bits (two's complement), for sums of values below 2^250 in magnitude.
class Int256 {
 public:
  static Int256 of(int64_t v);
  static Int256 of(__int128 v);
  // A whole-numbered double below 2^250 in magnitude, exactly.
  static Int256 of_whole(double d);
  // a × b, exactly.
  static Int256 product(int64_t a, __int128 b);

  Int256 operator+(const Int256& o) const;
  Int256 operator-(const Int256& o) const;
  Int256 operator-() const;
  bool negative() const { return static_cast<int64_t>(w_[3]) < 0; }
  // |value| as a double, rounded half to even (as Python's float() of an int).
  double magnitude_as_double() const;

 private:
  uint64_t w_[4] = {};  // least significant first
  int bit_length() const;  // of a value that is not negative
  Int256 shifted_right(int bits) const;  // of a value that is not negative
  Int256 shifted_left(int bits) const;
  bool bit(int i) const { return (w_[i / 64] >> (i % 64)) & 1; }
};

}  // namespace tarnic::backtest
