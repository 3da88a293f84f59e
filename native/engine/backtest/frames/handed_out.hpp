// Change detection of handed-out frames. A frame built from the books stands on views of their
// memory (from_books.hpp) and is handed to user code (an order function); it is read back only
// when it was changed. It counts as unchanged while it stands on the block manager, blocks, axes
// and block values it was built with (record.hpp) and the arrays under them still hold what the
// books hold:
//   - with copy-on-write on, a frame whose blocks are referenced from here (sealed) gets blocks of
//     its own on any write through pandas, so that standing on its blocks is all there is to ask
//     of a result frame; what bypasses copy-on-write (a column's `.array`, values made writeable,
//     a write while the mode is off for the moment) is refused there, its arrays being read-only
//     (all but the texts of a SYMBOL in pandas' string array, which cannot stand on read-only
//     texts: such a write to them goes unseen).
//     A position frame, as short as the lots held, is compared with the parcels all the same;
//   - without it, what was written through the frame is in the books already: a result frame
//     counts as unchanged while its dates are those the ledger kept, a position frame while the
//     parcel table still holds the book's parcels.
// Any doubt counts as a change. A frame that nothing but the book holds is handed out again, or
// (built through pandas' internals) grown to the next day's rows, instead of a new one being built.
#pragma once
#include "backtest/frames/ledger.hpp"
#include "backtest/frames/pandas.hpp"
#include "backtest/frames/positions.hpp"
#include "backtest/frames/record.hpp"

#include <memory>

namespace tarnic::backtest {

class HandedOut {
 public:
  Ref frame;
  bool valid = false;
  bool object_symbols = false;  // its SYMBOL is plain (object) text

  HandedOut();
  ~HandedOut();
  HandedOut(HandedOut&&) noexcept;
  HandedOut& operator=(HandedOut&&) noexcept;

  // A result frame built on views of a ledger of `rows` rows is recorded with what it stands on
  // (a frame that cannot be recorded is never found unchanged); with `symbol_rows`, its SYMBOL
  // holds the ledger's objects as plain objects (a total frame) rather than a string array.
  void remember_ledger(Pandas& pd, const Ref& built, size_t rows, bool symbol_rows = false);
  bool on_ledger() const { return on_ledger_; }
  // A position frame built on views of a parcel table of `rows` parcels, the same way.
  void remember_table(Pandas& pd, const Ref& built, size_t rows);
  bool on_table() const { return on_table_; }
  // A frame on arrays of its own: never found unchanged.
  void remember_other(const Ref& built);

  // `dates`: what the dates must be, where the caller knows (as many as the rows); else those the
  // ledger kept. Not read for a sealed frame.
  bool unchanged_ledger(const Ledger& rows, const int64_t* dates = nullptr) const;
  bool unchanged_table(const ParcelTable& table, const Parcels& parcels, const Symbols& symbols) const;
  // A sealed frame found unchanged shows its arrays as they were built: whatever else views them
  // was never written through it.
  bool sealed() const { return record_ && record_->sealed(); }
  // A frame on a table held alone shows the table rewritten with as many parcels as it has rows;
  // false where its arrays no longer view the table or the number of parcels changed.
  bool resize_to_table(const ParcelTable& table);
  // record.hpp: counted once whoever keeps the frame holds it; asked right after it was found
  // unchanged.
  void count_holders();
  bool held_alone();
  void prefetch() const {
    if (record_) record_->prefetch();
  }
  // The record itself, a stage before `prefetch` reads it.
  void prefetch_record() const {
    const char* p = reinterpret_cast<const char*>(record_.get());
    if (!p) return;
    for (int line = 0; line < 8; ++line) __builtin_prefetch(p + 64 * line);
  }
  void prefetch_lists() const {
    if (record_) record_->prefetch_lists();
  }
  // Whether the frame can take new rows in place (built through pandas' internals).
  bool growable() const { return growable_; }
  // A frame on a ledger held alone is brought to the ledger's rows: its blocks take new views of
  // the rows and its index the new length, instead of a new frame being built. With
  // `object_symbols` other than the frame's, its SYMBOL block is made anew of that kind (plain
  // objects or pandas' string array), as a frame built now would have it.
  // False, with the frame as it was, where it cannot be grown.
  bool grow(Pandas& pd, const Ledger& rows, bool object_symbols);
  // A frame on a parcel table held alone takes the table's parcels, as many as there are now;
  // false where it no longer stands on the blocks it was built with.
  bool grow(Pandas& pd, const ParcelTable& table);
  void clear();

 private:
  bool remember(Pandas& pd, const Ref& built, size_t rows);
  // SYMBOL's block becomes one of the other kind over `values`; false where the manager does not
  // take it (the frame as it was).
  bool switch_symbols(Pandas& pd, const Ref& values, bool symbols_as_objects);
  template <size_t N>
  void take_values(const Ref (&values)[N], size_t rows, bool freezing = false,
                   const FrameRecord::Settled& settled = {}) {
    record_->take_values(values, N, rows, freezing, settled);
    rows_ = rows;
  }

  std::unique_ptr<FrameRecord> record_;
  size_t rows_ = 0;
  bool on_ledger_ = false;
  bool on_table_ = false;
  bool symbol_rows_ = false;
  bool growable_ = false;
};

}  // namespace tarnic::backtest
