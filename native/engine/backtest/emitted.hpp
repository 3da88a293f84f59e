// Change detection of handed-out frames. A frame built from the books is handed to user code (an
// order function) and read back only when it was changed: it counts as unchanged while it stands
// on the block manager, blocks and axes it was built with and the arrays under them still hold
// the book's values (for a result frame on views of the ledger, while its dates do: the rest of
// what was written through it is in the ledger already). Any doubt counts as a change. A frame
// that nothing but the book holds is handed out again, or grown to the next day's rows, instead
// of a new one being built.
#pragma once
#include "backtest/frames.hpp"
#include "backtest/pandas.hpp"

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
  bool object_symbols = false;  // its SYMBOL is plain (object) text

  // Records a built frame; with its block manager (`mgr` non-null) also what the later
  // comparison reads.
  void remember(const Ref& built, const Ref& mgr, Arrays arrays);
  bool unchanged_result(const ResultBook& book, const Symbols& symbols) const;
  // A result frame built on views of a ledger of `rows` rows (build.hpp) is recorded with what it
  // stands on. It counts as unchanged while it still stands on those views and its dates are those
  // the ledger kept: whatever else was written through it is in the ledger already.
  void remember_ledger(const Ref& built, const Ref& mgr, size_t rows);
  bool on_ledger() const { return on_ledger_; }
  bool unchanged_ledger(const Ledger& rows) const;
  bool unchanged_position(const Parcels& parcels, const Symbols& symbols) const;
  // The reference counts of the recorded frame and of what it stands on (its arrays; for a frame
  // on a ledger its manager, blocks, their arrays and its index), taken once whoever keeps the
  // frame holds it. `held_alone` tells later that nothing else holds any of them, nor a weak
  // reference to the frame, and that it carries no attributes or flags of user code (the frame's
  // own cache of columns let go first): handing the frame out again, or growing it, then cannot
  // be told apart from handing out a new one.
  void count_holders();
  bool held_alone();
  // A frame on a ledger held alone is brought to the ledger's rows: its blocks take views of the
  // rows and its index the new length, instead of a new frame being built.
  void grow(Pandas& pd, const Ledger& rows);
  void clear();

 private:
  // The frame still stands on what it was built with, and its arrays hold `n` rows of `ints`
  // int64 columns and one column `other`.
  bool intact(size_t n, int ints, const Ref& other) const;

  Ref mgr_, blocks_, columns_, index_;
  Arrays arrays_;
  bool checkable_ = false;
  bool on_ledger_ = false;
  std::vector<PyObject*> holders_;      // borrowed: each is kept alive by this record
  std::vector<Py_ssize_t> holder_refs_;
  Ref weak_refs_;  // the frame's weak references when counted
  Py_ssize_t attributes_ = 0;
  bool counted_ = false;
  bool grown_ = false;
  Ref axes_;          // the manager's list of axes (frames on a ledger)
  Ref block_values_;  // the values object of each block, in order (frames on a ledger)
  size_t rows_ = 0;
};

}  // namespace tarnic::backtest
