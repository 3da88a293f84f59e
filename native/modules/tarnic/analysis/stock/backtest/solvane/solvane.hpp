// The single-stock daily backtest (module tarnic.analysis.stock.backtest.solvane), in parts:
//
//   module.cpp   the declarations of the four functions and the module body
//   update.cpp   the one-day step and the update: replaying trading days on the engine's books
//   run.cpp      full runs over an order frame or an order function
//   report.cpp   the statistics series and the result figure
//
// The rules of a day live in the backtest engine (backtest/engine.hpp); this module checks
// arguments, turns frames into the engine's books and back, calls the package functions it
// imports (prices, stock codes, price ticks), reports refusals through warnings and log lines,
// and runs the visits of a full backtest.
//
// The three backtest functions call each other the way their interfaces say: a full run visits
// days through `backtest_update_stock_daily`, which replays each trading day through
// `_backtest_update_stock_daily`. While those module attributes are the functions defined here,
// the calls are made on the engine's books directly, without building frames in between; when
// other code has replaced one of them, the replacement is called with frames, as it expects.
#pragma once
#include "backtest/engine.hpp"
#include "tarnic/runtime.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnic::solvane {

namespace bt = tarnic::backtest;

// ---- arguments ----

namespace one_day {
enum Arg : size_t {
  date_dt, symbol, order, price, df_result, df_position, init_cash, trade_close, allow_loan, broker_fee_percent,
  exchange_fee_percent, trade_tax_percent, slippage_tick, logger, kCount
};
inline const Param params[] = {{"date_dt", "dt.date"},
                               {"symbol", "str", Check::Str},
                               {"order", "int", Check::Int},
                               {"price", "int", Check::Int},
                               {"df_result", "pd.DataFrame"},
                               {"df_position", "pd.DataFrame"},
                               {"init_cash", "int", Check::Int},
                               {"trade_close", "bool"},
                               {"allow_loan", "bool"},
                               {"broker_fee_percent", "float", Check::ToFloat},
                               {"exchange_fee_percent", "float", Check::ToFloat},
                               {"trade_tax_percent", "float", Check::ToFloat},
                               {"slippage_tick", "int", Check::Int},
                               {"logger", "logging.Logger"}};
}  // namespace one_day

// The cost settings default to the module's constants as they stand at import; rates as floats,
// the tick as an int.
inline Default broker_fee_default() { return Default::global("BACKTEST_BROKER_FEE_PERCENT", Default::Convert::Float); }
inline Default exchange_fee_default() { return Default::global("BACKTEST_EXCHANGE_FEE_PERCENT", Default::Convert::Float); }
inline Default trade_tax_default() { return Default::global("BACKTEST_TRADE_TAX_PERCENT", Default::Convert::Float); }
inline Default slippage_default() { return Default::global("BACKTEST_SLIPPAGE_TICK", Default::Convert::Index); }

namespace update {
enum Arg : size_t {
  symbol, order, date, df_result, df_position, init_cash, trade_close, allow_loan, broker_fee_percent,
  exchange_fee_percent, trade_tax_percent, slippage_tick, use_notadj, logger, logname, logpath, loglevel,
  return_logger, kCount
};
inline const Param params[] = {{"symbol", "str", Check::Str},
                               {"order", "int", Check::Int, Default::integer(0)},
                               {"date", "DATE_IN", Check::None, Default::none()},
                               {"df_result", "Optional[pd.DataFrame]", Check::None, Default::none()},
                               {"df_position", "Optional[pd.DataFrame]", Check::None, Default::none()},
                               {"init_cash", "int", Check::Int, Default::integer(0)},
                               {"trade_close", "bool", Check::None, Default::boolean(false)},
                               {"allow_loan", "bool", Check::None, Default::boolean(false)},
                               {"broker_fee_percent", "float", Check::ToFloat, broker_fee_default()},
                               {"exchange_fee_percent", "float", Check::ToFloat, exchange_fee_default()},
                               {"trade_tax_percent", "float", Check::ToFloat, trade_tax_default()},
                               {"slippage_tick", "int", Check::Int, slippage_default()},
                               {"use_notadj", "bool", Check::None, Default::boolean(false)},
                               {"logger", "Optional[logging.Logger]", Check::None, Default::none()},
                               {"logname", "Optional[str]", Check::StrOrNone, Default::none()},
                               {"logpath", "Optional[str]", Check::StrOrNone, Default::none()},
                               {"loglevel", "Optional[int]", Check::IntOrNone, Default::none()},
                               {"return_logger", "Optional[bool]", Check::None, Default::boolean(false)}};
}  // namespace update

namespace run {
enum Arg : size_t {
  symbol, order, start_date, end_date, init_cash, close_on_end, allow_loan, broker_fee_percent,
  exchange_fee_percent, trade_tax_percent, slippage_tick, return_position, use_notadj, logger, logname, logpath,
  loglevel, return_logger, kCount
};
inline const Param params[] = {
    {"symbol", "str", Check::Str},
    {"order", "Union[pd.DataFrame, Callable[[str, dt.date, pd.DataFrame, pd.DataFrame, logging.Logger], int]]"},
    {"start_date", "DATE_IN", Check::None, Default::none()},
    {"end_date", "DATE_IN", Check::None, Default::none()},
    {"init_cash", "int", Check::Int, Default::integer(0)},
    {"close_on_end", "bool", Check::None, Default::boolean(false)},
    {"allow_loan", "bool", Check::None, Default::boolean(false)},
    {"broker_fee_percent", "float", Check::ToFloat, broker_fee_default()},
    {"exchange_fee_percent", "float", Check::ToFloat, exchange_fee_default()},
    {"trade_tax_percent", "float", Check::ToFloat, trade_tax_default()},
    {"slippage_tick", "int", Check::Int, slippage_default()},
    {"return_position", "bool", Check::None, Default::boolean(false)},
    {"use_notadj", "bool", Check::None, Default::boolean(false)},
    {"logger", "Optional[logging.Logger]", Check::None, Default::none()},
    {"logname", "Optional[str]", Check::StrOrNone, Default::none()},
    {"logpath", "Optional[str]", Check::StrOrNone, Default::none()},
    {"loglevel", "Optional[int]", Check::IntOrNone, Default::none()},
    {"return_logger", "Optional[bool]", Check::None, Default::boolean(false)}};
}  // namespace run

namespace stats {
enum Arg : size_t { df_result, days_in_year, kCount };
inline const Param params[] = {{"df_result", "pd.DataFrame"},
                               {"days_in_year", "int", Check::Int, Default::integer(252)}};
}  // namespace stats

namespace plot {
enum Arg : size_t { df_result, title, height, width, kCount };
inline const Param params[] = {{"df_result", "pd.DataFrame"},
                               {"title", "Optional[str]", Check::StrOrNone, Default::none()},
                               {"height", "Optional[int]", Check::IntOrNone, Default::integer(800)},
                               {"width", "Optional[int]", Check::IntOrNone, Default::none()}};
}  // namespace plot

// ---- bodies and declarations ----

Ref one_day_body(Frame& f);
Ref update_body(Frame& f);
Ref run_body(Frame& f);
Ref stats_body(Frame& f);
Ref plot_body(Frame& f);

extern const FunctionDecl kOneDayDecl, kUpdateDecl, kRunDecl, kStatsDecl, kPlotDecl;

// ---- shared by the update and the runs ----

inline const Name n_pd("pd"), n_info("info"), n_warning("warning"), n_strftime("strftime"), n_copy("copy"),
    n_get_logger("get_logger"), n__date2dt("_date2dt"), n__get_stock_symbols("_get_stock_symbols"),
    n_daily_stock("daily_stock"), n_EMPTY_DF_RESULT("EMPTY_DF_RESULT"), n_EMPTY_DF_POSITION("EMPTY_DF_POSITION"),
    n_TarnicInvalidSymbol("TarnicInvalidSymbol");

constexpr const char* kInvalidSymbol = "존재하지 않는 주식 종목 단축코드: ";
constexpr const char* kNoPrice = "해당 날짜의 주식 가격이 존재하지 않음";

Ref concat(H a, H b);  // str + str
Ref strftime_iso(H date);
Ref date_object(int64_t days);
void warn(Frame& f, H message, const Name& category);
Ref make_logger(Frame& f, PyObject* logger, PyObject* logname, PyObject* logpath, PyObject* loglevel);
// The checks of the cost rates that both the run and the update make before any work.
void check_costs(PyObject* broker_fee_percent, PyObject* exchange_fee_percent, PyObject* trade_tax_percent);

// The values every replayed day is settled with, as numbers for the engine and as the objects
// that a replaced function receives. `allow_loan` and `use_notadj` are asked for their truth
// where a day uses them.
struct Settings {
  bt::Costs costs;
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
  explicit Working(Frame& f) : pd_(f.global(n_pd)) {}

  bt::Pandas& pandas() { return pd_; }
  bt::Symbols& symbols() { return symbols_; }
  bt::Book& book() { return book_; }
  bt::ResultBook& result() { return result_; }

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
    bt::read_result_frame(pd_, df_result_, result_);
    book_.last = result_.carry();
    result_current_ = true;
  }
  void load_position() {
    if (position_current_) return;
    bt::read_position_frame(pd_, symbols_, df_position_, book_.parcels, position_dtypes_);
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
    bt::fold_carried(pd_, symbols_, result_);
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
      if (result_growable_ && !result_.carried)
        emitted_result_.grow(pd_, result_.rows);
      else
        df_result_ = bt::make_result_frame(pd_, symbols_, result_, &emitted_result_);
      emitted_result_.count_holders();
      result_growable_ = false;
      result_frame_ok_ = true;
    }
    if (!position_frame_ok_) {
      df_position_ = bt::make_position_frame(pd_, symbols_, book_.parcels, position_dtypes_, &emitted_position_);
      emitted_position_.count_holders();
      position_version_ = book_.parcels.version();
      position_built_ = position_frame_ok_ = true;
    }
  }
  // The frames go to code that may change them: the books are checked against them before use.
  void expose() {
    ensure_frames();
    result_current_ = position_current_ = false;
  }
  // A run that knows how many rows it makes has the ledger take room for them once.
  void expect_rows(size_t rows) { expected_rows_ = rows; }
  void append(const bt::Row& row) {
    if (result_.rows.capacity() < expected_rows_) result_.rows.reserve(expected_rows_);
    result_.append(row, symbols_);
  }
  const Ref& df_result() const { return df_result_; }
  const Ref& df_position() const { return df_position_; }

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

  bt::Pandas pd_;
  bt::Symbols symbols_;
  bt::Book book_;
  bt::ResultBook result_;
  bt::PositionDtypes position_dtypes_;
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
  bt::Emitted emitted_result_, emitted_position_;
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

// The numpy dtype text of a frame's column ("<M8[ns]", "<i8"); empty for an extension dtype.
std::string dtype_of(H df, const char* column);

// A trading day a run visits, with its order.
struct Visit {
  int64_t date_ns;
  int64_t order;
};

// An order frame of the common types read as arrays (orders.cpp): a DataFrame of exactly the
// columns DATE (datetime64[ns], every row dated) and ORDER (int64).
struct OrderArrays {
  std::vector<int64_t> date, qty;
  Ref start, end;  // what the price request is asked for

  // Makes the order frame checks on the arrays, with their messages; false, with nothing done
  // that the pandas steps would not do again, for a frame of other types.
  bool read(Frame& f, PyObject* order, PyObject* start_date, PyObject* end_date);
  // The visits over the run's prices; false for prices the pandas steps must see.
  bool plan(Frame& f, const Ref& df_price, RunPrices& prices, std::vector<Visit>& visits) const;
};

// The day of a visit as the run passes it on: a timestamp of the price frame, or, where the run has
// only the day's nanoseconds, a timestamp made when something asks for it.
class VisitDay {
 public:
  VisitDay(int64_t ns, PyObject* given) : ns_(ns), given_(given) {}
  int64_t ns() const { return ns_; }
  bool made_here() const { return given_ == nullptr; }
  PyObject* timestamp(Frame& f);

 private:
  int64_t ns_;
  PyObject* given_;
  Ref made_;
};

// One visit of a full run: the update called with the run's frames. `w` holds the run's state.
void visit(Frame& f, Working& w, const Settings& s, RunPrices& prices, PyObject* symbol, PyObject* order_obj,
           VisitDay& day, bool trade_close, PyObject* init_cash);

// The `_date2dt` the module imported, as it stood at import (kept for the life of the process):
// while the module's name still refers to it, a run converts its own timestamps itself.
PyObject*& imported_date2dt();

}  // namespace tarnic::solvane
