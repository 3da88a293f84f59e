#include "backtest/frames/handed_out.hpp"

#include <cstring>

namespace tarnic::backtest {

namespace {

const Name n_mgr("_mgr"), n_blocks("blocks"), n_axes("axes"), n_values("values"), n_item_cache("_item_cache"),
    n_range("_range"), n_cache("_cache"), n_attrs("_attrs"), n_flags("_flags"),
    n_allows_duplicate_labels("_allows_duplicate_labels"), n_ndarray("_ndarray"), n_columns("columns"),
    n_index("index"), n_iloc("iloc"), n_array("array"),
    n_asarray("asarray"), n_array_interface("__array_interface__"), n_data("data"), n_shape("shape"),
    n_strides("strides"), n_typestr("typestr");

// The values of column `pos` of a frame as pandas holds them (its array, not a Series), or null.
Ref column_values(PyObject* frame, Py_ssize_t pos) {
  if (Ref values = pandas_column_values(frame, pos)) return values;
  clear_expected(PyExc_Exception);
  // Not a frame of the known shape: its public positional lookup.
  Ref index = check(PyLong_FromSsize_t(pos));
  Ref all = check(PySlice_New(nullptr, nullptr, nullptr));
  Ref iloc = attr_or_null(frame, n_iloc);
  if (!iloc) return Ref();
  PyObject* column = PyObject_GetItem(iloc.get(), tuple({all, index}).get());
  if (!column) {
    clear_expected(PyExc_Exception);
    return Ref();
  }
  return attr_or_null(Ref::steal(column).get(), n_array);
}

// A non-negative integer of a Python int, or -1.
long long natural(PyObject* v) {
  if (!v || !PyLong_Check(v)) return -1;
  const long long n = PyLong_AsLongLong(v);
  if (n == -1 && PyErr_Occurred()) clear_expected(PyExc_Exception);
  return n < 0 ? -1 : n;
}

}  // namespace

bool Emitted::Span::same(const Span& o) const {
  if (type.get() != o.type.get() || data != o.data || length != o.length || stride != o.stride) return false;
  const int cmp = PyUnicode_Compare(typestr.get(), o.typestr.get());
  if (cmp == -1 && PyErr_Occurred()) clear_expected(PyExc_Exception);
  return cmp == 0;
}

bool Emitted::span_of(PyObject* values, Span& out) {
  static PyObject* asarray = attr(import_module("numpy"), n_asarray).release();  // kept for the process
  out.type = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(values)));
  PyObject* a = PyObject_CallOneArg(asarray, values);
  if (!a) {
    clear_expected(PyExc_Exception);
    return false;
  }
  Ref face = attr_or_null(Ref::steal(a).get(), n_array_interface);
  if (!face || !PyDict_CheckExact(face.get())) return false;
  Ref data = entry(face.get(), n_data), shape = entry(face.get(), n_shape), strides = entry(face.get(), n_strides);
  out.typestr = entry(face.get(), n_typestr);
  if (!data || !PyTuple_Check(data.get()) || PyTuple_GET_SIZE(data.get()) != 2 || !shape || !PyTuple_Check(shape.get()) ||
      PyTuple_GET_SIZE(shape.get()) != 1 || !strides || !out.typestr || !PyUnicode_Check(out.typestr.get()))
    return false;
  const long long address = natural(PyTuple_GET_ITEM(data.get(), 0));
  out.length = static_cast<Py_ssize_t>(natural(PyTuple_GET_ITEM(shape.get(), 0)));
  if (address < 0 || out.length < 0) return false;
  out.data = static_cast<uintptr_t>(address);
  // No strides: contiguous (0 stands for that).
  out.stride = 0;
  if (strides.get() != Py_None) {
    if (!PyTuple_Check(strides.get()) || PyTuple_GET_SIZE(strides.get()) != 1) return false;
    PyObject* step = PyTuple_GET_ITEM(strides.get(), 0);
    if (!PyLong_Check(step)) return false;
    out.stride = PyLong_AsSsize_t(step);
    if (out.stride == -1 && PyErr_Occurred()) {
      clear_expected(PyExc_Exception);
      return false;
    }
  }
  return true;
}

void Emitted::remember_public(const Ref& built, const std::vector<Ref>& arrays, size_t rows, bool table) {
  clear();
  frame = built;
  valid = true;
  frame_type_ = reinterpret_cast<PyObject*>(Py_TYPE(built.get()));
  columns_ = attr_or_null(built.get(), n_columns);
  index_ = attr_or_null(built.get(), n_index);
  if (!columns_ || !index_ || length(columns_) != static_cast<Py_ssize_t>(arrays.size())) return;
  // Each column must hold the very values it was given: what is written through the frame then
  // lands in the books.
  std::vector<Span> spans(arrays.size());
  for (size_t i = 0; i < arrays.size(); ++i) {
    Span given;
    Ref values = column_values(built.get(), static_cast<Py_ssize_t>(i));
    if (!values || !span_of(arrays[i].get(), given) || !span_of(values.get(), spans[i])) return;
    given.type = spans[i].type;  // a column may wrap what it was given (a datetime array)
    if (!given.same(spans[i]) || spans[i].length != static_cast<Py_ssize_t>(rows)) return;
  }
  spans_ = std::move(spans);
  rows_ = rows;
  public_ = true;
  (table ? on_table_ : on_ledger_) = true;
}

bool Emitted::same_public_structure() const {
  PyObject* f = frame.get();
  if (reinterpret_cast<PyObject*>(Py_TYPE(f)) != frame_type_) return false;
  if (attr_or_null(f, n_columns).get() != columns_.get() || attr_or_null(f, n_index).get() != index_.get())
    return false;
  for (size_t i = 0; i < spans_.size(); ++i) {
    Span now;
    Ref values = column_values(f, static_cast<Py_ssize_t>(i));
    if (!values || !span_of(values.get(), now) || !now.same(spans_[i])) return false;
  }
  return true;
}

// The arrays of a frame built off the books' memory, held as typed views for its comparisons.
struct Emitted::Contents {
  ArrayView<int64_t> dates;
  ArrayView<PyObject*> objects;
  ArrayView<int64_t> ints;
  std::unique_ptr<ArrayView<double>> floats;
  std::unique_ptr<ArrayView<bool>> bools;

  explicit Contents(const Arrays& a) : dates(a.dates_i8), objects(a.objects), ints(a.ints) {
    if (a.floats) floats = std::make_unique<ArrayView<double>>(a.floats);
    if (a.bools) bools = std::make_unique<ArrayView<bool>>(a.bools);
  }
};

Emitted::Emitted() = default;
Emitted::~Emitted() = default;
Emitted::Emitted(Emitted&&) noexcept = default;
Emitted& Emitted::operator=(Emitted&&) noexcept = default;

void Emitted::clear() {
  // Nothing recorded, nothing to let go: cleared at every settled day.
  if (!valid && !frame && !counted_ && !mgr_) return;
  *this = Emitted();
}

void Emitted::record_structure(const Ref& built, const Ref& mgr) {
  frame_type_ = reinterpret_cast<PyObject*>(Py_TYPE(built.get()));
  dict_ = instance_dict(built.get());
  mgr_ = mgr;
  mgr_blocks_.bind(mgr.get(), n_blocks);
  mgr_axes_.bind(mgr.get(), n_axes);
  blocks_ = mgr_blocks_.get(mgr.get());
  axes_ = mgr_axes_.get(mgr.get());
  if (!dict_ || !blocks_ || !axes_ || !PyTuple_CheckExact(blocks_.get()) || !PyList_CheckExact(axes_.get()) ||
      PyList_GET_SIZE(axes_.get()) != 2)
    return;
  columns_ = Ref::borrow(PyList_GET_ITEM(axes_.get(), 0));
  index_ = Ref::borrow(PyList_GET_ITEM(axes_.get(), 1));
  const Py_ssize_t n = PyTuple_GET_SIZE(blocks_.get());
  Ref values = check(PyTuple_New(n));
  block_values_readers_.clear();
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* block = PyTuple_GET_ITEM(blocks_.get(), i);
    block_values_readers_.emplace_back(block, n_values);
    Ref v = block_values_readers_.back().get(block);
    if (!v) return;
    PyTuple_SET_ITEM(values.get(), i, v.release());
  }
  block_values_ = values;
}

void Emitted::remember(const Ref& built, const Ref& mgr, Arrays arrays) {
  clear();
  frame = built;
  valid = true;
  if (!mgr) return;
  record_structure(built, mgr);
  if (!block_values_) return;
  arrays_ = std::move(arrays);
  contents_ = std::make_unique<Contents>(arrays_);
  checkable_ = true;
}

bool Emitted::remember_views(const Ref& built, const Ref& mgr, size_t rows) {
  clear();
  frame = built;
  valid = true;
  record_structure(built, mgr);
  if (!block_values_ || PyTuple_GET_SIZE(blocks_.get()) != 4) return false;
  rows_ = rows;
  return true;
}

void Emitted::remember_ledger(const Ref& built, const Ref& mgr, size_t rows, bool symbol_rows) {
  if (!remember_views(built, mgr, rows)) return;
  on_ledger_ = true;
  symbol_rows_ = symbol_rows;
  record_inner();
}

void Emitted::remember_table(const Ref& built, const Ref& mgr, size_t rows) {
  if (!remember_views(built, mgr, rows)) return;
  on_table_ = true;
  record_inner();
}

bool Emitted::unchanged_table(const ParcelTable& table, const Parcels& parcels, const Symbols& symbols) const {
  if (!valid || !on_table_ || table.size() != rows_) return false;
  return same_structure() && table.holds(parcels, symbols);
}

bool Emitted::resize_to_table(const ParcelTable& table) {
  // The arrays under the blocks view the table's rows as they were: a table rewritten to the same
  // number of parcels is what the frame shows; another number needs a frame of its own.
  if (!on_table_ || public_ || table.size() != rows_) return false;
  return same_structure();
}

void Emitted::record_inner() {
  for (int i = 0; i < 4; ++i) {
    PyObject* values = PyTuple_GET_ITEM(block_values_.get(), i);
    // DATE's values are an extension array, SYMBOL's too but for a total's objects.
    const bool extension = i == 0 || (i == 1 && !symbol_rows_);
    inner_[i] = extension ? attr_or_null(values, n_ndarray) : Ref::borrow(values);
    if (!inner_[i]) {
      for (Ref& r : inner_) r = Ref();
      return;
    }
  }
}

bool Emitted::same_structure() const {
  if (public_) return same_public_structure();
  PyObject* f = frame.get();
  if (!block_values_ || reinterpret_cast<PyObject*>(Py_TYPE(f)) != frame_type_) return false;
  Ref d = instance_dict(f);
  if (d.get() != dict_.get() || !entry_is(d.get(), n_mgr, mgr_.get())) return false;
  Ref b = mgr_blocks_.get(mgr_.get());
  if (b.get() != blocks_.get()) return false;
  Ref a = mgr_axes_.get(mgr_.get());
  if (a.get() != axes_.get() || !PyList_CheckExact(a.get()) || PyList_GET_SIZE(a.get()) != 2 ||
      PyList_GET_ITEM(a.get(), 0) != columns_.get() || PyList_GET_ITEM(a.get(), 1) != index_.get())
    return false;
  // The same blocks (the manager's tuple, checked above) still hold the same values.
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(block_values_.get()); ++i) {
    Ref values = block_values_readers_[static_cast<size_t>(i)].get(PyTuple_GET_ITEM(blocks_.get(), i));
    if (values.get() != PyTuple_GET_ITEM(block_values_.get(), i)) return false;
  }
  return true;
}

bool Emitted::unchanged_ledger(const Ledger& rows, const int64_t* dates) const {
  if (!valid || !on_ledger_ || rows.size() != rows_) return false;
  return same_structure() && rows.dates_as_kept(dates);
}

bool Emitted::plain_attributes() const {
  PyObject* d = dict_.get();
  if (PyDict_GET_SIZE(d) != dict_size_ || !entry_is(d, n_attrs, attrs_.get()) || !PyDict_CheckExact(attrs_.get()) ||
      PyDict_GET_SIZE(attrs_.get()) != 0 || !entry_is(d, n_flags, flags_.get()))
    return false;
  // The flags of a new frame: duplicate labels allowed.
  Ref flags_dict = instance_dict(flags_.get());
  return flags_dict.get() == flags_dict_.get() && entry_is(flags_dict.get(), n_allows_duplicate_labels, Py_True);
}

void Emitted::count_holders() {
  // A grown frame is the frame that was counted: its attributes and weak references stay as they were.
  const bool grown = grown_ && counted_;
  grown_ = false;
  counted_ = false;
  if (!valid || !(checkable_ || on_ledger_ || on_table_) || !block_values_) return;
  if (!grown || !same_objects_) {
    holders_.clear();
    holders_.push_back(frame.get());
    for (const Ref* r : {&mgr_, &blocks_, &axes_, &columns_, &index_, &block_values_}) holders_.push_back(r->get());
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(blocks_.get()); ++i) {
      holders_.push_back(PyTuple_GET_ITEM(blocks_.get(), i));
      holders_.push_back(PyTuple_GET_ITEM(block_values_.get(), i));
    }
    for (const Ref* r : {&arrays_.dates_i8, &arrays_.objects, &arrays_.ints, &arrays_.floats, &arrays_.bools})
      if (*r) holders_.push_back(r->get());
    for (const Ref* r : {&inner_[0], &inner_[1]})
      if (*r) holders_.push_back(r->get());
    if (!grown) {
      weak_refs_ = weak_references(frame);
      dict_size_ = PyDict_GET_SIZE(dict_.get());
      attrs_ = entry(dict_.get(), n_attrs);
      flags_ = entry(dict_.get(), n_flags);
      flags_dict_ = flags_ ? instance_dict(flags_.get()) : Ref();
      if (!attrs_ || !flags_dict_ || !plain_attributes()) return;
    }
    // Kept by user code, the frame's own dictionary, its attrs or its flags would show what
    // later days do to the frame.
    for (const Ref* r : {&dict_, &attrs_, &flags_, &flags_dict_}) holders_.push_back(r->get());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(weak_refs_.get()); ++i) holders_.push_back(PyList_GET_ITEM(weak_refs_.get(), i));
  }
  holder_refs_.resize(holders_.size());
  for (size_t i = 0; i < holders_.size(); ++i) holder_refs_[i] = Py_REFCNT(holders_[i]);
  same_objects_ = true;
  counted_ = true;
}

bool Emitted::held_alone() {
  if (!counted_) return false;
  // Columns the frame cached for user code hold views of its arrays; those nobody but the cache
  // holds go with it. One held elsewhere keeps the frame within user code's reach, its entry
  // left as it is.
  Ref cache = entry(dict_.get(), n_item_cache);
  if (cache && PyDict_CheckExact(cache.get()) && PyDict_GET_SIZE(cache.get())) {
    Ref keys = check(PyDict_Keys(cache.get()));
    bool held_elsewhere = false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
      PyObject* key = PyList_GET_ITEM(keys.get(), i);
      PyObject* column = PyDict_GetItemWithError(cache.get(), key);
      if (!column) {
        check_no_error();
        continue;
      }
      if (Py_REFCNT(column) != 1) {
        held_elsewhere = true;
        continue;
      }
      check_int(PyDict_DelItem(cache.get(), key));
    }
    if (held_elsewhere) return false;
  }
  for (size_t i = 0; i < holders_.size(); ++i)
    if (Py_REFCNT(holders_[i]) != holder_refs_[i]) return false;
  // A weak reference held by user code would see the frame live on. The references counted are
  // held here (their holders counted too), and each still refers to the frame: the same count
  // means no other.
  if (weak_reference_count(frame) != PyList_GET_SIZE(weak_refs_.get())) return false;
  return plain_attributes();
}

const Ref& Emitted::index_cache() {
  Ref index_dict = instance_dict(index_.get());
  if (index_cache_ && index_dict && entry_is(index_dict.get(), n_cache, index_cache_.get())) return index_cache_;
  Ref cache = index_dict ? entry(index_dict.get(), n_cache) : Ref();
  index_cache_ = cache && PyDict_CheckExact(cache.get()) ? cache : Ref();
  return index_cache_;
}

void Emitted::set_index_length(size_t rows) {
  // The index, held by nothing but the frame, takes the new length as a new one would have it:
  // its range, and its cache of what was worked out from the range let go (the caller made sure
  // it is a plain dict).
  Ref length = check(PyLong_FromSize_t(rows));
  Ref range = check(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyRange_Type), length.get()));
  set_plain_attr(index_.get(), n_range, range.get());
  if (PyDict_GET_SIZE(index_cache_.get())) PyDict_Clear(index_cache_.get());
}

void Emitted::take_values(Ref (&values)[4], size_t rows) {
  for (int i = 0; i < 4; ++i)
    check_int(PyObject_SetAttr(PyTuple_GET_ITEM(blocks_.get(), i), n_values.get(), values[i].get()));
  block_values_ = tuple({values[0], values[1], values[2], values[3]});
  record_inner();
  same_objects_ = false;
  set_index_length(rows);
  rows_ = rows;
  grown_ = true;  // counted again by the caller, once it holds the grown frame as it keeps it
}

bool Emitted::grow(Pandas& pd, const Ledger& rows, bool symbols_as_objects) {
  // A frame of the public constructor has no blocks of ours to give new values: it is made anew.
  if (public_ || !block_values_ || !on_ledger_ || !index_cache()) return false;
  // The blocks in the order the frame was built with: DATE, SYMBOL, the int64 columns, AVG_PRICE,
  // each on a new view of the ledger's rows.
  const Ledger::Views v = rows.views(symbols_as_objects);
  Ref values[4] = {pd.datetime_like(Ref::borrow(PyTuple_GET_ITEM(block_values_.get(), 0)), v.dates),
                   symbols_as_objects ? v.symbols : pd.string_array(v.symbols, true), v.ints, v.avg};
  if (symbols_as_objects != symbol_rows_) {
    // SYMBOL of the other kind: a block of its own in the manager, at the same place.
    Ref block = pd.block({values[1], positions_list({R_SYMBOL}), !symbols_as_objects});
    Ref blocks = tuple({Ref::borrow(PyTuple_GET_ITEM(blocks_.get(), 0)), block,
                        Ref::borrow(PyTuple_GET_ITEM(blocks_.get(), 2)), Ref::borrow(PyTuple_GET_ITEM(blocks_.get(), 3))});
    check_int(PyObject_SetAttr(mgr_.get(), n_blocks.get(), blocks.get()));
    Ref kept = mgr_blocks_.get(mgr_.get());
    // A manager that did not take them stays as it was: the frame is made anew.
    if (kept.get() != blocks.get()) return false;
    blocks_ = kept;
    block_values_readers_[1] = Reader(block.get(), n_values);
    symbol_rows_ = symbols_as_objects;
    object_symbols = symbols_as_objects;
  }
  take_values(values, rows.size());
  return true;
}

bool Emitted::grow(Pandas& pd, const ParcelTable& table) {
  if (public_ || !block_values_ || !on_table_ || !same_structure() || !index_cache()) return false;
  // DATE, SYMBOL, the int64 columns, NOT_DELETE, each on a new view of the table's parcels.
  const ParcelTable::Views v = table.views();
  Ref values[4] = {pd.datetime_like(Ref::borrow(PyTuple_GET_ITEM(block_values_.get(), 0)), v.dates),
                   pd.string_array(v.symbols, true), v.ints, v.flags};
  take_values(values, table.size());
  return true;
}

bool Emitted::unchanged_result(const ResultBook& book, const Symbols&) const {
  const Ledger& rows = book.rows;
  const size_t n = rows.size();
  if (!valid || !checkable_ || book.carried || !contents_->floats || !same_structure()) return false;
  const Contents& c = *contents_;
  if (c.dates.size() != static_cast<Py_ssize_t>(n) || c.objects.size() != static_cast<Py_ssize_t>(n) ||
      c.ints.size() != static_cast<Py_ssize_t>(n) * kResultInts || c.floats->size() != static_cast<Py_ssize_t>(n))
    return false;
  if (n == 0) return true;
  if (std::memcmp(c.dates.data(), rows.dates(), n * sizeof(int64_t)) != 0) return false;
  for (int k = 0; k < kResultInts; ++k)
    if (std::memcmp(c.ints.data() + k * n, rows.ints(k), n * sizeof(int64_t)) != 0) return false;
  if (std::memcmp(c.floats->data(), rows.avg_prices(), n * sizeof(double)) != 0) return false;
  for (size_t i = 0; i < n; ++i)
    if (c.objects[static_cast<Py_ssize_t>(i)] != rows.symbol(i)) return false;
  return true;
}

bool Emitted::unchanged_position(const Parcels& parcels, const Symbols& symbols) const {
  const size_t n = parcels.size();
  if (!valid || !checkable_ || !contents_->bools || !same_structure()) return false;
  const Contents& c = *contents_;
  const Py_ssize_t rows = static_cast<Py_ssize_t>(n);
  if (c.dates.size() != rows || c.objects.size() != rows || c.ints.size() != rows * kPositionInts ||
      c.bools->size() != rows)
    return false;
  const int64_t* d = c.dates.data();
  const int64_t* v = c.ints.data();
  const bool* f = c.bools->data();
  PyObject* const* objects = c.objects.data();
  for (size_t i = 0; i < n; ++i) {
    const Parcel& p = parcels[i];
    if (d[i] != p.date || v[i] != p.qty || v[n + i] != p.trade_price || v[2 * n + i] != p.hist_value ||
        v[3 * n + i] != p.fee || f[i] != p.not_delete || objects[i] != symbols.object(p.symbol))
      return false;
  }
  return true;
}

}  // namespace tarnic::backtest
