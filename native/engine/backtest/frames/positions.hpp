// The parcels of a book in columns (the parcel table), in numpy arrays with room to spare, that
// position frames are built on without a copy: a frame's blocks stand on views of the table's first
// rows, and what user code writes through the frame lands in the table. Unlike the ledger of
// result rows, the table is written over whole whenever the parcels change; a frame held by
// nothing but the book then takes the new length in place.
//
// The int64 columns are kept parcel by parcel (QTY, TRADE_PRICE, HIST_VALUE, FEE of a parcel side by
// side), so that their block is Fortran-ordered, as pandas makes the blocks of a frame built from a
// 2-D array; its contiguity is then the same for every length from 2 up.
#pragma once
#include "backtest/frames/ledger.hpp"

#include "tarnic/array.hpp"

#include <functional>
#include <memory>

namespace tarnic::backtest {

class ParcelTable {
 public:
  ParcelTable();
  ~ParcelTable();
  ParcelTable(ParcelTable&&) noexcept;
  ParcelTable& operator=(ParcelTable&&) noexcept;

  size_t size() const { return n_; }
  size_t capacity() const { return cap_; }
  // Writes `parcels` over the table, in arrays of its own when those of before are too small or
  // `fresh` (something outside views them).
  void write(const Parcels& parcels, const Symbols& symbols, bool fresh);
  // The table holds exactly `parcels`.
  bool holds(const Parcels& parcels, const Symbols& symbols) const;
  // Nothing but the table holds a view of its arrays, but for `views` of each that the caller
  // knows of (a frame of its own on them).
  bool unshared(Py_ssize_t views) const;

  // Views of the first `size()` parcels: DATE as datetime64[ns] (1, n), SYMBOL objects (n), the
  // int64 columns (4, n) and NOT_DELETE (1, n).
  struct Views {
    Ref dates, symbols, ints, flags;
  };
  Views views() const;
  // The same over every row of the capacity, and a frame of the builder's own over them, as the
  // ledger keeps it (Ledger::frame_base).
  Views whole_views() const;
  Ref frame_base(const std::function<Ref()>& make) const;

 private:
  struct Arrays;
  void allocate(size_t capacity);

  size_t n_ = 0, cap_ = 0;
  std::unique_ptr<Arrays> arrays_;
};

}  // namespace tarnic::backtest
