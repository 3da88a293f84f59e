#include "backtest/emitted.hpp"

#include "tarnic/array.hpp"

#include <cstring>

namespace tarnic::backtest {

namespace {

const Name n_mgr("_mgr"), n_blocks("blocks"), n_axes("axes"), n_values("values"), n_item_cache("_item_cache"), n_dict("__dict__"), n_range("_range"), n_cache("_cache"), n_attrs("_attrs"),
    n_flags("_flags"), n_allows_duplicate_labels("_allows_duplicate_labels"), n_from_backing_data("_from_backing_data"),
    n_getweakrefs("getweakrefs"), n_reshape("reshape");

// The attribute, or null when it cannot be read (the error cleared): any doubt counts as a change.
// Interrupts and exits (BaseException outside Exception) still reach the caller.
Ref attr_or_null(PyObject* obj, const Name& name) {
  PyObject* v = PyObject_GetAttr(obj, name.get());
  if (!v) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw ErrorAlreadySet{};
    PyErr_Clear();
  }
  return Ref::steal(v);
}

// The frame still stands on the manager, blocks and axes it was built with.
bool same_structure(PyObject* frame, const Ref& mgr, const Ref& blocks, const Ref& columns, const Ref& index) {
  Ref m = attr_or_null(frame, n_mgr);
  if (!m || m.get() != mgr.get()) return false;
  Ref b = attr_or_null(m.get(), n_blocks);
  if (!b || b.get() != blocks.get()) return false;
  Ref a = attr_or_null(m.get(), n_axes);
  if (!a || !PyList_Check(a.get()) || PyList_GET_SIZE(a.get()) != 2) return false;
  return PyList_GET_ITEM(a.get(), 0) == columns.get() && PyList_GET_ITEM(a.get(), 1) == index.get();
}

bool same_objects(const Ref& array, const std::vector<uint32_t>& ids, const Symbols& symbols) {
  ArrayView<PyObject*> objects(array);
  if (objects.size() != static_cast<Py_ssize_t>(ids.size())) return false;
  for (size_t i = 0; i < ids.size(); ++i)
    if (objects[static_cast<Py_ssize_t>(i)] != symbols.object(ids[i])) return false;
  return true;
}

}  // namespace

void Emitted::clear() { *this = Emitted(); }

void Emitted::remember(const Ref& built, const Ref& mgr, Arrays arrays) {
  clear();
  frame = built;
  valid = true;
  if (!mgr) return;
  mgr_ = mgr;
  blocks_ = attr(mgr, n_blocks);
  Ref axes = attr(mgr, n_axes);
  columns_ = item(axes, integer(0));
  index_ = item(axes, integer(1));
  arrays_ = std::move(arrays);
  checkable_ = true;
}

void Emitted::remember_ledger(const Ref& built, const Ref& mgr, size_t rows) {
  clear();
  frame = built;
  valid = true;
  mgr_ = mgr;
  blocks_ = attr(mgr, n_blocks);
  axes_ = attr(mgr, n_axes);
  columns_ = item(axes_, integer(0));
  index_ = item(axes_, integer(1));
  if (!PyTuple_Check(blocks_.get()) || PyTuple_GET_SIZE(blocks_.get()) != 4 || !PyList_Check(axes_.get())) return;
  const Py_ssize_t n = PyTuple_GET_SIZE(blocks_.get());
  block_values_ = check(PyTuple_New(n));
  for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(block_values_.get(), i, attr(PyTuple_GET_ITEM(blocks_.get(), i), n_values).release());
  rows_ = rows;
  on_ledger_ = true;
}

bool Emitted::unchanged_ledger(const Ledger& rows) const {
  if (!valid || !on_ledger_ || rows.size() != rows_) return false;
  if (!same_structure(frame.get(), mgr_, blocks_, columns_, index_)) return false;
  // The same blocks still hold the same arrays (blocks_ is the manager's tuple, checked above).
  const Py_ssize_t n = PyTuple_GET_SIZE(block_values_.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref values = attr_or_null(PyTuple_GET_ITEM(blocks_.get(), i), n_values);
    if (!values || values.get() != PyTuple_GET_ITEM(block_values_.get(), i)) return false;
  }
  return rows.dates_as_kept();
}

namespace {

// The weak references to `object` (a new list). A plain weakref.ref made by user code is the one
// pandas made for the frame's flags, so the references are told by their holders, not by count.
Ref weak_references(const Ref& object) {
  static PyObject* getweakrefs = nullptr;  // a builtin function, kept for the process
  if (!getweakrefs) getweakrefs = attr(import_module("_weakref"), n_getweakrefs).release();
  Ref refs = call(Ref::borrow(getweakrefs), {object});
  if (!PyList_CheckExact(refs.get())) raise_expected("list", refs.get());
  return refs;
}

// The instance attributes of a frame, and whether those of user reach (attrs, flags) are as a
// new frame has them.
Py_ssize_t plain_attributes(const Ref& frame) {
  Ref own = attr_or_null(frame.get(), n_dict);
  if (!own || !PyDict_Check(own.get())) return -1;
  Ref attrs = attr_or_null(frame.get(), n_attrs);
  if (!attrs || !PyDict_Check(attrs.get()) || PyDict_GET_SIZE(attrs.get()) != 0) return -1;
  Ref flags = attr_or_null(frame.get(), n_flags);
  Ref duplicates = flags ? attr_or_null(flags.get(), n_allows_duplicate_labels) : Ref();
  if (!duplicates || duplicates.get() != Py_True) return -1;
  return PyDict_GET_SIZE(own.get());
}

}  // namespace

void Emitted::count_holders() {
  // A grown frame is the frame that was counted: its attributes and weak references stay as they were.
  const bool grown = grown_ && counted_;
  grown_ = false;
  counted_ = false;
  holders_.clear();
  holder_refs_.clear();
  if (!valid || !(checkable_ || on_ledger_)) return;
  holders_.push_back(frame.get());
  if (on_ledger_) {
    for (const Ref* r : {&mgr_, &blocks_, &axes_, &index_, &block_values_}) holders_.push_back(r->get());
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(blocks_.get()); ++i) {
      holders_.push_back(PyTuple_GET_ITEM(blocks_.get(), i));
      holders_.push_back(PyTuple_GET_ITEM(block_values_.get(), i));
    }
  } else {
    for (const Ref* r : {&arrays_.dates_i8, &arrays_.objects, &arrays_.ints, &arrays_.floats, &arrays_.bools})
      if (*r) holders_.push_back(r->get());
  }
  if (!grown) {
    weak_refs_ = weak_references(frame);
    attributes_ = plain_attributes(frame);
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(weak_refs_.get()); ++i) holders_.push_back(PyList_GET_ITEM(weak_refs_.get(), i));
  for (PyObject* o : holders_) holder_refs_.push_back(Py_REFCNT(o));
  counted_ = attributes_ >= 0;
}

bool Emitted::held_alone() {
  if (!counted_) return false;
  // Columns the frame cached for user code hold views of its arrays; they go with the cache.
  Ref cache = attr_or_null(frame.get(), n_item_cache);
  if (cache && PyDict_CheckExact(cache.get())) PyDict_Clear(cache.get());
  for (size_t i = 0; i < holders_.size(); ++i)
    if (Py_REFCNT(holders_[i]) != holder_refs_[i]) return false;
  // A weak reference held by user code would see the frame live on: the same weak references,
  // none held by anything else (the weak references themselves are counted among the holders).
  Ref now = weak_references(frame);
  const Py_ssize_t n = PyList_GET_SIZE(weak_refs_.get());
  if (PyList_GET_SIZE(now.get()) != n) return false;
  for (Py_ssize_t i = 0; i < n; ++i)
    if (PyList_GET_ITEM(now.get(), i) != PyList_GET_ITEM(weak_refs_.get(), i)) return false;
  return plain_attributes(frame) == attributes_;
}

void Emitted::grow(Pandas& pd, const Ledger& rows) {
  // The blocks in the order the frame was built with: DATE, SYMBOL, the int64 columns, AVG_PRICE.
  PyObject* date_values = PyTuple_GET_ITEM(block_values_.get(), 0);
  Ref symbols = object_symbols ? method(rows.symbols_view(), n_reshape, {integer(1), integer(-1)})
                               : pd.string_array(rows.symbols_view(), true);
  Ref values[4] = {method(date_values, n_from_backing_data, {rows.dates_view()}), symbols, rows.ints_view(),
                   rows.avg_prices_view()};
  for (int i = 0; i < 4; ++i) check_int(PyObject_SetAttr(PyTuple_GET_ITEM(blocks_.get(), i), n_values.get(), values[i].get()));
  // The index, held by nothing but the frame, takes the new length as a new one would have it.
  Ref length = check(PyLong_FromSize_t(rows.size()));
  Ref range = check(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyRange_Type), length.get()));
  check_int(PyObject_SetAttr(index_.get(), n_range.get(), range.get()));
  Ref cache = attr(index_, n_cache);
  if (!PyDict_CheckExact(cache.get())) raise_utf8(PyExc_SystemError, "index cache of another type");
  PyDict_Clear(cache.get());
  block_values_ = tuple({values[0], values[1], values[2], values[3]});
  rows_ = rows.size();
  grown_ = true;  // counted again by the caller, once it holds the grown frame as it keeps it
}

bool Emitted::intact(size_t n, int ints, const Ref& other) const {
  if (!valid || !checkable_ || !same_structure(frame.get(), mgr_, blocks_, columns_, index_)) return false;
  const Py_ssize_t rows = static_cast<Py_ssize_t>(n);
  return length(arrays_.dates_i8) == rows && length(arrays_.objects) == rows && length(arrays_.ints) == rows * ints &&
         length(other) == rows;
}

bool Emitted::unchanged_result(const ResultBook& book, const Symbols&) const {
  const Ledger& rows = book.rows;
  const size_t n = rows.size();
  if (book.carried || !intact(n, kResultInts, arrays_.floats)) return false;
  ArrayView<int64_t> d(arrays_.dates_i8);
  ArrayView<int64_t> v(arrays_.ints);
  ArrayView<double> f(arrays_.floats);
  ArrayView<PyObject*> objects(arrays_.objects);
  if (n == 0) return true;
  if (std::memcmp(d.data(), rows.dates(), n * sizeof(int64_t)) != 0) return false;
  for (int k = 0; k < kResultInts; ++k)
    if (std::memcmp(v.data() + k * n, rows.ints(k), n * sizeof(int64_t)) != 0) return false;
  if (std::memcmp(f.data(), rows.avg_prices(), n * sizeof(double)) != 0) return false;
  for (size_t i = 0; i < n; ++i)
    if (objects[static_cast<Py_ssize_t>(i)] != rows.symbol(i)) return false;
  return true;
}

bool Emitted::unchanged_position(const Parcels& parcels, const Symbols& symbols) const {
  const size_t n = parcels.size();
  if (!intact(n, kPositionInts, arrays_.bools)) return false;
  ArrayView<int64_t> d(arrays_.dates_i8);
  ArrayView<int64_t> v(arrays_.ints);
  ArrayView<bool> f(arrays_.bools);
  std::vector<uint32_t> ids(n);
  for (size_t i = 0; i < n; ++i) {
    const Parcel& p = parcels[i];
    if (d[i] != p.date || v[i] != p.qty || v[n + i] != p.trade_price || v[2 * n + i] != p.hist_value ||
        v[3 * n + i] != p.fee || f[i] != p.not_delete)
      return false;
    ids[i] = p.symbol;
  }
  return same_objects(arrays_.objects, ids, symbols);
}

}  // namespace tarnic::backtest
