#include "backtest/emitted.hpp"

#include "tarnic/array.hpp"

#include <cstring>

namespace tarnic::backtest {

namespace {

const Name n_mgr("_mgr"), n_blocks("blocks"), n_axes("axes");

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

bool Emitted::intact(size_t n, int ints, const Ref& other) const {
  if (!valid || !checkable_ || !same_structure(frame.get(), mgr_, blocks_, columns_, index_)) return false;
  const Py_ssize_t rows = static_cast<Py_ssize_t>(n);
  return length(arrays_.dates_i8) == rows && length(arrays_.objects) == rows && length(arrays_.ints) == rows * ints &&
         length(other) == rows;
}

bool Emitted::unchanged_result(const ResultBook& book, const Symbols& symbols) const {
  const Ledger& rows = book.rows;
  const size_t n = rows.size();
  if (book.carried || !intact(n, kResultInts, arrays_.floats)) return false;
  ArrayView<int64_t> d(arrays_.dates_i8);
  ArrayView<int64_t> v(arrays_.ints);
  ArrayView<double> f(arrays_.floats);
  if (n == 0) return true;
  if (std::memcmp(d.data(), rows.date.data(), n * sizeof(int64_t)) != 0) return false;
  for (int k = 0; k < kResultInts; ++k)
    if (std::memcmp(v.data() + k * n, rows.ints[k].data(), n * sizeof(int64_t)) != 0) return false;
  if (std::memcmp(f.data(), rows.avg_price.data(), n * sizeof(double)) != 0) return false;
  return same_objects(arrays_.objects, rows.symbol, symbols);
}

bool Emitted::unchanged_position(const std::vector<Parcel>& parcels, const Symbols& symbols) const {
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
