#include "backtest/frames/frame_pair.hpp"

#include "tarnic/invariant.hpp"

namespace tarnic::backtest {

void Parked::park(std::initializer_list<Ref*> slots) {
  if (parked()) return;
  for (Ref* slot : slots) {
    if (!*slot) continue;
    PyObject* weak = PyWeakref_NewRef(slot->get(), nullptr);
    if (!weak) {
      // Without weak references the strong one stays.
      clear_expected(PyExc_TypeError);
      continue;
    }
    slots_.emplace_back(slot, Ref::steal(weak));
  }
  // Every slot is weak before any strong reference goes, so that none is let go to its end. The
  // references are let go here; held first on the stack (a pair parks five slots every day).
  constexpr size_t kOnStack = 8;
  Ref strong[kOnStack];
  std::vector<Ref> more;
  size_t k = 0;
  for (auto& [slot, weak] : slots_) {
    if (k < kOnStack)
      strong[k++] = std::move(*slot);
    else
      more.push_back(std::move(*slot));
  }
}

bool Parked::unpark() {
  bool all = true;
  for (auto& [slot, weak] : slots_) {
#if PY_VERSION_HEX >= 0x030D0000
    // 3.13 deprecates PyWeakref_GetObject for the strong reference this gives at once.
    PyObject* object = nullptr;
    if (PyWeakref_GetRef(weak.get(), &object) < 0) throw ErrorAlreadySet{};
    if (!object) {
      all = false;
      continue;
    }
    *slot = Ref::steal(object);
#else
    PyObject* object = PyWeakref_GetObject(weak.get());
    if (!object) throw ErrorAlreadySet{};
    if (object == Py_None) {
      all = false;
      continue;
    }
    *slot = Ref::borrow(object);
#endif
  }
  slots_.clear();
  return all;
}

void FramePair::park() {
  parked_.park({&df_result_, &df_position_, &position_read_from_, &emitted_result_.frame, &emitted_position_.frame});
}

bool FramePair::unpark() {
  if (parked_.unpark()) return true;
  // A frame handed out is gone: the books stand on themselves alone.
  if (!df_result_ || emitted_result_.frame.get() != df_result_.get()) drop_result_frame();
  if (!df_position_ || emitted_position_.frame.get() != df_position_.get()) drop_position_frame();
  position_read_from_ = Ref();
  check_states();
  return false;
}

void FramePair::set_frames(Ref df_result, Ref df_position) {
  settle_views();
  df_result_ = std::move(df_result);
  df_position_ = std::move(df_position);
  // Frames of the caller's: a step gives the stock new ones.
  result_frame_ = ResultFrame::stands;
  position_frame_ = PositionFrame::given;
  position_read_from_ = Ref();
  result_current_ = position_current_ = false;
  emitted_result_.clear();
  emitted_position_.clear();
  check_states();
}

void FramePair::load_result() {
  if (result_current_) return;
  ++reads_;
  read_result_frame(pd_, df_result_, result_);
  book_.last = result_.carry();
  result_current_ = true;
  check_states();
}

void FramePair::load_position() {
  if (position_current_) return;
  // The frame read before, read again: a change only if it holds other parcels now (the books
  // let go of a frame whenever they change its parcels).
  const bool again = position_read_from_ && position_read_from_.get() == df_position_.get();
  std::vector<Parcel> before;
  const bool had_dtypes = static_cast<bool>(position_dtypes_.dtypes);
  if (again) before.assign(book_.parcels.begin(), book_.parcels.end());
  position_read_from_ = Ref();
  read_position_frame(pd_, symbols_, df_position_, book_.parcels, position_dtypes_);
  position_read_from_ = df_position_;
  if (keep_unstepped_position_) position_version_ = book_.parcels.version();
  bool same = again && had_dtypes == static_cast<bool>(position_dtypes_.dtypes) && !had_dtypes &&
              before.size() == book_.parcels.size();
  for (size_t i = 0; same && i < before.size(); ++i) {
    const Parcel &a = before[i], &b = book_.parcels[i];
    same = a.date == b.date && a.symbol == b.symbol && a.qty == b.qty && a.trade_price == b.trade_price &&
           a.hist_value == b.hist_value && a.fee == b.fee && a.not_delete == b.not_delete;
  }
  if (!same) ++reads_;
  position_current_ = true;
  check_states();
}

void FramePair::replace_position_frame(Ref df_position) {
  df_position_ = std::move(df_position);
  position_frame_ = PositionFrame::given;
  position_read_from_ = Ref();
  position_current_ = false;
  emitted_position_.clear();
  check_states();
}

void FramePair::ensure_books(const int64_t* dates, size_t count, bool reachable, bool defer_views) {
  if (!result_current_) result_untouched_ = false;
  if (!result_current_ && emitted_result_.valid && emitted_result_.frame.get() == df_result_.get() &&
      emitted_result_.unchanged_ledger(result_.rows, count == result_.rows.size() ? dates : nullptr)) {
    // Whatever was written through the frame is in the ledger, the last row's totals too.
    result_current_ = true;
    result_untouched_ = emitted_result_.sealed();
    // Nothing can have been written through a sealed frame: the last row is the one the book
    // carries already, and is not read again (at hundreds of stocks, cache misses every day).
    if (!result_untouched_ || !book_.last.has_row) book_.last = result_.carry();
    // Held by nothing but the book, the frame is grown for the next day. A view of the ledger
    // held outside (a frame kept to be changed later) keeps the arrays as they are, and the
    // ledger takes a copy of its own.
    if (!reachable && emitted_result_.growable() && emitted_result_.held_alone())
      result_frame_ = ResultFrame::held_alone;
    else
      drop_result_frame();
    views_unsettled_ = true;
    if (!defer_views) settle_views();
  }
  if (!position_current_ && emitted_position_.valid && emitted_position_.frame.get() == df_position_.get()) {
    if (emitted_position_.unchanged_table(table_, book_.parcels, symbols_)) {
      position_current_ = true;
      // Handed out again on the next day only while nothing but this book holds it; on the table,
      // rewritten in place when the parcels change while nothing else sees the table either.
      // Once user code held it, a frame handed out again (its stock not stepped) counts that holder
      // among its own: it stays shared.
      const bool alone = position_frame_ != PositionFrame::kept_shared && !reachable && emitted_position_.held_alone();
      if (alone)
        position_frame_ = emitted_position_.on_table() && table_.unshared(1) ? PositionFrame::rewritable
                                                                             : PositionFrame::built;
      else if (keep_unstepped_position_)
        position_frame_ = PositionFrame::kept_shared;
      else
        drop_position_frame();
    }
  }
  load_result();
  load_position();
  check_states();
}

void FramePair::settle_views() {
  if (!views_unsettled_) return;
  views_unsettled_ = false;
  if (!result_.rows.unshared(result_held_alone() ? 1 : 0)) {
    drop_result_frame();
    result_.rows.detach();
  }
  check_states();
}

void FramePair::fold_result() {
  settle_views();
  if (!result_.carried) return;
  fold_carried(pd_, symbols_, result_);
  book_.last = result_.carry();
  check_states();
}

void FramePair::books_changed() {
  if (result_held_alone())
    result_frame_ = ResultFrame::stale_alone;
  else
    drop_result_frame();
  // A position frame given as the state stands while its parcels do, where the caller keeps it
  // for a stock that was not stepped (a portfolio); otherwise a changed book gets a new one.
  const bool stale = book_.parcels.version() != position_version_ || (!position_built() && !keep_unstepped_position_);
  if (stale) {
    if (position_rewritable())
      position_frame_ = PositionFrame::stale_rewritable;
    else
      drop_position_frame();
  }
  check_states();
}

bool FramePair::rewrite_position_frame() {
  // Nothing but the frame views the table: writing over it changes what nobody else sees.
  if (!position_rewritable() || !emitted_position_.on_table() || !table_.unshared(1) ||
      !position_on_table(pd_, symbols_, book_.parcels, position_dtypes_))
    return false;
  if (book_.parcels.size() != table_.size()) {
    // Another number of parcels: the frame takes new views of the table written over.
    table_.write(book_.parcels, symbols_, false);
    return emitted_position_.grow(pd_, table_);
  }
  table_.write(book_.parcels, symbols_, false);
  return emitted_position_.resize_to_table(table_);
}

void FramePair::build_position_frame() {
  if (position_on_table(pd_, symbols_, book_.parcels, position_dtypes_)) {
    // A table that frames handed out before still view goes on in arrays of its own.
    table_.write(book_.parcels, symbols_, !table_.unshared(0));
    df_position_ = make_position_frame(pd_, table_, &emitted_position_);
  } else {
    df_position_ = make_position_frame(pd_, symbols_, book_.parcels, position_dtypes_, &emitted_position_);
  }
}

void FramePair::ensure_frames(bool count) {
  if (result_frame_ == ResultFrame::none || result_frame_ == ResultFrame::stale_alone) {
    if (result_frame_ != ResultFrame::stale_alone || result_.carried ||
        !emitted_result_.grow(pd_, result_.rows, result_.object_symbols))
      df_result_ = make_result_frame(pd_, symbols_, result_, &emitted_result_);
    if (count) emitted_result_.count_holders();
    result_frame_ = ResultFrame::stands;
  }
  if (position_frame_ == PositionFrame::none || position_frame_ == PositionFrame::stale_rewritable) {
    if (!rewrite_position_frame()) {
      drop_position_frame();
      build_position_frame();
    }
    if (count) emitted_position_.count_holders();
    position_version_ = book_.parcels.version();
    position_frame_ = PositionFrame::built;
  }
  check_states();
}

FramePair::Mark FramePair::mark() const {
  return Mark{book_, result_.rows.size(), result_.carried, result_.carried_dtypes, result_.carried_rows,
              result_.carried_last_day, result_.carried_last, result_.carried_day};
}

void FramePair::back_to(const Mark& m) {
  settle_views();
  book_ = m.book;
  result_.rows.truncate(m.rows);
  result_.carried = m.carried;
  result_.carried_dtypes = m.carried_dtypes;
  result_.carried_rows = m.carried_rows;
  result_.carried_last_day = m.carried_last_day;
  result_.carried_last = m.carried_last;
  result_.carried_day = m.carried_day;
  result_current_ = position_current_ = true;
  drop_result_frame();
  drop_position_frame();
  check_states();
}

void FramePair::drop_result_frame() {
  df_result_ = Ref();
  result_frame_ = ResultFrame::none;
  emitted_result_.clear();
}

void FramePair::drop_position_frame() {
  df_position_ = Ref();
  position_read_from_ = Ref();
  position_frame_ = PositionFrame::none;
  emitted_position_.clear();
}

#ifdef TARNIC_CHECK_INVARIANTS
void FramePair::check_states() const {
  // While user code runs the books hold the frames weakly (park): the slots are empty then.
  const bool parked = parked_.parked();
  // Books behind their frame only where the frame stands for the state, or no frame is left.
  TARNIC_INVARIANT(result_current_ || result_frame_ == ResultFrame::none || result_frame_ == ResultFrame::stands);
  TARNIC_INVARIANT(position_current_ || !position_rewritable());
  TARNIC_INVARIANT(!views_unsettled_ || result_current_);
  // A frame held alone is the one handed out, recorded; no frame leaves no record.
  TARNIC_INVARIANT(result_frame_ != ResultFrame::none || (!df_result_ && !emitted_result_.valid));
  TARNIC_INVARIANT(!result_held_alone() ||
                   (emitted_result_.valid && (parked || emitted_result_.frame.get() == df_result_.get())));
  TARNIC_INVARIANT(parked || result_frame_ == ResultFrame::none || df_result_);
  // Every position frame built from the parcels is recorded, none other; a given frame may be
  // named after the result frame (replace_position_frame).
  TARNIC_INVARIANT(position_built() == emitted_position_.valid);
  TARNIC_INVARIANT(position_frame_ != PositionFrame::none || !df_position_);
  TARNIC_INVARIANT(parked || !position_built() ||
                   (df_position_ && emitted_position_.frame.get() == df_position_.get()));
  TARNIC_INVARIANT(position_frame_ != PositionFrame::kept_shared || keep_unstepped_position_);
}
#endif

}  // namespace tarnic::backtest
