#include "backtest/frames/from_books.hpp"

#include "backtest/frames/read.hpp"
#include "tarnic/array.hpp"

#include <cstring>
#include <functional>

namespace tarnic::backtest {

namespace {

const Name n_astype("astype"), n_concat("concat"), n_ignore_index("ignore_index"), n_view("view"),
    n_reshape("reshape");

// Fills an object array (as numpy.empty made it) with new references.
void fill_objects(const Ref& array, const std::vector<uint32_t>& ids, const Symbols& symbols) {
  MutableArrayView<PyObject*> slots(array);
  if (slots.size() != static_cast<Py_ssize_t>(ids.size()))
    raise_utf8(PyExc_SystemError, "object array of another size");
  for (size_t i = 0; i < ids.size(); ++i) {
    PyObject* v = symbols.object(ids[i]);
    Py_INCREF(v);
    PyObject* old = slots[static_cast<Py_ssize_t>(i)];
    slots[static_cast<Py_ssize_t>(i)] = v;
    Py_XDECREF(old);
  }
}

// The stock codes are all plain str: pandas' string array can then take them as they are.
bool all_exact_str(const std::vector<uint32_t>& ids, const Symbols& symbols) {
  for (uint32_t id : ids)
    if (!PyUnicode_CheckExact(symbols.object(id))) return false;
  return true;
}

// The SYMBOL column of a frame cast back to its dtypes: text, as the schema has it.
void symbol_as_text(Pandas& pd, const Ref& frame) {
  set_item(frame, "SYMBOL", method(item(frame, "SYMBOL"), n_astype, {string_dtype(pd.pd())}));
}

// The arrays of a frame built off the books' memory: dates as int64, SYMBOL objects, the int64
// columns (one after the other), and the column of another kind (AVG_PRICE or NOT_DELETE).
struct Arrays {
  Ref dates_i8, objects, ints, other;
};

// The positions of the columns that are not int64: DATE, SYMBOL and the one of another kind
// (AVG_PRICE or NOT_DELETE).
struct OtherColumns {
  int date, symbol, other;
};

// A frame of either schema from its column arrays.
template <class IntPositions>
Ref assemble(Pandas& pd, const Ref& columns, const Arrays& arrays, OtherColumns positions,
             const IntPositions& int_positions, bool all_str) {
  const Py_ssize_t n = length(arrays.dates_i8);
  std::vector<Pandas::Block> blocks;
  blocks.push_back(pd.column_block(method(arrays.dates_i8, n_view, {str("M8[ns]")}), positions.date, true));
  blocks.push_back({pd.string_array(arrays.objects, all_str), positions_list({positions.symbol}), true});
  Ref ints = method(arrays.ints, n_reshape, {integer(IntPositions::size()), check(PyLong_FromSsize_t(n))});
  blocks.push_back({ints, positions_list(int_positions), false});
  blocks.push_back(pd.column_block(arrays.other, positions.other, false));
  return pd.frame_from_blocks(columns, n, blocks);
}

// Whether a frame can stand on views of the books' arrays: its codes plain str, as plain
// objects or in a python-backed string array (which takes them without a copy).
bool on_views(Pandas& pd, bool all_str, bool object_codes) { return all_str && (object_codes || pd.python_strings()); }

// The frame of `rows` rows on views of arrays of `capacity` rows: from the blocks over the rows
// (`blocks_of(false)`), or, through the public API where it can, as the first rows of a frame over
// the whole capacity, made once and kept with the arrays by `base_slot`, of the blocks over every
// row (`blocks_of(true)`).
template <class BlocksOf, class BaseSlot>
Ref frame_on_views(Pandas& pd, const Ref& columns, size_t rows, size_t capacity, const BlocksOf& blocks_of,
                   const BaseSlot& base_slot) {
  if (!pd.has_internals()) {
    Ref base = base_slot([&] {
      std::vector<Pandas::Block> blocks = blocks_of(true);
      return pd.base_frame(columns, static_cast<Py_ssize_t>(capacity), blocks);
    });
    if (base) return pd.first_rows(base, static_cast<Py_ssize_t>(rows));
  }
  std::vector<Pandas::Block> blocks = blocks_of(false);
  return pd.frame_from_blocks(columns, static_cast<Py_ssize_t>(rows), blocks);
}

// A frame of a ledger's rows on views of its arrays (SYMBOL as text, or as plain codes), recorded
// in `emitted` for the change check.
Ref ledger_frame(Pandas& pd, const Ledger& rows, bool object_codes, HandedOut* emitted) {
  auto blocks_of = [&](bool whole) {
    const Ledger::Views v = whole ? rows.whole_views(object_codes) : rows.views(object_codes);
    std::vector<Pandas::Block> blocks;
    blocks.push_back(pd.dates_block(v.dates, R_DATE));
    if (object_codes)
      blocks.push_back({v.symbols, positions_list({R_SYMBOL}), false});
    else
      blocks.push_back({pd.string_array(v.symbols, true), positions_list({R_SYMBOL}), true, v.symbols});
    blocks.push_back({v.ints, positions_list(kResultIntColumns), false});
    blocks.push_back({v.avg, positions_list({R_AVG_PRICE}), false});
    return blocks;
  };
  auto base_slot = [&](const std::function<Ref()>& make) { return rows.frame_base(object_codes, make); };
  Ref frame = frame_on_views(pd, pd.result_columns(), rows.size(), rows.capacity(), blocks_of, base_slot);
  if (emitted) {
    emitted->remember_ledger(pd, frame, rows.size(), object_codes);
    emitted->object_symbols = object_codes;
  } else if (std::unique_ptr<FrameRecord> record = pd.record(frame); record && record->seal()) {
    // A frame that goes unchecked (a day update's answer, read back by whoever called it) takes the
    // same rule as one the run checks: a write that copy-on-write does not see fails on either.
    record->freeze();
  }
  return frame;
}

// The result frame of `rows` on arrays of its own; SYMBOL as plain objects with `object_codes`.
Ref copied_result_frame(Pandas& pd, const Ledger& rows, bool object_codes) {
  const Py_ssize_t n = static_cast<Py_ssize_t>(rows.size());
  const size_t bytes = static_cast<size_t>(n) * sizeof(int64_t);
  Ref dates_i8 = new_array(n, "int64");
  if (n) std::memcpy(MutableArrayView<int64_t>(dates_i8).data(), rows.dates(), bytes);
  Ref objects = new_array(n, "object");
  {
    MutableArrayView<PyObject*> slots(objects);
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* v = rows.symbol(static_cast<size_t>(i));
      Py_INCREF(v);
      PyObject* old = slots[i];
      slots[i] = v;
      Py_XDECREF(old);
    }
  }
  Ref ints_flat = new_array(n * kResultInts, "int64");
  if (n) {
    MutableArrayView<int64_t> v(ints_flat);
    for (int k = 0; k < kResultInts; ++k)
      std::memcpy(v.data() + static_cast<size_t>(k) * static_cast<size_t>(n), rows.ints(k), bytes);
  }
  Ref floats = new_array(n, "float64");
  if (n)
    std::memcpy(MutableArrayView<double>(floats).data(), rows.avg_prices(), sizeof(double) * static_cast<size_t>(n));
  Ref frame = assemble(pd, pd.result_columns(), Arrays{dates_i8, objects, ints_flat, floats},
                       {R_DATE, R_SYMBOL, R_AVG_PRICE}, kResultIntColumns, rows.all_str());
  if (object_codes) {
    Ref object_type = Ref::borrow(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    set_item(frame, "SYMBOL", method(item(frame, "SYMBOL"), n_astype, {object_type}));
  }
  return frame;
}

}  // namespace

void fold_carried(Pandas& pd, const Symbols& symbols, ResultBook& book) {
  if (!book.carried || book.rows.size() == 0) return;
  const Ledger rows = std::move(book.rows);
  book.rows = Ledger();
  Ref object_type = Ref::borrow(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
  for (size_t i = 0; i < rows.size(); ++i) {
    // The day's row as a one-row frame of objects, as a row of mixed values is: appended by
    // column name and cast back to the frame's dtypes, SYMBOL as text.
    ResultBook one;
    one.rows.append_from(rows, i);
    Ref row_frame = method(make_result_frame(pd, symbols, one, nullptr), n_astype, {object_type});
    Ref parts = list({book.carried, row_frame});
    Ref joined = call(attr(pd.pd(), n_concat), {parts}, {{n_ignore_index, Py_True}});
    joined = method(joined, n_astype, {book.carried_dtypes});
    symbol_as_text(pd, joined);
    carry_frame(joined, static_cast<Py_ssize_t>(book.carried_rows + 1), book);
  }
}

Ref make_result_frame(Pandas& pd, const Symbols& symbols, const ResultBook& book, HandedOut* emitted) {
  if (emitted) emitted->clear();
  if (book.carried) {
    ResultBook folded = book;
    fold_carried(pd, symbols, folded);
    if (emitted) emitted->remember_other(folded.carried);
    return folded.carried;
  }
  const Ledger& rows = book.rows;
  // On views of the ledger's arrays: nothing copied, and what user code writes through the frame
  // lands in the ledger.
  if (on_views(pd, rows.all_str(), book.object_symbols)) return ledger_frame(pd, rows, book.object_symbols, emitted);
  Ref frame = copied_result_frame(pd, rows, book.object_symbols);
  if (emitted) {
    emitted->remember_other(frame);
    emitted->object_symbols = book.object_symbols;
  }
  return frame;
}

Ref make_position_frame(Pandas& pd, const Symbols& symbols, const Parcels& parcels,
                        const PositionDtypes& dtypes, HandedOut* emitted) {
  const Py_ssize_t n = static_cast<Py_ssize_t>(parcels.size());
  if (emitted) emitted->clear();
  Ref dates_i8 = new_array(n, "int64");
  Ref ints_flat = new_array(n * kPositionInts, "int64");
  Ref flags = new_array(n, "bool");
  std::vector<uint32_t> ids(static_cast<size_t>(n));
  {
    MutableArrayView<int64_t> d(dates_i8);
    MutableArrayView<int64_t> v(ints_flat);
    MutableArrayView<bool> f(flags);
    // The int64 columns one after the other, in schema order (QTY, TRADE_PRICE, HIST_VALUE, FEE).
    for (Py_ssize_t i = 0; i < n; ++i) {
      const Parcel& p = parcels[static_cast<size_t>(i)];
      d[i] = p.date;
      v[i] = p.qty;
      v[n + i] = p.trade_price;
      v[2 * n + i] = p.hist_value;
      v[3 * n + i] = p.fee;
      f[i] = p.not_delete;
      ids[static_cast<size_t>(i)] = p.symbol;
    }
  }
  Ref objects = new_array(n, "object");
  fill_objects(objects, ids, symbols);
  const bool all_str = all_exact_str(ids, symbols);

  Ref frame = assemble(pd, pd.position_columns(), Arrays{dates_i8, objects, ints_flat, flags},
                       {P_DATE, P_SYMBOL, P_NOT_DELETE}, kPositionIntColumns, all_str);
  if (dtypes.dtypes) {
    frame = method(frame, n_astype, {dtypes.dtypes});
    symbol_as_text(pd, frame);
  }
  if (emitted) emitted->remember_other(frame);
  return frame;
}

Ref make_object_code_frame(Pandas& pd, const Ledger& rows, HandedOut* emitted) {
  if (emitted) emitted->clear();
  return ledger_frame(pd, rows, true, emitted);
}

bool position_on_table(Pandas& pd, const Symbols& symbols, const Parcels& parcels, const PositionDtypes& dtypes) {
  if (dtypes.dtypes) return false;
  for (const Parcel& p : parcels)
    if (!PyUnicode_CheckExact(symbols.object(p.symbol))) return false;
  return on_views(pd, true, false);
}

Ref make_position_frame(Pandas& pd, const ParcelTable& table, HandedOut* emitted) {
  if (emitted) emitted->clear();
  auto blocks_of = [&](bool whole) {
    const ParcelTable::Views v = whole ? table.whole_views() : table.views();
    std::vector<Pandas::Block> blocks;
    blocks.push_back(pd.dates_block(v.dates, P_DATE));
    blocks.push_back({pd.string_array(v.symbols, true), positions_list({P_SYMBOL}), true, v.symbols});
    blocks.push_back({v.ints, positions_list(kPositionIntColumns), false});
    blocks.push_back({v.flags, positions_list({P_NOT_DELETE}), false});
    return blocks;
  };
  auto base_slot = [&](const std::function<Ref()>& make) { return table.frame_base(make); };
  Ref frame = frame_on_views(pd, pd.position_columns(), table.size(), table.capacity(), blocks_of, base_slot);
  if (emitted) emitted->remember_table(pd, frame, table.size());
  return frame;
}

}  // namespace tarnic::backtest
