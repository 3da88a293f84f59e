#include "backtest/frames/handed_out.hpp"

namespace tarnic::backtest {

HandedOut::HandedOut() = default;
HandedOut::~HandedOut() = default;
HandedOut::HandedOut(HandedOut&&) noexcept = default;
HandedOut& HandedOut::operator=(HandedOut&&) noexcept = default;

void HandedOut::clear() {
  // Nothing recorded, nothing to let go: cleared at every settled day.
  if (!valid && !frame && !record_) return;
  *this = HandedOut();
}

bool HandedOut::remember(Pandas& pd, const Ref& built, size_t rows) {
  clear();
  frame = built;
  valid = true;
  record_ = pd.record(built);
  if (!record_) return false;
  rows_ = rows;
  // Frames of the internals stand on four blocks in the order they were built in (DATE, SYMBOL,
  // the int64 columns, the other column), which a growth gives new values.
  growable_ = pd.has_internals() && record_->blocks() == 4;
  // With copy-on-write on, a write through the frame is to give it blocks of its own.
  record_->seal();
  return true;
}

void HandedOut::remember_ledger(Pandas& pd, const Ref& built, size_t rows, bool symbol_rows) {
  if (!remember(pd, built, rows)) return;
  on_ledger_ = true;
  symbol_rows_ = symbol_rows;
  // Its rows are not read again to find a change: what copy-on-write would not see is refused.
  record_->freeze();
}

void HandedOut::remember_table(Pandas& pd, const Ref& built, size_t rows) {
  if (!remember(pd, built, rows)) return;
  on_table_ = true;
}

void HandedOut::remember_other(const Ref& built) {
  clear();
  frame = built;
  valid = true;
}

bool HandedOut::unchanged_ledger(const Ledger& rows, const int64_t* dates) const {
  if (!valid || !on_ledger_ || rows.size() != rows_ || !record_->same_structure()) return false;
  return record_->sealed() || rows.dates_as_kept(dates);
}

bool HandedOut::unchanged_table(const ParcelTable& table, const Parcels& parcels, const Symbols& symbols) const {
  if (!valid || !on_table_ || table.size() != rows_ || !record_->same_structure()) return false;
  // Compared even when sealed: a position frame is as short as the lots held, and a write that
  // copy-on-write does not see (a column's `.array`, values made writeable) lands in the table.
  return table.holds(parcels, symbols);
}

bool HandedOut::resize_to_table(const ParcelTable& table) {
  // The arrays under the blocks view the table's rows as they were: a table rewritten to the same
  // number of parcels is what the frame shows; another number needs a frame of its own.
  if (!on_table_ || table.size() != rows_) return false;
  return record_->same_structure();
}

void HandedOut::count_holders() {
  if (valid && record_) record_->count_holders();
}

bool HandedOut::held_alone() { return valid && record_ && record_->held_alone(); }

bool HandedOut::grow(Pandas& pd, const Ledger& rows, bool symbols_as_objects) {
  if (!growable_ || !on_ledger_ || !record_->index_growable()) return false;
  // The blocks in the order the frame was built with: DATE, SYMBOL, the int64 columns, AVG_PRICE,
  // each on a new view of the ledger's rows.
  // A frame that is to be frozen takes views made read-only: DATE (under its DatetimeArray), the
  // int64 columns, AVG_PRICE and plain SYMBOL objects need no freezing then; nor do the objects
  // under a string array (the texts stay writeable).
  const bool read_only = record_->freezes();
  // The frame's own views take the new length where they still are the views a growth gave them;
  // a SYMBOL of the other kind takes a block of its own (below) over a new view.
  PyObject* arrays[4];
  if (record_->block_arrays(arrays)) {
    const bool switched = symbols_as_objects != symbol_rows_;
    if (switched) arrays[1] = nullptr;
    if (rows.recuttable(arrays, symbols_as_objects, read_only)) {
      if (switched) {
        Ref objects = rows.symbol_view(symbols_as_objects, read_only);
        Ref values = symbols_as_objects ? objects : pd.string_array(objects, true);
        // Nothing to freeze: read-only objects or a string array on writeable texts, as below.
        if (!switch_symbols(pd, values, symbols_as_objects)) return false;
      }
      rows.recut(arrays);
      record_->took_length(rows.size());
      rows_ = rows.size();
      return true;
    }
  }
  const Ledger::Views v = rows.views(symbols_as_objects, read_only);
  const Ref values[] = {pd.datetime_like(record_->block_values(0), v.dates),
                        symbols_as_objects ? v.symbols : pd.string_array(v.symbols, true), v.ints, v.avg};
  FrameRecord::Settled settled{};
  if (read_only) settled = {v.dates.get(), v.symbols.get(), v.ints.get(), v.avg.get()};
  if (symbols_as_objects != symbol_rows_ && !switch_symbols(pd, values[1], symbols_as_objects)) return false;
  take_values(values, rows.size(), read_only, settled);
  return true;
}

bool HandedOut::switch_symbols(Pandas& pd, const Ref& values, bool symbols_as_objects) {
  // SYMBOL of the other kind: a block of its own in the manager, at the same place. A manager
  // that does not take it stays as it was: the frame is made anew.
  Ref block = pd.block({values, positions_list({R_SYMBOL}), !symbols_as_objects});
  if (!record_->replace_block(1, block)) return false;
  symbol_rows_ = symbols_as_objects;
  object_symbols = symbols_as_objects;
  return true;
}

bool HandedOut::grow(Pandas& pd, const ParcelTable& table) {
  if (!growable_ || !on_table_ || !record_->same_structure() || !record_->index_growable()) return false;
  // DATE, SYMBOL, the int64 columns, NOT_DELETE, each on a new view of the table's parcels.
  const ParcelTable::Views v = table.views();
  const Ref values[] = {pd.datetime_like(record_->block_values(0), v.dates), pd.string_array(v.symbols, true),
                             v.ints, v.flags};
  take_values(values, table.size());
  return true;
}

}  // namespace tarnic::backtest
