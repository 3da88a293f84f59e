/*
 * Builds pandas DataFrames from per-column arrays by one of two routes, chosen once per Pandas
 * object. has_internals checks whether the imported pandas is a 2.2.x release whose internal
 * block, manager and array constructors can be fetched, and caches the answer. When it can,
 * columns become 2-D one-row blocks with cached BlockPlacements, gathered into a BlockManager
 * without integrity checks and wrapped by DataFrame._from_mgr. Otherwise, or with
 * TARNIC_FRAME_BUILDER=public, blocks are split back into 1-D columns and handed as a dict to the
 * public DataFrame constructor. String arrays, datetime arrays and the row index follow the same
 * choice.
 */
#include "backtest/pandas.hpp"

#include "backtest/schema.hpp"
#include "tarnic/array.hpp"

#include <cstdlib>
#include <cstring>

namespace tarnic::backtest {

namespace {

// Attribute and keyword names used on pandas, numpy and their internal modules, built once at
// namespace scope and shared by every call.
const Name n_columns("columns"), n_copy("copy"), n_dtype("dtype"), n_ndim("ndim"),
    n_verify_integrity("verify_integrity"), n_axes("axes"), n_DataFrame("DataFrame"), n_Index("Index"),
    n_RangeIndex("RangeIndex"), n_array("array"), n_get_option("get_option"), n_StringDtype("StringDtype"),
    n_simple_new("_simple_new"), n_new_block("new_block"), n_BlockManager("BlockManager"),
    n_BlockPlacement("BlockPlacement"), n_from_mgr("_from_mgr"), n_DatetimeArray("DatetimeArray"),
    n_StringArray("StringArray"), n_version("__version__"), n_reshape("reshape"), n_NumpyBlock("NumpyBlock"),
    n_DatetimeLikeBlock("DatetimeLikeBlock"), n_ExtensionBlock("ExtensionBlock"), n_ndarray("ndarray"),
    n_NDArrayBacked("NDArrayBacked"), n_from_backing_data("_from_backing_data");

// The pandas versions whose internal constructors the fast builder calls.
constexpr const char* kInternalsSeries = "2.2.";

// TARNIC_FRAME_BUILDER=public forces the public constructor (read once per process).
bool public_builder_forced() {
  // The lambda runs on the first call only, so later changes to the variable in the same process
  // are not seen; any value other than exactly "public" leaves the fast builder allowed.
  static const bool forced = [] {
    const char* v = std::getenv("TARNIC_FRAME_BUILDER");
    return v && std::strcmp(v, "public") == 0;
  }();
  return forced;
}

// N is the schema's column count; the names go into a Python list in schema order, which
// pandas.Index turns into the column index.
template <size_t N>
Ref column_index(PyObject* pd, const Column (&schema)[N]) {
  Ref names = check(PyList_New(0));
  for (const Column& c : schema) check_int(PyList_Append(names.get(), str(c.name).get()));
  return call(attr(pd, n_Index), {names});
}

}  // namespace

// numpy is imported at construction; the internal pandas entry points are fetched later, on the
// first has_internals call.
Pandas::Pandas(H pd) : pd_(Ref::borrow(pd.p)) { np_ = import_module("numpy"); }

// Built on first use and then reused, so every result frame is given the same Index object for its
// columns.
const Ref& Pandas::result_columns() {
  if (!result_columns_) result_columns_ = column_index(pd_.get(), kResultSchema);
  return result_columns_;
}

const Ref& Pandas::position_columns() {
  if (!position_columns_) position_columns_ = column_index(pd_.get(), kPositionSchema);
  return position_columns_;
}

// internals_ is a tri-state cache: negative means not yet probed, 0 means the public constructor,
// 1 means internals. It is set to 0 before probing, so an early return or a caught failure fixes
// the public route for this object's life.
bool Pandas::has_internals() {
  if (internals_ >= 0) return internals_ == 1;
  internals_ = 0;
  // Frames are assembled from their blocks without copies or re-validation, the way pandas'
  // own readers do. These entry points are internal: they are used with the pandas series whose
  // shape is known and tested, and any other pandas gets the public constructor.
  if (public_builder_forced()) return false;
  Ref version = attr(pd_, n_version);
  // With direction -1, PyUnicode_Tailmatch tests a prefix, so "2.2.3" matches while "2.20.0" and
  // "2.3.0" do not; a __version__ that is not a str also falls back.
  if (!PyUnicode_Check(version.get()) ||
      check_int(PyUnicode_Tailmatch(version.get(), str(kInternalsSeries).get(), 0, PY_SSIZE_T_MAX, -1)) != 1)
    return false;
  // A failed import or a missing attribute means an unsuitable pandas. Members assigned before the
  // failure stay set, but nothing uses them because internals_ stays 0.
  try {
    Ref blocks = import_module("pandas.core.internals.blocks");
    Ref managers = import_module("pandas.core.internals.managers");
    Ref libinternals = import_module("pandas._libs.internals");
    Ref arrays = import_module("pandas.core.arrays");
    Ref strings = import_module("pandas.core.arrays.string_");
    make_block_ = attr(blocks, n_new_block);
    numpy_block_ = attr(blocks, n_NumpyBlock);
    datetime_block_ = attr(blocks, n_DatetimeLikeBlock);
    extension_block_ = attr(blocks, n_ExtensionBlock);
    ndarray_type_ = attr(np_, n_ndarray);
    datetime_array_type_ = attr(arrays, n_DatetimeArray);
    string_array_type_ = attr(strings, n_StringArray);
    block_manager_ = attr(managers, n_BlockManager);
    block_placement_ = attr(libinternals, n_BlockPlacement);
    from_mgr_ = attr(attr(pd_, n_DataFrame), n_from_mgr);
    datetime_array_new_ = attr(attr(arrays, n_DatetimeArray), n_simple_new);
    string_array_new_ = attr(attr(strings, n_StringArray), n_simple_new);
    // The python-storage StringDtype passed to StringArray._simple_new, and the nanosecond
    // datetime64 dtype passed to DatetimeArray._simple_new.
    string_dtype_ = call(attr(pd_, n_StringDtype), {str("python")});
    m8_dtype_ = call(attr(np_, n_dtype), {str("M8[ns]")});
    range_index_new_ = attr(attr(pd_, n_RangeIndex), n_simple_new);
    // DatetimeArray takes its new arrays through the backing base's own method; with a pandas
    // that overrides it the method is looked up on each array instead.
    Ref backed_from = attr(attr(import_module("pandas._libs.arrays"), n_NDArrayBacked), n_from_backing_data);
    // The base method is cached only when DatetimeArray inherits it unchanged; otherwise
    // backed_from_ stays empty and datetime_like looks the method up on each array.
    if (attr(datetime_array_type_, n_from_backing_data).get() == backed_from.get()) backed_from_ = backed_from;
    internals_ = 1;
  } catch (const ErrorAlreadySet&) {
    // Any other exception propagates with internals_ left at 0.
    if (!PyErr_ExceptionMatches(PyExc_ImportError) && !PyErr_ExceptionMatches(PyExc_AttributeError)) throw;
    PyErr_Clear();
  }
  return internals_ == 1;
}

bool Pandas::python_strings() {
  // Asked once per object, so later changes to mode.string_storage are not seen; the answer is 1
  // only when the option is the str "python".
  if (python_strings_ < 0) {
    Ref storage = call(attr(pd_, n_get_option), {str("mode.string_storage")});
    python_strings_ = PyUnicode_Check(storage.get()) && PyUnicode_CompareWithASCIIString(storage.get(), "python") == 0;
  }
  return python_strings_ == 1;
}

Ref Pandas::string_array(const Ref& objects, bool all_str) {
  // The fast route needs all three: every object a str (the caller's all_str), the internals, and
  // python string storage; otherwise pd.array with dtype "string" validates and converts.
  if (all_str && has_internals() && python_strings()) return call(string_array_new_, {objects, string_dtype_});
  return call(attr(pd_, n_array), {objects}, {{n_dtype, str("string")}});
}

Ref Pandas::datetime_array(const Ref& m8) {
  // There is no public fallback here: without internals this raises SystemError.
  if (!has_internals()) raise_utf8(PyExc_SystemError, "DatetimeArray without pandas internals");
  return call(datetime_array_new_, {m8}, {{n_dtype, m8_dtype_}});
}

Ref Pandas::datetime_like(const Ref& like, const Ref& m8) {
  // The cached base method is called directly only when `like` is exactly a DatetimeArray, not a
  // subclass; any other array gets its own from_backing_data.
  if (backed_from_ && Py_TYPE(like.get()) == reinterpret_cast<PyTypeObject*>(datetime_array_type_.get()))
    return call(backed_from_, {like, m8});
  return method(like, n_from_backing_data, {m8});
}

Pandas::Block Pandas::column_block(const Ref& values, int position, bool datetime) {
  // Without internals the block keeps its 1-D values and is flagged one_d, so frame_from_blocks
  // uses them whole. With internals, reshape(1, -1) turns n values into one row, e.g. 5 closes
  // into shape (1, 5).
  if (!has_internals()) return {values, positions_list({position}), true};
  // A 2-D block of one row; datetimes as a DatetimeArray over it.
  Ref row = method(values, n_reshape, {integer(1), integer(-1)});
  if (datetime) row = call(datetime_array_new_, {row}, {{n_dtype, m8_dtype_}});
  return {row, positions_list({position}), false};
}

Ref Pandas::range_index(Py_ssize_t n) {
  Ref size = check(PyLong_FromSsize_t(n));
  // Both routes give a RangeIndex of 0..n-1; the internal one builds range(n) and passes it to
  // _simple_new.
  if (!has_internals()) return call(attr(pd_, n_RangeIndex), {size});
  Ref range = check(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyRange_Type), size.get()));
  return call(range_index_new_, {range});
}

// Block placements are immutable: one object per column list serves every frame of the call.
const Ref& Pandas::placement(const Ref& positions) {
  // The positions become a key, so a list equal to one seen before returns the same
  // BlockPlacement. A value of -1 counts as a position unless an error is pending.
  std::vector<long> key;
  for (Py_ssize_t k = 0; k < PyList_GET_SIZE(positions.get()); ++k) {
    long position = PyLong_AsLong(PyList_GET_ITEM(positions.get(), k));
    if (position == -1) check_no_error();
    key.push_back(position);
  }
  for (auto& entry : placements_)
    if (entry.first == key) return entry.second;
  placements_.emplace_back(key, call(block_placement_, {positions}));
  return placements_.back().second;
}

Ref Pandas::block(const Block& b) {
  if (!has_internals()) raise_utf8(PyExc_SystemError, "a block without pandas internals");
  const Ref& where = placement(b.placement);
  Ref two = integer(2);
  // The class new_block would choose for these arrays, called directly; anything else through it.
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(b.values.get()));
  // Exact type matches only: an ndarray gets NumpyBlock, a DatetimeArray DatetimeLikeBlock and a
  // StringArray ExtensionBlock, each called with (values, placement, 2). Subclasses and other
  // arrays go through new_block, with ndim passed by keyword.
  PyObject* klass = type == ndarray_type_.get()          ? numpy_block_.get()
                    : type == datetime_array_type_.get() ? datetime_block_.get()
                    : type == string_array_type_.get()   ? extension_block_.get()
                                                         : nullptr;
  return klass ? call(Ref::borrow(klass), {b.values, where, two}) : call(make_block_, {b.values, where}, {{n_ndim, two}});
}

Ref Pandas::frame_from_blocks(const Ref& columns, Py_ssize_t nrows, std::vector<Block>& blocks, Ref* mgr_out) {
  if (has_internals()) {
    // PyTuple_SET_ITEM takes over each new block reference released into it.
    Ref block_tuple = check(PyTuple_New(static_cast<Py_ssize_t>(blocks.size())));
    for (size_t i = 0; i < blocks.size(); ++i)
      PyTuple_SET_ITEM(block_tuple.get(), static_cast<Py_ssize_t>(i), block(blocks[i]).release());
    Ref axes = list({columns, range_index(nrows)});
    // With verify_integrity off, the blocks' positions must cover each column once and each block
    // must hold nrows values; the manager does not check this.
    Ref mgr = call(block_manager_, {block_tuple, axes}, {{n_verify_integrity, Py_False}});
    Ref frame = call(from_mgr_, {mgr, attr(mgr, n_axes)});
    // When mgr_out is given, it receives the manager.
    if (mgr_out) *mgr_out = mgr;
    return frame;
  }
  // Public constructor: one 1-D array per column, in column order.
  Ref data = dict();
  Ref names = tolist(columns);
  std::vector<Ref> per_column(static_cast<size_t>(PyList_GET_SIZE(names.get())));
  // A block's placement maps its values to column positions. A one_d block's values go to each of
  // its positions as they are; a 2-D block gives its k-th row to its k-th position. A later block
  // at the same position replaces an earlier one.
  for (Block& b : blocks) {
    Ref positions = b.placement;
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(positions.get()); ++k) {
      Py_ssize_t pos = PyLong_AsSsize_t(PyList_GET_ITEM(positions.get(), k));
      if (pos == -1) check_no_error();
      if (pos < 0 || static_cast<size_t>(pos) >= per_column.size())
        raise_utf8(PyExc_SystemError, "column position out of range");
      per_column[static_cast<size_t>(pos)] = b.one_d ? b.values : check(PySequence_GetItem(b.values.get(), k));
    }
  }
  // Every column must have received values. The dict is filled in column order, and
  // columns=columns with copy=False keep the given Index and ask pandas not to copy.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
    const Ref& values = per_column[static_cast<size_t>(i)];
    if (!values) raise_utf8(PyExc_SystemError, "column without values");
    set_item(data, PyList_GET_ITEM(names.get(), i), values);
  }
  return call(attr(pd_, n_DataFrame), {data}, {{n_columns, columns}, {n_copy, Py_False}});
}

// A new Python list of the ints in the given order, used as a block's placement.
Ref positions_list(std::initializer_list<int> positions) {
  Ref list = check(PyList_New(0));
  for (int p : positions) check_int(PyList_Append(list.get(), integer(p).get()));
  return list;
}

}  // namespace tarnic::backtest
