// Stepping one stock to a day, as the single-stock update does it: the price rows from the last
// result day to the target day, each settled on the engine's books with the limit rules, the
// closing of the holding and the refusals reported through warnings and log lines. Shared by the
// single-stock module and the portfolio, which steps each of its stocks the same way.
//
// Calls out (prices, stock codes, the price tick, warnings, the one-day function) go through the
// names of one module namespace (`Names`), looked up at every use, so that names other code has
// replaced take effect as they do for that module's own functions.
#pragma once
#include "backtest/book.hpp"
#include "backtest/build.hpp"
#include "backtest/emitted.hpp"
#include "backtest/frames.hpp"
#include "backtest/pandas.hpp"
#include "backtest/read.hpp"
#include "tarnic/function.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tarnic::backtest {

// The names a step calls: a module attribute, else a builtin, else NameError.
class Names {
 public:
  virtual ~Names() = default;
  virtual Ref global(const Name& name) const = 0;
};

// The names of the module a function was defined in.
class FrameNames : public Names {
 public:
  explicit FrameNames(const Frame& f) : f_(f) {}
  Ref global(const Name& name) const override { return f_.global(name); }

 private:
  const Frame& f_;
};

// The names of a module namespace (its dict) held by reference.
class DictNames : public Names {
 public:
  explicit DictNames(Ref globals) : globals_(std::move(globals)) {}
  Ref global(const Name& name) const override;

 private:
  Ref globals_;
};

constexpr const char* kInvalidSymbol = "존재하지 않는 주식 종목 단축코드: ";
constexpr const char* kNoPrice = "해당 날짜의 주식 가격이 존재하지 않음";
constexpr const char* kLoan = "융자 금지 오류: 매매가능 현금 미보유";

// The values every replayed day is settled with, as numbers for the engine and as the objects
// that a replaced function receives. `allow_loan` and `use_notadj` are asked for their truth
// where a day uses them.
struct Settings {
  Costs costs;
  PyObject* allow_loan;
  PyObject* broker_fee_percent;
  PyObject* exchange_fee_percent;
  PyObject* trade_tax_percent;
  PyObject* slippage_tick;
  PyObject* use_notadj;
  PyObject* logger;

  // The logger is a logging.Logger of the standard class, whose `info` drops a line below its
  // level without looking at it: a day line is then built only when it would be written.
  bool standard_logger = false;

  Settings(PyObject* allow_loan_, PyObject* broker, PyObject* exchange, PyObject* tax, PyObject* slippage,
           PyObject* use_notadj_, PyObject* logger_)
      : allow_loan(allow_loan_), broker_fee_percent(broker), exchange_fee_percent(exchange), trade_tax_percent(tax),
        slippage_tick(slippage), use_notadj(use_notadj_), logger(logger_) {
    costs.broker_fee_percent = PyFloat_AS_DOUBLE(broker);
    costs.exchange_fee_percent = PyFloat_AS_DOUBLE(exchange);
    costs.trade_tax_percent = PyFloat_AS_DOUBLE(tax);
    costs.slippage_tick = as_long_long(slippage);
    standard_logger = logger_ && is_standard_logger(logger_);
  }

 private:
  static bool is_standard_logger(PyObject* logger);
};

// The pair of frames of one stock, held either as frames (as a caller or a replaced function
// gave them) or as the engine's books, converted on demand. A result frame built from the books
// stands on views of the ledger's arrays; handed to user code (an order function) it needs no
// reading back unless its shape or dates were changed, and a position frame that nobody changed
// or kept is handed out again while its parcels stay as they are.
class Working {
 public:
  explicit Working(H pd) : pd_(pd) {}

  Pandas& pandas() { return pd_; }
  Symbols& symbols() { return symbols_; }
  Book& book() { return book_; }
  ResultBook& result() { return result_; }

  void set_frames(Ref df_result, Ref df_position) {
    df_result_ = std::move(df_result);
    df_position_ = std::move(df_position);
    result_frame_ok_ = position_frame_ok_ = true;
    position_built_ = result_growable_ = false;
    result_current_ = position_current_ = false;
    emitted_result_.clear();
    emitted_position_.clear();
  }
  // Reads the result frame alone (the date check comes before the position frame is known).
  void load_result() {
    if (result_current_) return;
    ++reads_;
    read_result_frame(pd_, df_result_, result_);
    book_.last = result_.carry();
    result_current_ = true;
  }
  void load_position() {
    if (position_current_) return;
    ++reads_;
    read_position_frame(pd_, symbols_, df_position_, book_.parcels, position_dtypes_);
    position_current_ = true;
  }
  void replace_position_frame(Ref df_position) {
    df_position_ = std::move(df_position);
    position_frame_ok_ = true;
    position_built_ = false;
    position_current_ = false;
    emitted_position_.clear();
  }
  // The books hold the state: read back whatever frame was handed out and may have changed.
  void ensure_books() {
    if (!result_current_ && emitted_result_.valid && emitted_result_.frame.get() == df_result_.get()) {
      if (emitted_result_.on_ledger()) {
        if (emitted_result_.unchanged_ledger(result_.rows)) {
          // Whatever was written through the frame is in the ledger, the last row's totals too.
          result_current_ = true;
          book_.last = result_.carry();
          // Held by nothing but the book, the frame is grown for the next day. A view of the
          // ledger held outside (a frame kept to be changed later) keeps the arrays as they are,
          // and the ledger takes a copy of its own.
          result_growable_ = emitted_result_.held_alone();
          if (!result_growable_) drop_result_frame();
          if (!result_.rows.unshared(result_growable_ ? 1 : 0)) {
            drop_result_frame();
            result_.rows.detach();
          }
        }
      } else if (emitted_result_.unchanged_result(result_, symbols_)) {
        result_current_ = true;
      }
    }
    if (!position_current_ && emitted_position_.valid && emitted_position_.frame.get() == df_position_.get() &&
        emitted_position_.unchanged_position(book_.parcels, symbols_)) {
      position_current_ = true;
      // Handed out again on the next day only while nothing but this book holds it.
      if (!emitted_position_.held_alone()) drop_position_frame();
    }
    load_result();
    load_position();
  }
  // A carried result frame takes the day's row on its day; the next day goes on from the row as
  // the frame's dtypes hold it.
  void fold_result() {
    if (!result_.carried) return;
    fold_carried(pd_, symbols_, result_);
    book_.last = result_.carry();
  }
  // A day was settled on the books: the result frame is stale, the position frame too when the
  // parcels changed.
  void books_changed() {
    if (result_growable_) {
      result_frame_ok_ = false;
    } else {
      drop_result_frame();
    }
    if (!position_built_ || book_.parcels.version() != position_version_) drop_position_frame();
  }
  void ensure_frames() {
    if (!result_frame_ok_) {
      if (result_growable_ && !result_.carried && emitted_result_.object_symbols == result_.object_symbols)
        emitted_result_.grow(pd_, result_.rows);
      else
        df_result_ = make_result_frame(pd_, symbols_, result_, &emitted_result_);
      emitted_result_.count_holders();
      result_growable_ = false;
      result_frame_ok_ = true;
    }
    if (!position_frame_ok_) {
      df_position_ = make_position_frame(pd_, symbols_, book_.parcels, position_dtypes_, &emitted_position_);
      emitted_position_.count_holders();
      position_version_ = book_.parcels.version();
      position_built_ = position_frame_ok_ = true;
    }
  }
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
  }
  // A run that knows how many rows it makes has the ledger take room for them once.
  void expect_rows(size_t rows) { expected_rows_ = rows; }
  void append(const Row& row) {
    if (result_.rows.capacity() < expected_rows_) result_.rows.reserve(expected_rows_);
    result_.append(row, symbols_);
  }
  const Ref& df_result() const { return df_result_; }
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
  Mark mark() const {
    return Mark{book_, result_.rows.size(), result_.carried, result_.carried_dtypes, result_.carried_rows,
                result_.carried_last_day, result_.carried_last, result_.carried_has_day,
                result_.carried_missing_date};
  }
  // Back to the books of `m`; the frames built since are let go.
  void back_to(const Mark& m) {
    book_ = m.book;
    result_.rows.truncate(m.rows);
    result_.carried = m.carried;
    result_.carried_dtypes = m.carried_dtypes;
    result_.carried_rows = m.carried_rows;
    result_.carried_last_day = m.carried_last_day;
    result_.carried_last = m.carried_last;
    result_.carried_has_day = m.carried_has_day;
    result_.carried_missing_date = m.carried_missing_date;
    result_current_ = position_current_ = true;
    drop_result_frame();
    drop_position_frame();
  }
  // How often the books were read from frames: a count that moved says the frames were new or
  // changed.
  uint64_t reads() const { return reads_; }

 private:
  void drop_result_frame() {
    df_result_ = Ref();
    result_frame_ok_ = result_growable_ = false;
    emitted_result_.clear();
  }
  void drop_position_frame() {
    df_position_ = Ref();
    position_frame_ok_ = position_built_ = false;
    emitted_position_.clear();
  }

  Pandas pd_;
  Symbols symbols_;
  Book book_;
  ResultBook result_;
  PositionDtypes position_dtypes_;
  Ref df_result_, df_position_;
  // The frames stand for the state (built from the books, or given as the state).
  bool result_frame_ok_ = false, position_frame_ok_ = false;
  // The position frame was built from the parcels as they stood at `position_version_`.
  bool position_built_ = false;
  uint64_t position_version_ = 0;
  // The result frame is held by nothing but the book: it is grown instead of built anew.
  bool result_growable_ = false;
  // The books stand for the state.
  bool result_current_ = false, position_current_ = false;
  size_t expected_rows_ = 0;
  Emitted emitted_result_, emitted_position_;
  uint64_t reads_ = 0;
};

// The price rows one update replays.
struct PriceRows {
  std::vector<int64_t> date;       // ns of the day's midnight; kNaT for a missing date
  std::vector<Py_ssize_t> source;  // row of the price frame
  std::vector<uint8_t> last;       // 1 where the closing of the holding applies
};

struct PriceColumns;

// The prices of a whole run, read once from the run's own price request. Each visit takes its
// trading days from here instead of asking the price source again for a part of the same range.
class RunPrices {
 public:
  RunPrices(Ref frame, PyObject* use_notadj);
  ~RunPrices();
  // The DATE of every row in ns (kNaT where missing), read on first use.
  const std::vector<int64_t>& dates();
  // The rows a visit replays: after the last result day up to the target day, or, for the
  // first visit, the target day alone.
  PriceRows rows(bool has_last, int64_t last_day, int64_t target_day);
  // The price columns, read when the first day is replayed.
  const PriceColumns& columns();

 private:
  Ref frame_;
  PyObject* use_notadj_;
  bool dates_loaded_ = false;
  bool ascending_ = false;
  std::vector<int64_t> date_, day_;
  std::unique_ptr<PriceColumns> columns_;
};


// The target date of an update call, as _date2dt gave it.
struct Target {
  Ref date;
  int64_t day = 0;
  Ref iso_text;

  explicit Target(Ref d);
  const Ref& iso();
};

// Whether the one-day function the names hold now is the module's own (settled on the books)
// rather than one that other code put in its place (called with frames).
using OneDayCheck = std::function<bool(PyObject* one_day)>;

// The calls out of the engine during one settled day.
class PyHooks;

Ref concat(H a, H b);  // str + str
Ref strftime_iso(H date);
Ref date_object(int64_t days);
// Days since 1970 of what _date2dt returned.
int64_t days_of_date(PyObject* date);
void warn(const Names& names, H message, const Name& category);
// The exact-type check of an int parameter of the one-day update, for values that reach it
// from elsewhere (an order function's answer, the starting cash of a frame).
void check_exact_int(PyObject* v, const char* name);
// The starting cash counts only before the first row.
int64_t starting_cash(Working& w, PyObject* init_cash);
// The (result, position) pair that a replaced function returned becomes the state of `w`.
void take_frames(Working& w, const Ref& out);
// The checks of the cost rates made before any day is stepped: a rate that is no number or is
// negative is refused.
void check_costs(PyObject* broker_fee_percent, PyObject* exchange_fee_percent, PyObject* trade_tax_percent);

// The update's date check and code check; false for a code that is not valid, after its
// warning and log line.
bool check_date_and_code(const Names& names, Working& w, PyObject* symbol, Target& target, PyObject* logger);

// The prices from the last result day (or the target day alone) to the target day, each trading
// day settled in turn; the order applies on the target day only.
void replay(const Names& names, Working& w, PyObject* symbol, PyObject* order, Target& target, PyObject* init_cash,
            PyObject* trade_close, const Settings& s, RunPrices* run_prices, const OneDayCheck& native_one_day);

// One step of a stock in a run, on its books: the update's own steps (the order's type check,
// the date, the date and code checks, the replay). False when the code is not valid (after its
// warning): the books are left as they were.
bool step_stock(const Names& names, Working& w, const Settings& s, RunPrices& prices, PyObject* symbol,
                PyObject* order, PyObject* date, PyObject* trade_close, PyObject* init_cash,
                const OneDayCheck& native_one_day);

// Settles one day of `w` with `hooks` and writes its log line (the one-day function's body).
void settle_one_day(const Names& names, Working& w, PyObject* date, H symbol, int64_t order, int64_t price,
                    PyObject* init_cash, bool trade_close, const Settings& s);

}  // namespace tarnic::backtest
