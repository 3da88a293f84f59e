// The daily backtest engine of one stock, shared by the single-stock and the portfolio backtests.
//
// Two layers:
//
// 1. The book (no Python objects): the open buy parcels of one stock and the running totals of
//    its last result row. `Book::settle` settles one trading day at the close (closing of the
//    holding, short-sale and loan refusals, fill price with slippage, fees and tax, FIFO parcels,
//    valuation) and returns the day's result row. Calls that leave the engine (the price tick,
//    warnings, log lines) go through `DayHooks`, in the order in which they happen. Rows are kept
//    in columns by `Ledger`.
//
// 2. Frames: reading result and position frames into a `ResultBook` and parcels, and building
//    frames from them, through pandas (`Pandas` gathers the entry points once per call). A result
//    frame with exactly the result schema is read into columns; any other result frame is carried
//    as it is, and each row settled after it is appended to it on its day (`fold_carried`). Built
//    frames can be checked afterwards for changes (`Emitted`), so that a caller who hands the
//    frames to user code (an order function) reads them back only when they were changed.
//
// A portfolio keeps one Book and ResultBook per stock and settles each stock's days with
// Book::settle; nothing here is specific to one module.
#pragma once
#include "tarnic/call.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarnic::backtest {

constexpr int64_t kNsPerDay = 86'400'000'000'000LL;
constexpr int64_t kNaT = INT64_MIN;

// ---- schema ----

enum ResultColumn : int {
  R_DATE, R_SYMBOL, R_PRICE, R_ORDER, R_QTY, R_TRADE_PRICE, R_POSITION, R_AVG_PRICE, R_FEE,
  R_TRADE_TAX, R_SLIPPAGE, R_CASHFLOW, R_CASH, R_HIST_VALUE, R_STOCK_VALUE, R_TOTAL_VALUE,
  R_REAL_PROFIT, R_UNREAL_PROFIT, R_PROFIT, R_HIGHWATERMARK, R_DRAWDOWN, kResultColumns
};
enum PositionColumn : int {
  P_DATE, P_SYMBOL, P_QTY, P_TRADE_PRICE, P_HIST_VALUE, P_FEE, P_NOT_DELETE, kPositionColumns
};
extern const char* const kResultNames[kResultColumns];
extern const char* const kPositionNames[kPositionColumns];

// The 18 int64 columns of a result row, in schema order.
constexpr int kResultInts = 18;
extern const int kResultIntColumns[kResultInts];  // their schema positions

// ---- dates ----

int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
void civil_from_days(int64_t days, int64_t& y, unsigned& m, unsigned& d);
inline int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
inline int64_t day_of_ns(int64_t ns) { return floor_div(ns, kNsPerDay); }
// "%Y-%m-%d" of a day (years of four digits or more, as the datetime range of a frame gives).
std::string iso_date(int64_t days);
// A count with the format "6,": thousands separated by ",", right-aligned in six places.
std::string format_count(int64_t v);

// ---- the book of one stock ----

struct Costs {
  double broker_fee_percent = 0.0;
  double exchange_fee_percent = 0.0;
  double trade_tax_percent = 0.0;
  int64_t slippage_tick = 0;
};

// One open buy parcel: a row of the position frame.
struct Parcel {
  int64_t date;  // ns
  uint32_t symbol;
  int64_t qty, trade_price, hist_value, fee;
  bool not_delete;
};

// One result row. `ints` follows kResultIntColumns.
struct Row {
  int64_t date;  // ns
  uint32_t symbol;
  int64_t ints[kResultInts];
  double avg_price;
  int64_t& at(ResultColumn c);
  int64_t at(ResultColumn c) const;
};

// What the last result row carries into the next day.
struct Carry {
  bool has_row = false;
  int64_t cash = 0, total_value = 0, profit = 0, highwatermark = 0;
};

// Calls out of the engine during one day, in this order when they happen: closing notice,
// short-sale refusal, price tick (once per cost computation with a trade), whether loans are
// allowed (asked only when the day's cash would end below 0), loan refusal.
class DayHooks {
 public:
  virtual ~DayHooks() = default;
  virtual void closing_notice() = 0;
  virtual void short_refused() = 0;
  virtual int64_t tick(int64_t price, bool up) = 0;
  virtual bool loan_allowed() = 0;
  virtual void loan_refused() = 0;
};

struct DayReport {
  int64_t prev_position = 0;
  int64_t qty = 0;
  int64_t position = 0;
};

// One stock's state between two days: its parcels and the totals of its last result row.
class Book {
 public:
  std::vector<Parcel> parcels;  // frame order; sorted by date after every settled day
  Carry last;

  // Settles one day and returns its row; `init_cash` matters only before the first row.
  // The book changes only when the whole day went through: an exception from a hook or an
  // overflow leaves it as it was. A trade whose amounts leave the int64 range is still put to
  // the loan rule with its exact cash; only a trade that goes through must fit.
  Row settle(int64_t date_ns, uint32_t symbol, int64_t order, int64_t price, int64_t init_cash,
             bool trade_close, const Costs& costs, DayHooks& hooks, DayReport& report);
};

// Result rows in columns.
class Ledger {
 public:
  std::vector<int64_t> date;
  std::vector<uint32_t> symbol;
  std::vector<int64_t> ints[kResultInts];
  std::vector<double> avg_price;

  size_t size() const { return date.size(); }
  void append(const Row& row);
  void reserve(size_t n);
  Carry carry() const;  // of the last row
};

// ---- frames ----

// pandas entry points and the shared objects of the frames built during one call. Frames are
// assembled from their blocks through pandas' internal constructors (no copy, no re-validation
// of values made here) where this pandas has them, else through the public constructor.
class Pandas {
 public:
  // A block: a 2-D array (or a 1-D extension array, or, for the public constructor, 1-D column
  // arrays) and the column positions it fills.
  struct Block {
    Ref values;
    Ref placement;  // list of column positions
    bool one_d;     // `values` is one column's 1-D array
  };

  explicit Pandas(H pd);
  const Ref& pd() const { return pd_; }
  const Ref& result_columns();
  const Ref& position_columns();
  bool has_internals();
  bool python_strings();  // the "string" dtype is the python-backed one
  Ref frame_from_blocks(const Ref& columns, Py_ssize_t nrows, std::vector<Block>& blocks, Ref* mgr_out);
  Ref string_array(const Ref& objects, bool all_str);  // an array of the "string" dtype
  Ref datetime_array(const Ref& m8);                    // a DatetimeArray over a datetime64[ns] array
  Ref new_array(Py_ssize_t n, const char* dtype);       // numpy.empty(n, dtype)
  Ref range_index(Py_ssize_t n);

 private:
  Ref pd_, np_, result_columns_, position_columns_;
  const Ref& placement(const Ref& positions);

  Ref make_block_, block_manager_, block_placement_, from_mgr_, datetime_array_new_, string_array_new_,
      string_dtype_, m8_dtype_, range_index_new_;
  std::vector<std::pair<std::vector<long>, Ref>> placements_;
  int internals_ = -1;  // -1 not looked up yet, 0 absent, 1 present
  int python_strings_ = -1;
};

// Distinct SYMBOL values; rows and parcels keep an index into this table.
class Symbols {
 public:
  uint32_t intern(PyObject* value);
  PyObject* object(uint32_t id) const { return objects_[id].get(); }
  bool all_str() const { return all_str_; }

 private:
  std::vector<Ref> objects_;
  uint32_t last_ = UINT32_MAX;
  bool all_str_ = true;
};

// Everything a settled result frame holds.
class ResultBook {
 public:
  Ledger rows;          // all rows; after `carried` when that is set
  Ref carried;          // a result frame without the exact schema, kept as it came
  Ref carried_dtypes;   // its dtypes, which the built frame is cast back to
  int64_t carried_rows = 0;
  Carry carried_last;   // totals of its last row
  int64_t carried_last_day = 0;  // its latest calendar day (days since 1970)
  bool carried_has_day = false;

  int64_t size() const { return carried_rows + static_cast<int64_t>(rows.size()); }
  Carry carry() const { return rows.size() ? rows.carry() : carried_last; }
  // Latest calendar day of all rows; false when there is no row with a date.
  bool last_day(int64_t& day) const;
  void append(const Row& row) { rows.append(row); }
  void clear();
};

// What a position frame holds besides its parcels: its dtypes when they differ from the
// schema's (the built frame is cast back to them).
struct PositionDtypes {
  Ref dtypes;
};

// A frame built from a book, with what is needed to tell later whether it was changed.
class Emitted {
 public:
  Ref frame;
  bool valid = false;
  // Compares the frame with the book it was built from. Any doubt counts as a change.
  bool unchanged_result(const ResultBook& book, const Symbols& symbols) const;
  bool unchanged_position(const std::vector<Parcel>& parcels, const Symbols& symbols) const;
  void clear();

 private:
  friend Ref make_result_frame(Pandas&, const Symbols&, const ResultBook&, Emitted*);
  friend Ref make_position_frame(Pandas&, const Symbols&, const std::vector<Parcel>&,
                                 const PositionDtypes&, Emitted*);
  // Records the built frame; with its block manager (`mgr` non-null) also what the later
  // comparison reads.
  void remember(const Ref& built, const Ref& mgr, Ref dates_i8, Ref objects, Ref ints);
  Ref mgr_, blocks_, columns_, index_;
  Ref dates_i8_, objects_, ints_, floats_, bools_;
  bool checkable_ = false;
};

// Reads a result frame (any frame with the columns the engine reads).
void read_result_frame(Pandas& pd, Symbols& symbols, H df, ResultBook& out);
// Reads a position frame; its columns must be those of the schema, in order.
void read_position_frame(Pandas& pd, Symbols& symbols, H df, std::vector<Parcel>& parcels,
                         PositionDtypes& dtypes);
Ref make_result_frame(Pandas& pd, const Symbols& symbols, const ResultBook& book, Emitted* emitted);
// Appends the rows settled after a carried result frame to it, one row at a time (a one-row
// frame of objects concatenated after it, cast back to its dtypes, SYMBOL as text), so that a
// row that does not fit the frame fails on the day it is settled. Nothing for other books.
void fold_carried(Pandas& pd, const Symbols& symbols, ResultBook& book);
Ref make_position_frame(Pandas& pd, const Symbols& symbols, const std::vector<Parcel>& parcels,
                        const PositionDtypes& dtypes, Emitted* emitted);

// The values of column `pos` of a frame as a numpy array (no copy where pandas allows).
Ref frame_column(H df, Py_ssize_t pos);
// The values of the column `name` as a numpy array; a missing column raises pandas' KeyError.
Ref frame_column(H df, const char* name);

// Makes the datetime C API usable in a translation unit of the engine.
void datetime_api();

}  // namespace tarnic::backtest
