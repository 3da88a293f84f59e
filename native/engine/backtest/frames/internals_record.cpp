// Records of handed-out frames through pandas' internals: a frame's instance dictionary and block
// manager, the manager's blocks and axes, each block's values and the arrays under extension
// values, read from instance dictionaries or through the types' descriptors (attributes.hpp).
// These are internal: the trial of probe.cpp tells whether this pandas still has them as read
// here.
#include "backtest/frames/attributes.hpp"
#include "backtest/frames/by_length.hpp"
#include "backtest/frames/record.hpp"
#include "tarnic/array.hpp"

#include <algorithm>
#include <cstdlib>

namespace tarnic::backtest {

namespace {

const Name n_mgr("_mgr"), n_blocks("blocks"), n_axes("axes"), n_values("values"), n_item_cache("_item_cache"),
    n_range("_range"), n_cache("_cache"), n_attrs("_attrs"), n_flags("_flags"),
    n_allows_duplicate_labels("_allows_duplicate_labels"), n_ndarray("_ndarray"), n_refs("refs"),
    n_mgr_locs("mgr_locs"), n_global_config("_global_config"), n_mode("mode"), n_copy_on_write("copy_on_write"),
    n_get_column_array("_get_column_array"), n_referenced_blocks("referenced_blocks"), n_setflags("setflags"),
    n_write("write"), n_dtype_slot("_dtype"), n_version("__version__");

PyTypeObject* ndarray_type() {
  static PyTypeObject* ndarray = reinterpret_cast<PyTypeObject*>(
      attr(import_module("numpy"), "ndarray").release());  // kept for the process
  return ndarray;
}

// What every sealed block's references count besides the blocks themselves, alive for the process:
// pandas asks only whether the weak references of a block's values still lead somewhere.
PyObject* lasting_reference() {
  static PyObject* ref = [] {
    PyObject* anchor = check(PySet_New(nullptr)).release();  // kept for the process
    return check(PyWeakref_NewRef(anchor, nullptr)).release();
  }();
  return ref;
}

void read_only(PyObject* array) { method(Borrowed(array), n_setflags, {}, {{n_write, Py_False}}); }

// The cache lines of `bytes` bytes from `p`.
void prefetch_span(const void* p, size_t bytes) {
  const char* c = static_cast<const char*>(p);
  for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(c + at);
}

class InternalsRecord final : public FrameRecord {
 public:
  // False where the frame does not stand on a block manager as read here.
  bool record(const Ref& frame);

  bool same_structure() const override;
  bool sealed() const override { return sealed_ && copy_on_write_on(); }
  bool seal() override;
  void freeze() override { freeze_except(Settled{}); }
  bool freezes() const override { return frozen_ && sealed(); }
  void count_holders() override;
  bool held_alone() override;
  void prefetch() const override {
    for (PyObject* p : {frame_, dict_.get(), mgr_.get(), blocks_.get(), axes_.get(), block_values_.get()})
      __builtin_prefetch(p);
    for (PyObject* p : holders_) __builtin_prefetch(p);
    for (const Ref& twin : twins_) __builtin_prefetch(twin.get());
  }
  void prefetch_lists() const override {
    prefetch_span(holders_.data(), holders_.size() * sizeof(PyObject*));
    prefetch_span(holder_refs_.data(), holder_refs_.size() * sizeof(Py_ssize_t));
    prefetch_span(twins_.data(), twins_.size() * sizeof(Ref));
  }
  size_t blocks() const override { return static_cast<size_t>(PyTuple_GET_SIZE(blocks_.get())); }
  Ref block_values(size_t i) const override {
    return Ref::borrow(PyTuple_GET_ITEM(block_values_.get(), static_cast<Py_ssize_t>(i)));
  }
  bool index_growable() override { return static_cast<bool>(index_cache()); }
  bool replace_block(size_t i, const Ref& block) override;
  void take_values(const Ref* values, size_t count, size_t rows, bool freezing, const Settled& settled) override;
  bool block_arrays(PyObject* (&arrays)[4]) override;
  void took_length(size_t rows) override;

 private:
  // freeze, but for the arrays in `settled`, which are read-only or of the object dtype already.
  void freeze_except(const Settled& settled);
  // The same, the record known to be sealed.
  void freeze_sealed_except(const Settled& settled);
  // The frame's attributes of user reach (attrs, flags) are as a new frame has them.
  bool plain_attributes() const;
  // The arrays under the blocks' extension values (plain ndarrays the frame's columns view).
  void record_inner();
  // The index's cache of what it worked out from its range, a plain dict; null where it is not.
  const Ref& index_cache();
  void set_index_length(size_t rows);
  // A block over the same values as `block`, in the same references: a write through the frame
  // then finds the values referenced and copies them.
  Ref twin_of(size_t i);

  // The frame recorded, kept alive by whoever keeps the record with it (and held weakly as that
  // holder's is while user code runs: the record adds no reference of its own that pandas would
  // count).
  PyObject* frame_ = nullptr;
  PyObject* frame_type_ = nullptr;  // kept alive by the frame
  Ref dict_;                        // the frame's instance dictionary
  Ref mgr_, blocks_, axes_, columns_, index_, block_values_;
  Ref index_cache_;
  Reader mgr_blocks_, mgr_axes_;
  std::vector<Reader> block_values_readers_;
  std::vector<Ref> inner_;  // the arrays under extension values, where there are any
  // For each of inner_: the block whose values stand on it, and the dtype of those values.
  std::vector<Py_ssize_t> inner_block_;
  std::vector<Ref> inner_dtype_;
  std::vector<Ref> twins_;
  bool sealed_ = false;
  bool frozen_ = false;  // values that take the place of the blocks' are made read-only too

  // What holds it, once counted.
  std::vector<PyObject*> holders_;  // borrowed: each is kept alive by this record
  std::vector<Py_ssize_t> holder_refs_;
  Ref attrs_, flags_, flags_dict_;
  Ref weak_refs_;  // the frame's weak references (a list) when counted
  Py_ssize_t dict_size_ = 0;
  bool counted_ = false;
  bool grown_ = false;         // grown since counted
  // Found held alone since counted: its attributes and weak references were those counted then,
  // and a count that follows takes them as they are (the frame handed out again, as when grown).
  bool confirmed_ = false;
  bool same_objects_ = false;  // it stands on the objects counted
};

bool InternalsRecord::record(const Ref& frame) {
  frame_ = frame.get();
  frame_type_ = reinterpret_cast<PyObject*>(Py_TYPE(frame.get()));
  dict_ = instance_dict(frame.get());
  if (!dict_) return false;
  mgr_ = entry(dict_.get(), n_mgr);
  if (!mgr_) return false;
  mgr_blocks_.bind(mgr_.get(), n_blocks);
  mgr_axes_.bind(mgr_.get(), n_axes);
  blocks_ = mgr_blocks_.get(mgr_.get());
  axes_ = mgr_axes_.get(mgr_.get());
  if (!blocks_ || !axes_ || !PyTuple_CheckExact(blocks_.get()) || !PyList_CheckExact(axes_.get()) ||
      PyList_GET_SIZE(axes_.get()) != 2)
    return false;
  columns_ = Ref::borrow(PyList_GET_ITEM(axes_.get(), 0));
  index_ = Ref::borrow(PyList_GET_ITEM(axes_.get(), 1));
  const Py_ssize_t n = PyTuple_GET_SIZE(blocks_.get());
  Ref values = check(PyTuple_New(n));
  block_values_readers_.clear();
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* block = PyTuple_GET_ITEM(blocks_.get(), i);
    block_values_readers_.emplace_back(block, n_values);
    Ref v = block_values_readers_.back().get(block);
    if (!v) return false;
    PyTuple_SET_ITEM(values.get(), i, v.release());
  }
  block_values_ = values;
  record_inner();
  return true;
}

// An attribute of extension arrays read through their type's descriptor (a reader per type kept
// for the process: DatetimeArray and the string array); null where there is none.
Ref extension_attr(PyObject* values, const Name& name, std::vector<Reader>& readers) {
  for (const Reader& r : readers)
    if (r.type() == Py_TYPE(values)) return r.get(values);
  if (readers.size() >= 8) return attr_or_null(values, name);
  readers.emplace_back(values, name);
  return readers.back().get(values);
}

// The ndarray an extension array stands on.
Ref backing_array(PyObject* values) {
  static auto* readers = new std::vector<Reader>();
  return extension_attr(values, n_ndarray, *readers);
}

// The dtype an extension array backed by an ndarray was made with.
Ref backed_dtype(PyObject* values) {
  static auto* readers = new std::vector<Reader>();
  return extension_attr(values, n_dtype_slot, *readers);
}

void InternalsRecord::record_inner() {
  inner_.clear();
  inner_block_.clear();
  inner_dtype_.clear();
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(block_values_.get()); ++i) {
    PyObject* values = PyTuple_GET_ITEM(block_values_.get(), i);
    if (Py_IS_TYPE(values, ndarray_type())) continue;
    // A DatetimeArray or a string array: the ndarray it stands on.
    if (Ref inner = backing_array(values)) {
      inner_.push_back(inner);
      inner_block_.push_back(i);
      inner_dtype_.push_back(backed_dtype(values));
    }
  }
}

bool InternalsRecord::same_structure() const {
  PyObject* f = frame_;
  if (reinterpret_cast<PyObject*>(Py_TYPE(f)) != frame_type_) return false;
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

Ref InternalsRecord::twin_of(size_t i) {
  PyObject* block = PyTuple_GET_ITEM(blocks_.get(), static_cast<Py_ssize_t>(i));
  Ref refs = attr_or_null(block, n_refs);
  Ref locs = attr_or_null(block, n_mgr_locs);
  if (!refs || !locs || is_none(refs)) return Ref();
  Ref args = tuple({Ref::borrow(PyTuple_GET_ITEM(block_values_.get(), static_cast<Py_ssize_t>(i))), locs, integer(2)});
  Ref kwargs = dict();
  set_item(kwargs, n_refs.c_str(), refs);
  PyObject* twin = PyObject_Call(reinterpret_cast<PyObject*>(Py_TYPE(block)), args.get(), kwargs.get());
  if (!twin) {
    clear_expected(PyExc_Exception);
    return Ref();
  }
  // The twin goes with the record; a column that user code kept of the frame outlives both and
  // still must not write into the values in place: they count a reference that never goes.
  Ref referenced = attr_or_null(refs.get(), n_referenced_blocks);
  if (!referenced || !PyList_CheckExact(referenced.get())) return Ref::steal(twin);  // the twin alone
  check_int(PyList_Append(referenced.get(), lasting_reference()));
  return Ref::steal(twin);
}

bool InternalsRecord::seal() {
  twins_.clear();
  sealed_ = false;
  if (!copy_on_write_on()) return false;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(blocks_.get()); ++i) {
    Ref twin = twin_of(static_cast<size_t>(i));
    if (!twin) {
      twins_.clear();
      return false;
    }
    twins_.push_back(twin);
  }
  sealed_ = true;
  return true;
}

void InternalsRecord::freeze_except(const Settled& settled) {
  if (!sealed()) return;
  freeze_sealed_except(settled);
}

void InternalsRecord::freeze_sealed_except(const Settled& settled) {
  frozen_ = true;
  auto is_settled = [&](PyObject* array) {
    return array && std::find(settled.begin(), settled.end(), array) != settled.end();
  };
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(block_values_.get()); ++i) {
    Ref values = Ref::borrow(PyTuple_GET_ITEM(block_values_.get(), i));
    if (Py_IS_TYPE(values.get(), ndarray_type()) && !is_settled(values.get())) read_only(values.get());
  }
  // pandas' string array asks for its texts writeable whenever it is made, also of a slice: its
  // texts stay as they are.
  for (const Ref& inner : inner_)
    if (!is_settled(inner.get()) && dtype_kind(inner) != 'O') read_only(inner.get());
}

bool InternalsRecord::plain_attributes() const {
  PyObject* d = dict_.get();
  if (PyDict_GET_SIZE(d) != dict_size_ || !entry_is(d, n_attrs, attrs_.get()) || !PyDict_CheckExact(attrs_.get()) ||
      PyDict_GET_SIZE(attrs_.get()) != 0 || !entry_is(d, n_flags, flags_.get()))
    return false;
  // The flags of a new frame: duplicate labels allowed.
  Ref flags_dict = instance_dict(flags_.get());
  return flags_dict.get() == flags_dict_.get() && entry_is(flags_dict.get(), n_allows_duplicate_labels, Py_True);
}

void InternalsRecord::count_holders() {
  // A grown frame is the frame that was counted: its attributes and weak references stay as they
  // were. So do those of a frame found held alone since it was counted: nothing but the book held
  // it then, and no user code ran since.
  const bool grown = (grown_ || confirmed_) && counted_;
  grown_ = false;
  confirmed_ = false;
  counted_ = false;
  if (!grown || !same_objects_) {
    holders_.clear();
    holders_.push_back(frame_);
    for (const Ref* r : {&mgr_, &blocks_, &axes_, &columns_, &index_, &block_values_}) holders_.push_back(r->get());
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(blocks_.get()); ++i) {
      holders_.push_back(PyTuple_GET_ITEM(blocks_.get(), i));
      holders_.push_back(PyTuple_GET_ITEM(block_values_.get(), i));
    }
    for (const Ref& r : inner_) holders_.push_back(r.get());
    if (!grown) {
      weak_refs_ = weak_references(Ref::borrow(frame_));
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

bool InternalsRecord::held_alone() {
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
  if (weak_reference_count(Ref::borrow(frame_)) != PyList_GET_SIZE(weak_refs_.get())) return false;
  confirmed_ = plain_attributes();
  return confirmed_;
}

const Ref& InternalsRecord::index_cache() {
  Ref index_dict = instance_dict(index_.get());
  if (index_cache_ && index_dict && entry_is(index_dict.get(), n_cache, index_cache_.get())) return index_cache_;
  Ref cache = index_dict ? entry(index_dict.get(), n_cache) : Ref();
  index_cache_ = cache && PyDict_CheckExact(cache.get()) ? cache : Ref();
  return index_cache_;
}

void InternalsRecord::set_index_length(size_t rows) {
  // The index, held by nothing but the frame, takes the new length as a new one would have it:
  // its range, and its cache of what was worked out from the range let go (index_growable made
  // sure it is a plain dict).
  // Ranges are immutable: the one of the last length asked serves every index grown to it (a
  // portfolio's stocks are all grown to the calendar's length on a day), kept for the process.
  static ByLength ranges;
  PyObject* range = ranges.get(rows, [](size_t length) {
    Ref stop = check(PyLong_FromSize_t(length));
    return check(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyRange_Type), stop.get()));
  });
  set_plain_attr(index_.get(), n_range, range);
  if (PyDict_GET_SIZE(index_cache_.get())) PyDict_Clear(index_cache_.get());
}

bool InternalsRecord::replace_block(size_t i, const Ref& block) {
  const Py_ssize_t n = PyTuple_GET_SIZE(blocks_.get());
  Ref blocks = check(PyTuple_New(n));
  for (Py_ssize_t k = 0; k < n; ++k) {
    PyObject* b = static_cast<size_t>(k) == i ? block.get() : PyTuple_GET_ITEM(blocks_.get(), k);
    Py_INCREF(b);
    PyTuple_SET_ITEM(blocks.get(), k, b);
  }
  check_int(PyObject_SetAttr(mgr_.get(), n_blocks.get(), blocks.get()));
  Ref kept = mgr_blocks_.get(mgr_.get());
  // A manager that did not take them stays as it was.
  if (kept.get() != blocks.get()) return false;
  blocks_ = kept;
  block_values_readers_[i] = Reader(block.get(), n_values);
  Ref values = block_values_readers_[i].get(block.get());
  if (!values) return false;
  Ref all = check(PyTuple_New(n));
  for (Py_ssize_t k = 0; k < n; ++k) {
    PyObject* v = static_cast<size_t>(k) == i ? values.get() : PyTuple_GET_ITEM(block_values_.get(), k);
    Py_INCREF(v);
    PyTuple_SET_ITEM(all.get(), k, v);
  }
  block_values_ = all;
  record_inner();
  same_objects_ = false;
  if (sealed_) {
    Ref twin = twin_of(i);
    if (!twin) {
      twins_.clear();
      sealed_ = false;
    } else {
      twins_[i] = twin;
    }
  }
  // Frozen, where the record freezes, by the take_values that follows (record.hpp).
  return true;
}

void InternalsRecord::take_values(const Ref* values, size_t count, size_t rows, bool freezing,
                                  const Settled& settled) {
  const Py_ssize_t n = PyTuple_GET_SIZE(blocks_.get());
  if (static_cast<Py_ssize_t>(count) != n) raise_utf8(PyExc_SystemError, "values for another number of blocks");
  Ref all = check(PyTuple_New(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* v = values[static_cast<size_t>(i)].get();
    // Through the blocks' descriptor, as their reader reads it (the twins are of the same type).
    const Reader& block_values = block_values_readers_[static_cast<size_t>(i)];
    block_values.set(PyTuple_GET_ITEM(blocks_.get(), i), v);
    // The twins go on over the same values as their blocks.
    if (sealed_) block_values.set(twins_[static_cast<size_t>(i)].get(), v);
    Py_INCREF(v);
    PyTuple_SET_ITEM(all.get(), i, v);
  }
  block_values_ = all;
  record_inner();
  same_objects_ = false;
  if (index_cache()) set_index_length(rows);
  // The caller found the record sealed as it made the values: not asked of pandas again.
  if (frozen_ && freezing && sealed_) freeze_sealed_except(settled);
  grown_ = true;  // counted again by the caller, once it holds the grown frame as it keeps it
}

bool InternalsRecord::block_arrays(PyObject* (&arrays)[4]) {
  if (PyTuple_GET_SIZE(blocks_.get()) != 4) return false;
  for (Py_ssize_t i = 0; i < 4; ++i) {
    PyObject* values = PyTuple_GET_ITEM(block_values_.get(), i);
    Ref now = block_values_readers_[static_cast<size_t>(i)].get(PyTuple_GET_ITEM(blocks_.get(), i));
    if (now.get() != values) return false;
    arrays[i] = Py_IS_TYPE(values, ndarray_type()) ? values : nullptr;
  }
  for (size_t k = 0; k < inner_.size(); ++k) {
    const Py_ssize_t i = inner_block_[k];
    PyObject* values = PyTuple_GET_ITEM(block_values_.get(), i);
    // As `_from_backing_data` or `_simple_new` would make it over the same ndarray: nothing in
    // its own dictionary (a cache of what was worked out from its values, say), the same dtype.
    Ref d = instance_dict(values);
    if (!d || PyDict_GET_SIZE(d.get())) return false;
    if (!inner_dtype_[k] || backed_dtype(values).get() != inner_dtype_[k].get() ||
        backing_array(values).get() != inner_[k].get())
      return false;
    arrays[i] = inner_[k].get();
  }
  for (PyObject* a : arrays)
    if (!a) return false;
  return true;
}

void InternalsRecord::took_length(size_t rows) {
  if (index_cache()) set_index_length(rows);
  grown_ = true;  // counted again by the caller, as after take_values; the objects are the same
}

// pandas' global option dictionary, looked up once and kept for the process.
PyObject* global_config() {
  static PyObject* config = attr(import_module("pandas._config.config"), n_global_config).release();
  return config;
}

}  // namespace

std::unique_ptr<FrameRecord> record_through_internals(const Ref& frame) {
  auto r = std::make_unique<InternalsRecord>();
  if (!r->record(frame)) return nullptr;
  return r;
}

namespace {

// The key of `dict` equal to `name`, kept in `key` for the process: pandas' option keys are texts
// it split from the option names, which a lookup by our own text compares character by
// character, and by theirs finds at once (the frame checks ask for the option every day, for
// every stock). Where the dict has no such key, our own text from then on.
PyObject* option_key(PyObject* dict, const Name& name, PyObject*& key) {
  if (key) return key;
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(dict, &pos, &k, &v)) {
    if (!PyUnicode_CheckExact(k) || PyUnicode_Compare(k, name.get()) != 0) continue;
    Py_INCREF(k);
    key = k;  // kept for the process
    return key;
  }
  key = name.get();  // as lasting as the key found would be
  return key;
}

// The entry of `dict` under `key` (a str), borrowed; null where there is none.
PyObject* option_entry(PyObject* dict, PyObject* key) {
  PyObject* v = PyDict_GetItemWithError(dict, key);
  if (!v && PyErr_Occurred()) clear_expected(PyExc_Exception);
  return v;
}

}  // namespace

long major_version(const Ref& pd) {
  Ref version = attr(pd, n_version);
  return PyUnicode_Check(version.get()) ? std::strtol(utf8(version), nullptr, 10) : 0;
}

bool copy_on_write_on() {
  // Asked for every stock several times a day: pandas 3 is told once, kept under the GIL (no C++
  // guard held across the call into Python).
  static int always = -1;
  if (always < 0) always = major_version(import_module("pandas")) >= 3 ? 1 : 0;
  if (always == 1) return true;
  static PyObject* mode_key = nullptr;
  static PyObject* copy_on_write_key = nullptr;
  PyObject* config = global_config();
  if (!PyDict_Check(config)) return false;
  Ref mode = Ref::borrow(option_entry(config, option_key(config, n_mode, mode_key)));
  if (!mode || !PyDict_Check(mode.get())) return false;
  return option_entry(mode.get(), option_key(mode.get(), n_copy_on_write, copy_on_write_key)) == Py_True;
}

PyObject* internals_column_values(PyObject* frame, Py_ssize_t pos) {
  Ref index = check(PyLong_FromSsize_t(pos));
  return PyObject_CallMethodOneArg(frame, n_get_column_array.get(), index.get());
}

}  // namespace tarnic::backtest
