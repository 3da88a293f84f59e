// What the frames of one stock are read into and built from: the table of its stock codes, the
// result rows in columns (the ledger), the result book (the ledger after a result frame carried as
// it came) and the position frame's dtypes.
#pragma once
#include "backtest/accounting/book.hpp"
#include "backtest/accounting/dates.hpp"
#include "tarnic/ref.hpp"

#include "tarnic/array.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tarnic::backtest {

// Distinct SYMBOL values; parcels and settled rows keep an index into this table (the ledger holds
// the objects themselves).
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

// Result rows in columns, in numpy arrays with room to grow. A result frame is built on views of
// their first rows without a copy (see from_books.hpp), so what user code writes through such a frame
// lands here and carries into the run. The dates are also kept aside as the engine wrote them,
// which tells whether a handed-out frame's dates were changed, and the arrays' reference counts
// tell whether anything outside still holds a view of them.
class Ledger {
 public:
  // What a row's stock code is kept as (accounting/fill.hpp and total.hpp take the rows so).
  using Code = PyObject*;

  Ledger();
  ~Ledger();
  Ledger(const Ledger& other);
  Ledger& operator=(const Ledger& other);
  Ledger(Ledger&&) noexcept;
  Ledger& operator=(Ledger&&) noexcept;

  size_t size() const { return n_; }
  size_t capacity() const { return cap_; }
  // Room for at least `rows` rows, the rows kept (new arrays when they must grow).
  void reserve(size_t rows);
  void append(const Row& row, PyObject* symbol);
  // `count` rows appended at once, dated `dates`, every one of the stock code `symbol`, for the
  // caller to write through `column` and `avg_column` (a stretch of days written column by column
  // rather than row by row): the int columns whose bit is set in `written` and AVG_PRICE are
  // left to the caller, who writes every new row of them; the others are zero. Returns the first
  // new row.
  size_t grow(size_t count, const int64_t* dates, PyObject* symbol, uint64_t written);
  int64_t* column(int slot) { return ints_ + static_cast<size_t>(slot) * cap_; }
  double* avg_column() { return avg_; }
  // Row `i` of `other` appended, its stock code object included.
  void append_from(const Ledger& other, size_t i);
  // `rows` rows of the given columns (an int64 column per int slot), after which the ledger holds
  // exactly these rows. `symbols` are borrowed: the ledger takes references of its own.
  void assign(size_t rows, const int64_t* dates, PyObject* const* symbols, const int64_t* const* ints,
              const double* avg_prices);
  Carry carry() const;  // of the last row
  // Row `i` (its stock code aside).
  Row row(size_t i) const;
  // The last row and the one after it asked into the cache: a caller going over many ledgers
  // asks for the next ones' while it reads and appends to one (the columns lie a capacity
  // apart, each row in as many cache lines as it has columns).
  void prefetch_tail() const {
    if (!cap_) return;
    const size_t last = n_ ? n_ - 1 : 0, next = n_ < cap_ ? n_ : last;
    for (size_t i : {last, next}) {
      __builtin_prefetch(date_ + i);
      __builtin_prefetch(obj_ + i);
      __builtin_prefetch(avg_ + i);
      for (int k = 0; k < kResultInts; ++k) __builtin_prefetch(ints_ + static_cast<size_t>(k) * cap_ + i);
    }
  }
  // The arrays' record, then (a stage later) the arrays and views that settling and growing a
  // frame on them read: for callers going over many ledgers.
  void prefetch_arrays() const { __builtin_prefetch(arrays_.get()); }
  void prefetch_owners() const;
  // Keeps the first `rows` rows.
  void truncate(size_t rows);
  // A row with its stock code put before row `at` (at the end for `at` == size()); `front` rows
  // put ahead of all others, in their order. Frames on views of the rows are let go first.
  void insert(size_t at, const Row& row, PyObject* symbol);
  void prepend(const std::vector<Row>& front, PyObject* symbol);

  int64_t date(size_t i) const { return date_[i]; }
  const int64_t* dates() const { return date_; }
  PyObject* symbol(size_t i) const { return obj_[i]; }
  PyObject* const* symbols() const { return obj_; }
  int64_t value(int slot, size_t i) const { return ints_[static_cast<size_t>(slot) * cap_ + i]; }
  const int64_t* ints(int slot) const { return ints_ + static_cast<size_t>(slot) * cap_; }
  double avg_price(size_t i) const { return avg_[i]; }
  const double* avg_prices() const { return avg_; }
  // Every stock code is a plain str (pandas' string array can take them as they are).
  bool all_str() const { return non_str_ == 0; }
  // Every row's code is the object `symbol` itself.
  bool symbols_are(PyObject* symbol) const;
  // Every row's code becomes `symbol` (of equal value, for the rows' codes to be checked by
  // identity afterwards).
  void set_symbols(PyObject* symbol);

  // Views of the first `size()` rows, cut with one key: DATE as datetime64[ns] of shape (1, n),
  // SYMBOL objects (n; (1, n) with `symbol_rows`), the int64 columns (slots, n) and AVG_PRICE
  // (1, n).
  struct Views {
    Ref dates, symbols, ints, avg;
  };
  // With `read_only`, DATE, the int64 columns, AVG_PRICE and SYMBOL objects of `symbol_rows` are
  // cut from read-only views of the arrays, so that they are read-only as they are made (a sealed
  // frame's are made so at once: handed_out.hpp) rather than each made so by a call into numpy.
  // The SYMBOL objects a string array stands on stay writeable, as pandas asks of them.
  Views views(bool symbol_rows = false, bool read_only = false) const;
  // Whether `cut` are views `views` made of the rows before (DATE's, SYMBOL's, the int64
  // columns', AVG_PRICE's) with the same `symbol_rows` and `read_only`, of the arrays there are
  // now, that `recut` can bring to the rows there are now. A null entry is left out.
  bool recuttable(PyObject* const (&cut)[4], bool symbol_rows, bool read_only) const;
  // Those views, held by nothing but a frame that is to show the rows there are now, take their
  // length in place (recut.hpp), as views made now would have it.
  void recut(PyObject* const (&cut)[4]) const;
  // SYMBOL's view alone, as `views` makes it.
  Ref symbol_view(bool symbol_rows, bool read_only) const;
  // The same over every row of the capacity.
  Views whole_views(bool symbol_rows = false) const;
  // A frame of the builder's own over every row of the capacity, which the public builder cuts
  // the frames of the rows in use from: made by `make` on first use (null for none) and kept with
  // the arrays, its views of them counted as the ledger's own. One for each kind of SYMBOL.
  Ref frame_base(bool symbol_rows, const std::function<Ref()>& make) const;
  // The rows of `other` over this ledger's, in its arrays where they fit (a column that holds
  // the same values already is only read); the first `same` rows are known to be other's already.
  void copy_rows(const Ledger& other, size_t same = 0);

  // The dates still are those the engine wrote or read; with `expected` (as many dates as there
  // are rows), still these.
  bool dates_as_kept(const int64_t* expected = nullptr) const;
  // Nothing but the ledger holds a view of its arrays, but for `views` of each that the caller
  // knows of (a frame of its own on them).
  bool unshared(Py_ssize_t views = 0) const;
  // Takes arrays of its own, with the same rows; the old ones stay with whoever holds views of them.
  void detach();

 private:
  struct Arrays;
  void allocate(size_t capacity);
  // The read-only shaped views `views` cuts from, made on first use.
  void read_only_views() const;
  PyObject* shaped(int column, bool symbol_rows, bool read_only) const;
  // Column `column`'s view of the first `size()` rows, as `views` makes it.
  Ref cut_view(int column, bool symbol_rows, bool read_only) const;
  // Row `i`'s code slot takes `symbol` (a reference of its own), counted when not a plain str.
  void put_code(size_t i, PyObject* symbol);

  size_t n_ = 0, cap_ = 0;
  std::unique_ptr<Arrays> arrays_;
  int64_t* date_ = nullptr;
  PyObject** obj_ = nullptr;
  int64_t* ints_ = nullptr;  // slot k at ints_[k * cap_]
  double* avg_ = nullptr;
  std::vector<int64_t> kept_dates_;
  size_t non_str_ = 0;
};

// Object slots `from` .. `to` of codes that are not a plain str take the empty str.
void fill_spare_codes(PyObject** codes, size_t from, size_t to);

// What is known of the latest day of a carried result frame.
enum class CarriedDay : uint8_t {
  none,          // no dated row
  known,         // `carried_last_day`
  missing_date,  // a row of it has no DATE: whoever needs the latest day refuses the frame
};

// Everything a settled result frame holds.
class ResultBook {
 public:
  Ledger rows;          // all rows; after `carried` when that is set
  Ref carried;          // a result frame without the exact schema, kept as it came
  Ref carried_dtypes;   // its dtypes, which the built frame is cast back to
  int64_t carried_rows = 0;
  Carry carried_last;   // totals of its last row
  int64_t carried_last_day = 0;  // its latest calendar day (days since 1970), where known
  CarriedDay carried_day = CarriedDay::none;
  // SYMBOL is built as plain (object) text rather than the "string" dtype (a portfolio's stock
  // frame that received filled rows).
  bool object_symbols = false;

  int64_t size() const { return carried_rows + static_cast<int64_t>(rows.size()); }
  Carry carry() const { return rows.size() ? rows.carry() : carried_last; }
  // Latest calendar day of all rows; false when there is no row with a date. The rows are
  // looked at once each: the latest date so far is kept between calls.
  bool last_day(int64_t& day) const;
  void append(const Row& row, const Symbols& symbols) { rows.append(row, symbols.object(row.symbol)); }
  void clear();

 private:
  mutable size_t dates_seen_ = 0;
  mutable int64_t latest_date_ = kNaT;
};

// What a position frame holds besides its parcels: its dtypes when they differ from the
// schema's (the built frame is cast back to them).
struct PositionDtypes {
  Ref dtypes;
};

}  // namespace tarnic::backtest
