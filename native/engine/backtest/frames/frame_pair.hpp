// The pair of frames of one stock, held either as frames (as a caller or a replaced function gave
// them) or as the engine's books, converted on demand. Frames built from the books stand on views
// of the books' memory: the result frame on the ledger of result rows, the position frame on the
// parcel table. Handed to user code (an order function), a frame needs no reading back unless it
// was changed; one that nobody changed or kept is handed out again, grown to the next day's rows
// or, for the position frame, rewritten with the day's parcels in place.
#pragma once
#include "backtest/accounting/book.hpp"
#include "backtest/frames/from_books.hpp"
#include "backtest/frames/handed_out.hpp"
#include "backtest/frames/ledger.hpp"
#include "backtest/frames/pandas.hpp"
#include "backtest/frames/positions.hpp"
#include "backtest/frames/read.hpp"

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace tarnic::backtest {

// References given up for weak ones while user code runs, and taken back afterwards.
class Parked {
 public:
  void park(std::initializer_list<Ref*> slots);
  // False when an object is gone (its slots are then empty).
  bool unpark();
  bool parked() const { return !slots_.empty(); }
  // The weak references into the cache, ahead of `unpark` (FramePair::prefetch).
  void prefetch() const {
    for (const auto& slot : slots_) __builtin_prefetch(slot.second.get());
  }
  // The slots themselves, a stage earlier (prefetch reads them).
  void prefetch_slots() const { __builtin_prefetch(slots_.data()); }

 private:
  std::vector<std::pair<Ref*, Ref>> slots_;  // slot, weak reference to what it held
};

class FramePair {
 public:
  explicit FramePair(Borrowed pd) : pd_(pd) {}
  explicit FramePair(Pandas pd) : pd_(std::move(pd)) {}

  Pandas& pandas() { return pd_; }
  Symbols& symbols() { return symbols_; }
  Book& book() { return book_; }
  ResultBook& result() { return result_; }

  void set_frames(Ref df_result, Ref df_position);
  // Reads the result frame alone (the date check comes before the position frame is known).
  void load_result();
  void load_position();
  void replace_position_frame(Ref df_position);
  // The books hold the state: read back whatever frame was handed out and may have changed.
  // `dates`, `count`: the dates the result rows must have, where the caller knows them (a
  // portfolio's calendar), for a ledger of as many rows. `reachable`: user code may still reach
  // the frames through something that held them (a dictionary kept by an order function), so
  // that none of them may be grown or rewritten in place. With `defer_views`, whether the
  // ledger must leave arrays that others still view is asked by `settle_views`, once the caller
  // let go of what it held of the frames (the frame nothing else holds then goes, and with it
  // its views: the ledger keeps its arrays instead of copying them).
  void ensure_books(const int64_t* dates = nullptr, size_t count = 0, bool reachable = false,
                    bool defer_views = false);
  // The ledger takes arrays of its own where a frame it let go of, or anything else, still views
  // them. Before the books are written to.
  void settle_views();
  // A portfolio hands the same position frame on while its stock is not stepped, also to code
  // that kept it; a step gives it a new one where the old one is still reachable.
  void keep_unstepped_position() { keep_unstepped_position_ = true; }
  // The stock was stepped on the day.
  void stepped() {
    if (position_frame_ == PositionFrame::given || position_frame_ == PositionFrame::kept_shared) drop_position_frame();
    check_states();
  }
  // The result frame takes the day's rows; one that user code may still reach is not grown but
  // made anew.
  void result_renewed() {
    if (!result_held_alone()) drop_result_frame();
    check_states();
  }
  // A carried result frame takes the day's row on its day; the next day goes on from the row as
  // the frame's dtypes hold it.
  void fold_result();
  // A day was settled on the books: the result frame is stale, the position frame too when the
  // parcels changed.
  void books_changed();
  // `count`: the frames built or grown here are counted as held by the book alone; a caller that
  // puts them where it keeps them and counts them right after (count_holders) need not.
  void ensure_frames(bool count = true);
  // The frames were put where the caller keeps them while user code sees them (a dictionary of
  // frames): what holds them now is what holds them alone.
  void count_holders() {
    emitted_result_.count_holders();
    emitted_position_.count_holders();
  }
  // The frames go to code that may change them: the books are checked against them before use.
  void expose(bool count = true) {
    // The books stop standing for the state: what they left to settle is settled first, as before
    // any other frames take their place.
    settle_views();
    ensure_frames(count);
    result_current_ = position_current_ = false;
    // Whether they may be grown or rewritten is known again once they are back.
    if (result_frame_ == ResultFrame::held_alone) result_frame_ = ResultFrame::stands;
    if (position_frame_ == PositionFrame::rewritable) position_frame_ = PositionFrame::built;
    check_states();
  }
  // While user code runs with the frames handed out, the books hold them weakly: what counts the
  // references to a frame (pandas' checks of chained assignment) then counts the caller's alone,
  // as for frames nobody else holds. `unpark` takes them back; false when one of them is gone.
  void park();
  bool unpark();
  // What `unpark`, the checks of the frames handed out and their growth read, asked into the
  // cache ahead of them by a caller going over many pairs (a portfolio's stocks), in four stages,
  // each reading only what an earlier one asked for (a caller asks each pair a few places ahead
  // of the one before): `prefetch_pair`, the pair's own members the next stage reads;
  // `prefetch_records`, the records and ledger they point to; `prefetch_lists`, the lists those
  // hold; `prefetch`, the Python objects.
  void prefetch_pair() const {
    for (const void* p : {static_cast<const void*>(&parked_), static_cast<const void*>(&emitted_result_),
                          static_cast<const void*>(&emitted_position_), static_cast<const void*>(&result_.rows)})
      __builtin_prefetch(p);
  }
  void prefetch_records() const {
    parked_.prefetch_slots();
    emitted_result_.prefetch_record();
    emitted_position_.prefetch_record();
    result_.rows.prefetch_arrays();
  }
  void prefetch_lists() const {
    emitted_result_.prefetch_lists();
    emitted_position_.prefetch_lists();
    result_.rows.prefetch_owners();
  }
  void prefetch() const {
    parked_.prefetch();
    emitted_result_.prefetch();
    emitted_position_.prefetch();
  }
  // A run that knows how many rows it makes has the ledger take room for them once.
  void expect_rows(size_t rows) { expected_rows_ = rows; }
  void append(const Row& row) {
    settle_views();
    if (result_.rows.capacity() < expected_rows_) result_.rows.reserve(expected_rows_);
    result_.append(row, symbols_);
  }
  const Ref& df_result() const { return df_result_; }
  // The position frame read has the position schema's dtypes.
  bool position_of_schema() const { return !position_dtypes_.dtypes; }
  const Ref& df_position() const { return df_position_; }

  // The state before a step, to go back to when the step is taken back (an order refused
  // afterwards for want of cash): the books, the rows settled so far and the frames.
  struct Mark {
    Book book;
    size_t rows = 0;
    Ref carried, carried_dtypes;
    int64_t carried_rows = 0, carried_last_day = 0;
    Carry carried_last;
    CarriedDay carried_day = CarriedDay::none;
  };
  Mark mark() const;
  // Back to the books of `m`; the frames built since are let go.
  void back_to(const Mark& m);
  // How often the books were read from frames: a count that moved says the frames were new or
  // changed (a position frame read again into the same parcels is no change).
  uint64_t reads() const { return reads_; }
  // The books stand for the state: ensure_books has nothing to read.
  bool books_current() const { return result_current_ && position_current_; }
  // The result frame handed out was last found unchanged while sealed (handed_out.hpp): nothing
  // was written through it, the rows are as the books wrote them.
  bool result_untouched() const { return result_untouched_; }
  // The result frame handed out is sealed: once found unchanged, it is untouched.
  bool result_sealed() const {
    return emitted_result_.valid && emitted_result_.frame.get() == df_result_.get() && emitted_result_.sealed();
  }

 private:
  // What each frame is to the books: one enumerator per legal combination of whether it stands for
  // the state (the books can be read from it, or it shows them as they are), whether it was built
  // from the books, and who else holds it.
  enum class ResultFrame : uint8_t {
    none,         // no frame; built from the books when asked for
    stands,       // given by the caller, or built from the books (and perhaps handed out since)
    held_alone,   // built and found unchanged, nothing but the book holds it: grown to the next
                  // day's rows instead of built anew
    stale_alone,  // held alone, the books a day further than its rows: grown when asked for (built
                  // anew where it cannot be)
  };
  enum class PositionFrame : uint8_t {
    none,              // no frame; built from the parcels when asked for
    given,             // the caller's frame (a step gives the stock a new one)
    built,             // built from the parcels as they stood at `position_version_`
    rewritable,        // built on the parcel table, and nothing but the book holds the frame or the
                       // table: it takes changed parcels in place
    stale_rewritable,  // rewritable, and the parcels changed since: rewritten when asked for (built
                       // anew where it cannot be)
    kept_shared,       // built, and user code held it: handed on while its stock is not stepped (a
                       // portfolio, keep_unstepped_position), a new one after a step
  };
  bool result_held_alone() const {
    return result_frame_ == ResultFrame::held_alone || result_frame_ == ResultFrame::stale_alone;
  }
  bool position_built() const {
    return position_frame_ != PositionFrame::none && position_frame_ != PositionFrame::given;
  }
  bool position_rewritable() const {
    return position_frame_ == PositionFrame::rewritable || position_frame_ == PositionFrame::stale_rewritable;
  }
  // The states above and the flags below hold what their comments say (TARNIC_INVARIANT, checked
  // after every change of state in the sanitizer and Debug builds only).
#ifdef TARNIC_CHECK_INVARIANTS
  void check_states() const;
#else
  void check_states() const {}
#endif

  void drop_result_frame();
  void drop_position_frame();
  // The position frame held alone takes changed parcels, as many as it has rows, in place; false
  // where it cannot.
  bool rewrite_position_frame();
  void build_position_frame();

  Pandas pd_;
  Symbols symbols_;
  Book book_;
  ResultBook result_;
  ParcelTable table_;
  PositionDtypes position_dtypes_;
  Ref df_result_, df_position_;  // empty with no frame, and while parked
  ResultFrame result_frame_ = ResultFrame::none;
  PositionFrame position_frame_ = PositionFrame::none;
  uint64_t position_version_ = 0;
  // The books stand for the state. Where they do not, the frame does (`stands`; `given`, `built`
  // or `kept_shared`) and is read before the books are used; or there is no frame at all while
  // the pair waits for frames: none given yet, or one handed out went while user code ran
  // (unpark), after which the caller starts afresh. A frame held alone or rewritable goes with
  // current books only.
  bool result_current_ = false, position_current_ = false;
  // The result frame was found unchanged and its views of the ledger are yet to be settled; the
  // books are current then.
  bool views_unsettled_ = false;
  bool result_untouched_ = false;
  // A setting of the caller's, made before the frames are set.
  bool keep_unstepped_position_ = false;
  // The position frame the parcels were last read from.
  Ref position_read_from_;
  size_t expected_rows_ = 0;
  HandedOut emitted_result_, emitted_position_;
  uint64_t reads_ = 0;
  Parked parked_;
};

}  // namespace tarnic::backtest
