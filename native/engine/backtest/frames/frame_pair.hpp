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
    if (position_shared_) drop_position_frame();
  }
  // The result frame takes the day's rows; one that user code may still reach is not grown but
  // made anew.
  void result_renewed() {
    if (!result_growable_) drop_result_frame();
  }
  // A carried result frame takes the day's row on its day; the next day goes on from the row as
  // the frame's dtypes hold it.
  void fold_result();
  // A day was settled on the books: the result frame is stale, the position frame too when the
  // parcels changed.
  void books_changed();
  void ensure_frames();
  // The frames were put where the caller keeps them while user code sees them (a dictionary of
  // frames): what holds them now is what holds them alone.
  void count_holders() {
    emitted_result_.count_holders();
    emitted_position_.count_holders();
  }
  // The frames go to code that may change them: the books are checked against them before use.
  void expose() {
    ensure_frames();
    result_current_ = position_current_ = false;
    // Whether they may be grown or rewritten is known again once they are back.
    result_growable_ = position_rewritable_ = false;
  }
  // While user code runs with the frames handed out, the books hold them weakly: what counts the
  // references to a frame (pandas' checks of chained assignment) then counts the caller's alone,
  // as for frames nobody else holds. `unpark` takes them back; false when one of them is gone.
  void park();
  bool unpark();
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
    bool carried_has_day = false, carried_missing_date = false;
  };
  Mark mark() const;
  // Back to the books of `m`; the frames built since are let go.
  void back_to(const Mark& m);
  // How often the books were read from frames: a count that moved says the frames were new or
  // changed (a position frame read again into the same parcels is no change).
  uint64_t reads() const { return reads_; }
  // The result frame handed out was last found unchanged while sealed (handed_out.hpp): nothing
  // was written through it, the rows are as the books wrote them.
  bool result_untouched() const { return result_untouched_; }

 private:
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
  Ref df_result_, df_position_;
  // The frames stand for the state (built from the books, or given as the state).
  bool result_frame_ok_ = false, position_frame_ok_ = false;
  // The position frame was built from the parcels as they stood at `position_version_`.
  bool position_built_ = false;
  uint64_t position_version_ = 0;
  // The result frame is held by nothing but the book: it is grown instead of built anew.
  bool result_growable_ = false;
  // The result frame was found unchanged and its views of the ledger are yet to be settled.
  bool views_unsettled_ = false;
  bool result_untouched_ = false;
  // The position frame on the table is held by nothing but the book, nor is the table: the
  // frame takes changed parcels in place.
  bool position_rewritable_ = false;
  // The books stand for the state.
  bool result_current_ = false, position_current_ = false;
  bool keep_unstepped_position_ = false;
  // The position frame the parcels were last read from.
  Ref position_read_from_;
  // The position frame handed out may still be reached by user code.
  bool position_shared_ = false;
  size_t expected_rows_ = 0;
  HandedOut emitted_result_, emitted_position_;
  uint64_t reads_ = 0;
  Parked parked_;
};

}  // namespace tarnic::backtest
