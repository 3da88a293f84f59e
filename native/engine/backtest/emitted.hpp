// Change detection of handed-out frames. A frame built from the books is handed to user code (an
// order function) and read back only when it was changed: it counts as unchanged while it stands
// on the block manager, blocks and axes it was built with and the arrays under them still hold
// the book's values. Any doubt counts as a change.
#pragma once
#include "backtest/frames.hpp"

#include <vector>

namespace tarnic::backtest {

class Emitted {
 public:
  // The arrays a built frame stands on: dates as int64, SYMBOL objects, the int64 columns (one
  // after the other), and AVG_PRICE (result) or NOT_DELETE (position).
  struct Arrays {
    Ref dates_i8, objects, ints, floats, bools;
  };

  Ref frame;
  bool valid = false;

  // Records a built frame; with its block manager (`mgr` non-null) also what the later
  // comparison reads.
  void remember(const Ref& built, const Ref& mgr, Arrays arrays);
  bool unchanged_result(const ResultBook& book, const Symbols& symbols) const;
  bool unchanged_position(const std::vector<Parcel>& parcels, const Symbols& symbols) const;
  void clear();

 private:
  // The frame still stands on what it was built with, and its arrays hold `n` rows of `ints`
  // int64 columns and one column `other`.
  bool intact(size_t n, int ints, const Ref& other) const;

  Ref mgr_, blocks_, columns_, index_;
  Arrays arrays_;
  bool checkable_ = false;
};

}  // namespace tarnic::backtest
