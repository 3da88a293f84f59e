#include "backtest/frames/pandas.hpp"

#include "backtest/accounting/schema.hpp"
#include "tarnic/array.hpp"

#include <cstdlib>
#include <cstring>

namespace tarnic::backtest {

namespace {

const Name n_copy("copy"), n_dtype("dtype"), n_ndim("ndim"),
    n_verify_integrity("verify_integrity"), n_axes("axes"), n_DataFrame("DataFrame"), n_Index("Index"),
    n_RangeIndex("RangeIndex"), n_array("array"), n_storage("storage"), n_StringDtype("StringDtype"),
    n_simple_new("_simple_new"), n_new_block("new_block"), n_BlockManager("BlockManager"),
    n_BlockPlacement("BlockPlacement"), n_from_mgr("_from_mgr"), n_DatetimeArray("DatetimeArray"),
    n_StringArray("StringArray"), n_version("__version__"), n_reshape("reshape"), n_NumpyBlock("NumpyBlock"),
    n_DatetimeLikeBlock("DatetimeLikeBlock"), n_ExtensionBlock("ExtensionBlock"), n_ndarray("ndarray"),
    n_NDArrayBacked("NDArrayBacked"), n_from_backing_data("_from_backing_data");

// TARNIC_FRAME_BUILDER=public forces the public constructor (read once per process).
bool public_builder_forced() {
  static const bool forced = [] {
    const char* v = std::getenv("TARNIC_FRAME_BUILDER");
    return v && std::strcmp(v, "public") == 0;
  }();
  return forced;
}

// Whether pandas' internals build the frames (1 yes, 0 no, -1 not known yet). Every module that
// builds frames links its own copy of this engine: the verdict is kept for the process in the
// interpreter's dictionary for extension modules, so that pandas is tried and the slower path
// reported once.
constexpr const char* kInternalsVerdict = "tarnic.backtest.frame_internals";

int shared_verdict() {
  PyObject* shared = PyInterpreterState_GetDict(PyInterpreterState_Get());
  if (!shared) return -1;
  PyObject* v = PyDict_GetItemString(shared, kInternalsVerdict);
  return v ? (v == Py_True ? 1 : 0) : -1;
}

void record_verdict(bool holds) {
  PyObject* shared = PyInterpreterState_GetDict(PyInterpreterState_Get());
  if (shared) check_int(PyDict_SetItemString(shared, kInternalsVerdict, holds ? Py_True : Py_False));
}

// The backtests still run on a pandas whose internals differ, through the public constructor:
// said once, since every day of a run then costs many times more.
void warn_public_builder(const Ref& pd) {
  Ref message = format_text("pandas %S의 내부 구조를 쓸 수 없어 백테스트가 느리게 실행됨", {attr(pd, n_version)});
  check_int(PyErr_WarnEx(PyExc_RuntimeWarning, utf8(message), 1));
}

template <size_t N>
Ref column_index(PyObject* pd, const Column (&schema)[N]) {
  Ref names = check(PyList_New(0));
  for (const Column& c : schema) check_int(PyList_Append(names.get(), str(c.name).get()));
  return call(attr(pd, n_Index), {names});
}

}  // namespace

Pandas::Pandas(H pd) : pd_(Ref::borrow(pd.p)) { np_ = import_module("numpy"); }

const Ref& Pandas::result_columns() {
  if (!result_columns_) result_columns_ = column_index(pd_.get(), kResultSchema);
  return result_columns_;
}

const Ref& Pandas::position_columns() {
  if (!position_columns_) position_columns_ = column_index(pd_.get(), kPositionSchema);
  return position_columns_;
}

bool Pandas::has_internals() {
  if (internals_ >= 0) return internals_ == 1;
  internals_ = 0;
  if (public_builder_forced()) return false;
  const int verdict = shared_verdict();
  if (verdict == 0) return false;
  const bool found = look_up_internals();
  if (verdict == 1) {
    internals_ = found ? 1 : 0;
    return found;
  }
  // First use in the process: the frames are built through the internals as a trial (the builders
  // ask this function again meanwhile), and kept to only when they come out as expected.
  // Its text columns are python-backed strings, whatever the storage option says now.
  bool holds = false;
  if (found) {
    internals_ = 1;
    python_strings_ = 1;
    try {
      holds = internals_hold(*this);
    } catch (const ErrorAlreadySet&) {
      internals_ = 0;
      python_strings_ = -1;
      if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
      PyErr_Clear();
    }
  }
  internals_ = holds ? 1 : 0;
  python_strings_ = -1;
  record_verdict(holds);
  if (!holds) warn_public_builder(pd_);
  return holds;
}

bool Pandas::look_up_internals() {
  // Frames are assembled from their blocks without copies or re-validation, the way pandas'
  // own readers do. These entry points are internal: a pandas without them gets the public
  // constructor.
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
    string_dtype_ = call(attr(pd_, n_StringDtype), {str("python")});
    m8_dtype_ = call(attr(np_, n_dtype), {str("M8[ns]")});
    range_index_new_ = attr(attr(pd_, n_RangeIndex), n_simple_new);
    // DatetimeArray takes its new arrays through the backing base's own method; with a pandas
    // that overrides it the method is looked up on each array instead.
    Ref backed_from = attr(attr(import_module("pandas._libs.arrays"), n_NDArrayBacked), n_from_backing_data);
    if (attr(datetime_array_type_, n_from_backing_data).get() == backed_from.get()) backed_from_ = backed_from;
    return true;
  } catch (const ErrorAlreadySet&) {
    if (!PyErr_ExceptionMatches(PyExc_ImportError) && !PyErr_ExceptionMatches(PyExc_AttributeError)) throw;
    PyErr_Clear();
    return false;
  }
}

bool Pandas::python_strings() {
  if (python_strings_ < 0) {
    // What the "string" dtype stands for now (the storage option may say "auto").
    Ref storage = attr(call(attr(pd_, n_StringDtype)), n_storage);
    python_strings_ = PyUnicode_Check(storage.get()) && PyUnicode_CompareWithASCIIString(storage.get(), "python") == 0;
  }
  return python_strings_ == 1;
}

Ref Pandas::string_array(const Ref& objects, bool all_str) {
  if (all_str && has_internals() && python_strings()) return call(string_array_new_, {objects, string_dtype_});
  // Plain str codes are taken as they are, without a copy.
  return call(attr(pd_, n_array), {objects}, {{n_dtype, str("string")}, {n_copy, all_str ? Py_False : Py_True}});
}

Ref Pandas::datetime_array(const Ref& m8) {
  if (!has_internals()) raise_utf8(PyExc_SystemError, "DatetimeArray without pandas internals");
  return call(datetime_array_new_, {m8}, {{n_dtype, m8_dtype_}});
}

Ref Pandas::datetime_like(const Ref& like, const Ref& m8) {
  if (backed_from_ && Py_TYPE(like.get()) == reinterpret_cast<PyTypeObject*>(datetime_array_type_.get()))
    return call(backed_from_, {like, m8});
  return method(like, n_from_backing_data, {m8});
}

Pandas::Block Pandas::column_block(const Ref& values, int position, bool datetime) {
  if (!has_internals()) return {values, positions_list({position}), true};
  // A 2-D block of one row; datetimes as a DatetimeArray over it.
  Ref row = method(values, n_reshape, {integer(1), integer(-1)});
  if (datetime) row = call(datetime_array_new_, {row}, {{n_dtype, m8_dtype_}});
  return {row, positions_list({position}), false};
}

Ref Pandas::range_index(Py_ssize_t n) {
  Ref size = check(PyLong_FromSsize_t(n));
  if (!has_internals()) return call(attr(pd_, n_RangeIndex), {size});
  Ref range = check(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyRange_Type), size.get()));
  return call(range_index_new_, {range});
}

// Block placements are immutable: one object per column list serves every frame of the call.
const Ref& Pandas::placement(const Ref& positions) {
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

Pandas::Block Pandas::dates_block(const Ref& m8, int position) {
  return {has_internals() ? datetime_array(m8) : m8, positions_list({position}), false};
}

Ref Pandas::block(const Block& b) {
  if (!has_internals()) raise_utf8(PyExc_SystemError, "a block without pandas internals");
  const Ref& where = placement(b.placement);
  Ref two = integer(2);
  // The class new_block would choose for these arrays, called directly; anything else through it.
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(b.values.get()));
  PyObject* klass = type == ndarray_type_.get()          ? numpy_block_.get()
                    : type == datetime_array_type_.get() ? datetime_block_.get()
                    : type == string_array_type_.get()   ? extension_block_.get()
                                                         : nullptr;
  return klass ? call(Ref::borrow(klass), {b.values, where, two}) : call(make_block_, {b.values, where}, {{n_ndim, two}});
}

Ref Pandas::frame_from_blocks(const Ref& columns, Py_ssize_t nrows, std::vector<Block>& blocks, Ref* mgr_out,
                              std::vector<Ref>* columns_out) {
  if (has_internals()) {
    Ref block_tuple = check(PyTuple_New(static_cast<Py_ssize_t>(blocks.size())));
    for (size_t i = 0; i < blocks.size(); ++i)
      PyTuple_SET_ITEM(block_tuple.get(), static_cast<Py_ssize_t>(i), block(blocks[i]).release());
    Ref axes = list({columns, range_index(nrows)});
    Ref mgr = call(block_manager_, {block_tuple, axes}, {{n_verify_integrity, Py_False}});
    Ref frame = call(from_mgr_, {mgr, attr(mgr, n_axes)});
    if (mgr_out) *mgr_out = mgr;
    return frame;
  }
  // Public constructor: one 1-D array per column, in column order.
  Ref data = dict();
  Ref names = tolist(columns);
  std::vector<Ref> per_column(static_cast<size_t>(PyList_GET_SIZE(names.get())));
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
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
    const Ref& values = per_column[static_cast<size_t>(i)];
    if (!values) raise_utf8(PyExc_SystemError, "column without values");
    set_item(data, PyList_GET_ITEM(names.get(), i), values);
  }
  if (columns_out) *columns_out = std::move(per_column);
  // Not consolidated: each column stays the array it was given (and the dictionary's order is
  // the columns').
  return call(attr(pd_, n_DataFrame), {data}, {{n_copy, Py_False}});
}

Ref positions_list(std::initializer_list<int> positions) {
  Ref list = check(PyList_New(0));
  for (int p : positions) check_int(PyList_Append(list.get(), integer(p).get()));
  return list;
}

}  // namespace tarnic::backtest
