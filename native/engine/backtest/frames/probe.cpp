// The trial of pandas' internals, once per process before frames are built for user code:
//   records_hold     frames of each kind the engine builds (a result frame with SYMBOL as text, a
//                    total's with plain codes, a position frame on a parcel table), built through
//                    the public API, recorded (record.hpp) and checked as a handed-out frame is:
//                    found unchanged while untouched, changed once written to (with copy-on-write)
//                    or once a column is replaced, held alone while nothing else holds them, and
//                    read column by column as the public lookup reads them;
//   internals_hold   the same frames built through the internal constructors, checked, grown or
//                    rewritten as a frame held alone is.
// Every frame is compared value for value and dtype for dtype with what the public constructor
// makes of the same columns. A pandas on which any of it comes out otherwise counts as one whose
// internals differ.
#include "backtest/frames/from_books.hpp"
#include "backtest/frames/handed_out.hpp"
#include "backtest/frames/positions.hpp"
#include "tarnic/array.hpp"

#include <vector>

namespace tarnic::backtest {

namespace {

const Name n_DataFrame("DataFrame"), n_array("array"), n_dtype("dtype"), n_view("view"), n_StringDtype("StringDtype"),
    n_assert_frame_equal("assert_frame_equal"), n_check_exact("check_exact"), n_Series("Series"), n_copy("copy"),
    n_iloc("iloc"), n_asarray("asarray"), n_tolist("tolist");

template <class T>
Ref array_of(const std::vector<T>& values, const char* dtype) {
  Ref array = new_array(static_cast<Py_ssize_t>(values.size()), dtype);
  MutableArrayView<T> v(array);
  for (size_t i = 0; i < values.size(); ++i) v[static_cast<Py_ssize_t>(i)] = values[i];
  return array;
}

Ref dates_of(const std::vector<int64_t>& ns) { return method(array_of(ns, "int64"), n_view, {str("M8[ns]")}); }

Ref objects_of(const std::vector<PyObject*>& objects) {
  Ref array = new_array(static_cast<Py_ssize_t>(objects.size()), "object");
  MutableArrayView<PyObject*> v(array);
  for (size_t i = 0; i < objects.size(); ++i) {
    PyObject* old = v[static_cast<Py_ssize_t>(i)];
    Py_INCREF(objects[i]);
    v[static_cast<Py_ssize_t>(i)] = objects[i];
    Py_XDECREF(old);
  }
  return array;
}

Ref text_of(Pandas& pd, const std::vector<PyObject*>& objects) {
  return call(attr(pd.pd(), n_array), {objects_of(objects)},
              {{n_dtype, call(attr(pd.pd(), n_StringDtype), {str("python")})}});
}

// pd.DataFrame(data), labelled as every frame handed out is (an object Index).
Ref public_frame(Pandas& pd, const Ref& data) {
  Ref frame = call(attr(pd.pd(), n_DataFrame), {data});
  labels_as_objects(frame);
  return frame;
}

// What the public constructor makes of the rows of a ledger; SYMBOL as text or as plain codes.
Ref public_result(Pandas& pd, const Ledger& rows, bool text) {
  const size_t n = rows.size();
  Ref data = dict();
  for (int c = 0; c < kResultColumns; ++c) {
    Ref values;
    switch (kResultSchema[c].kind) {
      case Kind::Datetime:
        values = dates_of(std::vector<int64_t>(rows.dates(), rows.dates() + n));
        break;
      case Kind::Text: {
        const std::vector<PyObject*> codes(rows.symbols(), rows.symbols() + n);
        // Plain text stays of the object dtype, which a pandas that infers strings keeps only when told.
        values = text ? text_of(pd, codes)
                      : call(attr(pd.pd(), n_Series), {objects_of(codes)},
                             {{n_dtype, Ref::borrow(reinterpret_cast<PyObject*>(&PyBaseObject_Type))}, {n_copy, Py_False}});
        break;
      }
      case Kind::Int64: {
        const int64_t* v = rows.ints(schema::slot(kResultSchema, c, Kind::Int64));
        values = array_of(std::vector<int64_t>(v, v + n), "int64");
        break;
      }
      case Kind::Float64:
        values = array_of(std::vector<double>(rows.avg_prices(), rows.avg_prices() + n), "float64");
        break;
      case Kind::Bool:
        raise_utf8(PyExc_SystemError, "a result column of another kind");
    }
    set_item(data, kResultSchema[c].name, values);
  }
  return public_frame(pd, data);
}

Ref public_position(Pandas& pd, const Parcels& parcels, const Symbols& symbols) {
  std::vector<int64_t> dates, ints[kPositionInts];
  std::vector<PyObject*> codes;
  std::vector<bool> flags;
  for (const Parcel& p : parcels) {
    dates.push_back(p.date);
    codes.push_back(symbols.object(p.symbol));
    const int64_t v[kPositionInts] = {p.qty, p.trade_price, p.hist_value, p.fee};
    for (int k = 0; k < kPositionInts; ++k) ints[k].push_back(v[k]);
    flags.push_back(p.not_delete);
  }
  Ref data = dict();
  set_item(data, kPositionSchema[P_DATE].name, dates_of(dates));
  set_item(data, kPositionSchema[P_SYMBOL].name, text_of(pd, codes));
  for (int k = 0; k < kPositionInts; ++k) set_item(data, kPositionSchema[kPositionIntColumns[k]].name, array_of(ints[k], "int64"));
  Ref flag_array = new_array(static_cast<Py_ssize_t>(flags.size()), "bool");
  {
    MutableArrayView<bool> f(flag_array);
    for (size_t i = 0; i < flags.size(); ++i) f[static_cast<Py_ssize_t>(i)] = flags[i];
  }
  set_item(data, kPositionSchema[P_NOT_DELETE].name, flag_array);
  return public_frame(pd, data);
}

// The frames are the same, exactly: values, dtypes, columns, index and flags.
bool same_frame(const Ref& built, const Ref& expected) {
  static PyObject* assert_equal = nullptr;  // kept for the process
  if (!assert_equal) assert_equal = attr(import_module("pandas.testing"), n_assert_frame_equal).release();
  PyObject* out = nullptr;
  {
    Ref kwargs = dict();
    set_item(kwargs, n_check_exact.c_str(), Ref::borrow(Py_True));
    Ref args = tuple({built, expected});
    out = PyObject_Call(assert_equal, args.get(), kwargs.get());
  }
  if (out) {
    Py_DECREF(out);
    return true;
  }
  clear_expected(PyExc_AssertionError);
  return false;
}

Row row_of(int64_t day, int64_t base, double avg) {
  Row r{};
  r.date = day * kNsPerDay;
  r.symbol = 0;
  for (int k = 0; k < kResultInts; ++k) r.ints[k] = base + k;
  r.avg_price = avg;
  return r;
}

// The start both steps of the trial share for a result frame: a ledger of two rows of one stock
// (SYMBOL as text, as the single-stock backtest hands it out, or a total's plain codes), a frame
// built on it and recorded, found unchanged, the same as the public constructor's and held alone.
struct LedgerTrial {
  explicit LedgerTrial(bool text) : text(text) {
    book.object_symbols = !text;
    book.rows.reserve(4);
    book.rows.append(row_of(19000, -3, 71250.5), code.get());
    book.rows.append(row_of(19001, 1LL << 40, -0.0), code.get());
    symbols.intern(code.get());
  }
  Ref make(Pandas& pd) {
    return text ? make_result_frame(pd, symbols, book, &emitted) : make_object_code_frame(pd, book.rows, &emitted);
  }
  bool built_and_held_alone(Pandas& pd) {
    frame = make(pd);
    if (!frame || !emitted.on_ledger() || !emitted.unchanged_ledger(book.rows)) return false;
    if (!same_frame(frame, public_result(pd, book.rows, text))) return false;
    emitted.count_holders();
    return emitted.held_alone();
  }
  void append(int64_t day, int64_t base, double avg) { book.rows.append(row_of(day, base, avg), code.get()); }

  const bool text;
  Ref code = str("005930");
  ResultBook book;
  Symbols symbols;
  HandedOut emitted;
  Ref frame;
};

// The same for a position frame: a parcel table of two parcels, a frame on it checked and held
// alone, then the table written over with changed parcels as many as the frame has rows, which
// the frame shows in place.
struct TableTrial {
  TableTrial() {
    parcels.resize(2);
    parcels[0] = Parcel{19000 * kNsPerDay, id, 10, 50000, 500000, 75, true};
    parcels[1] = Parcel{19003 * kNsPerDay, id, 3, 51000, 153000, 22, false};
    parcels.refresh();
  }
  bool shows_parcels(Pandas& pd) {
    return emitted.unchanged_table(table, parcels, symbols) && same_frame(frame, public_position(pd, parcels, symbols));
  }
  bool rewritten_in_place(Pandas& pd) {
    if (!position_on_table(pd, symbols, parcels, PositionDtypes())) return false;
    table.write(parcels, symbols, false);
    frame = make_position_frame(pd, table, &emitted);
    if (!frame || !emitted.on_table() || !shows_parcels(pd)) return false;
    emitted.count_holders();
    if (!emitted.held_alone()) return false;
    parcels[0].qty = 4;
    parcels[1].not_delete = true;
    parcels.refresh();
    table.write(parcels, symbols, false);
    return emitted.resize_to_table(table) && shows_parcels(pd);
  }

  Ref code = str("000660");
  Symbols symbols;
  const uint32_t id = symbols.intern(code.get());
  Parcels parcels;
  ParcelTable table;
  HandedOut emitted;
  Ref frame;
};

// A result frame on a ledger (LedgerTrial), grown by a row, checked again.
bool ledger_frames_hold(Pandas& pd, bool text) {
  LedgerTrial t(text);
  if (!t.built_and_held_alone(pd)) return false;
  t.append(19004, 7, 1.25);
  if (!t.emitted.grow(pd, t.book.rows, !text)) return false;
  t.emitted.count_holders();
  if (t.emitted.frame.get() != t.frame.get() || !t.emitted.unchanged_ledger(t.book.rows) || !t.emitted.held_alone() ||
      !same_frame(t.frame, public_result(pd, t.book.rows, text)))
    return false;
  // Grown again with SYMBOL of the other kind: a block of its own in the same manager.
  t.append(19005, 11, 2.5);
  if (!t.emitted.grow(pd, t.book.rows, text)) return false;
  t.emitted.count_holders();
  return t.emitted.frame.get() == t.frame.get() && t.emitted.held_alone() &&
         same_frame(t.frame, public_result(pd, t.book.rows, !text));
}

// A position frame on a parcel table (TableTrial), then given another number of parcels.
bool table_frames_hold(Pandas& pd) {
  TableTrial t;
  if (!t.rewritten_in_place(pd)) return false;
  // Another number of parcels: the frame takes new views of the table's rows.
  t.parcels.resize(3);
  t.parcels[2] = Parcel{19004 * kNsPerDay, t.id, 5, 52000, 260000, 31, false};
  t.parcels.refresh();
  t.table.write(t.parcels, t.symbols, false);
  return t.emitted.grow(pd, t.table) && t.shows_parcels(pd);
}

// What a frame shows of a column and what the public lookup shows are the same values.
bool column_read_right(const Ref& frame, int pos) {
  PyObject* values = internals_column_values(frame.get(), pos);
  if (!values) throw ErrorAlreadySet{};
  Ref np = import_module("numpy");
  Ref key = tuple({check(PySlice_New(nullptr, nullptr, nullptr)), integer(pos)});
  Ref public_values = method(np, n_asarray, {item(attr(frame, n_iloc), key)});
  return equals(method(method(np, n_asarray, {Ref::steal(values)}), n_tolist), method(public_values, n_tolist));
}

// frame.iloc[row, pos] = value
void write_cell(const Ref& frame, int row, int pos, const Ref& value) {
  set_item(attr(frame, n_iloc), tuple({integer(row), integer(pos)}), value);
}

// A frame of the public API on a ledger (LedgerTrial), read column by column, made anew over
// more rows, written to and given a column anew.
bool public_ledger_frames_hold(Pandas& pd, bool text) {
  LedgerTrial t(text);
  if (!t.built_and_held_alone(pd) || !column_read_right(t.frame, R_CASH) || !column_read_right(t.frame, R_DATE))
    return false;
  // A row more: a frame of its own, on the same arrays.
  t.append(19004, 7, 1.25);
  t.emitted.clear();
  t.frame = t.make(pd);
  if (!t.frame || !t.emitted.unchanged_ledger(t.book.rows) ||
      !same_frame(t.frame, public_result(pd, t.book.rows, text)))
    return false;
  // Written to: with copy-on-write the frame takes a block of its own and the ledger stays as it
  // was; without, the value lands in the ledger and the frame stands as it stood.
  const int cash = result_slot(R_CASH);
  const int64_t before = t.book.rows.value(cash, 0);
  write_cell(t.frame, 0, R_CASH, integer(before + 5));
  const bool cow = copy_on_write_on();
  if (cow ? t.emitted.unchanged_ledger(t.book.rows) || t.book.rows.value(cash, 0) != before
          : !t.emitted.unchanged_ledger(t.book.rows) || t.book.rows.value(cash, 0) != before + 5)
    return false;
  // A column given anew: the frame no longer stands on what it was built with.
  t.emitted.clear();
  t.frame = t.make(pd);
  set_item(t.frame, "CASH", item(t.frame, "CASH"));
  return !t.emitted.unchanged_ledger(t.book.rows);
}

// A position frame of the public API on a parcel table (TableTrial), written to.
bool public_table_frames_hold(Pandas& pd) {
  TableTrial t;
  if (!t.rewritten_in_place(pd)) return false;
  write_cell(t.frame, 1, P_QTY, integer(9));
  return !t.emitted.unchanged_table(t.table, t.parcels, t.symbols);
}

// With copy-on-write, a frame of the internals written to takes a block of its own: the ledger
// stays as it was.
bool sealed_frames_hold(Pandas& pd) {
  if (!copy_on_write_on()) return true;
  Ref code = str("005930");
  ResultBook book;
  book.rows.reserve(4);
  book.rows.append(row_of(19000, -3, 71250.5), code.get());
  Symbols symbols;
  symbols.intern(code.get());
  HandedOut emitted;
  Ref frame = make_result_frame(pd, symbols, book, &emitted);
  if (!frame || !emitted.sealed() || !emitted.unchanged_ledger(book.rows)) return false;
  const int cash = result_slot(R_CASH);
  const int64_t before = book.rows.value(cash, 0);
  write_cell(frame, 0, R_CASH, integer(before + 5));
  return !emitted.unchanged_ledger(book.rows) && book.rows.value(cash, 0) == before;
}

}  // namespace

bool records_hold(Pandas& pd) {
  return public_ledger_frames_hold(pd, true) && public_ledger_frames_hold(pd, false) && public_table_frames_hold(pd);
}

bool internals_hold(Pandas& pd) {
  return ledger_frames_hold(pd, true) && ledger_frames_hold(pd, false) && table_frames_hold(pd) &&
         sealed_frames_hold(pd);
}

}  // namespace tarnic::backtest
