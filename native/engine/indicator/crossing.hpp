// Crossing flags of one series over another, row by row in frame order.
//
// Up at row i exactly when a[i] > b[i] and a[i-1] <= b[i-1]; down exactly when a[i] < b[i] and
// a[i-1] >= b[i-1]. A comparison with a missing value is false, so the first row and every row
// next to a missing value carry no flag; equal values carry none either, and leaving equality
// counts as a crossing. Down is tested directly, never as the up test of negated inputs (negation
// wraps for unsigned integers and the int64 minimum, and fails for text).
#pragma once
#include "tarnic/call.hpp"

namespace tarnic::indicator {

struct CrossingFlags {
  Ref up;    // numpy bool array, one value per row
  Ref down;
};

// Plain numpy numeric columns (bool, signed and unsigned integers, floats) are compared here,
// exactly, also across kinds (int64 against float64 without rounding). Any other pair (object,
// datetime, extension dtypes, ...) is compared by pandas' own operators, so their rules and
// errors hold (values that cannot be compared raise); a missing result counts as false.
CrossingFlags crossing_flags(Borrowed a, Borrowed b);

}  // namespace tarnic::indicator
