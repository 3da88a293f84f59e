// Frames through pandas' internal constructors: the blocks made by their classes, a block manager
// over them and the frame from the manager, without copies or re-validation of values made here,
// the way pandas' own readers build frames. These entry points are internal: a pandas without
// them, or on which the trial (probe.cpp) finds them building other frames, gets the public
// constructor (public_builder.cpp).
#include "backtest/frames/builder.hpp"
#include "backtest/frames/pandas.hpp"

#include <utility>

namespace tarnic::backtest {

namespace {

const Name n_dtype("dtype"), n_ndim("ndim"), n_verify_integrity("verify_integrity"), n_axes("axes"),
    n_DataFrame("DataFrame"), n_RangeIndex("RangeIndex"), n_StringDtype("StringDtype"), n_simple_new("_simple_new"),
    n_new_block("new_block"), n_BlockManager("BlockManager"), n_BlockPlacement("BlockPlacement"),
    n_from_mgr("_from_mgr"), n_DatetimeArray("DatetimeArray"), n_StringArray("StringArray"), n_reshape("reshape"),
    n_NumpyBlock("NumpyBlock"), n_DatetimeLikeBlock("DatetimeLikeBlock"), n_ExtensionBlock("ExtensionBlock"),
    n_ndarray("ndarray"), n_NDArrayBacked("NDArrayBacked"), n_from_backing_data("_from_backing_data");

class InternalsBuilder final : public FrameBuilder {
 public:
  // False where `pd` lacks an entry point.
  bool look_up(const Ref& pd, const Ref& np);

  bool internals() const override { return true; }

  Ref frame(const Ref& columns, Py_ssize_t nrows, std::vector<Block>& blocks) override {
    Ref block_tuple = check(PyTuple_New(static_cast<Py_ssize_t>(blocks.size())));
    for (size_t i = 0; i < blocks.size(); ++i)
      PyTuple_SET_ITEM(block_tuple.get(), static_cast<Py_ssize_t>(i), block(blocks[i]).release());
    Ref axes = list({columns, range_index(nrows)});
    Ref mgr = call(block_manager_, {block_tuple, axes}, {{n_verify_integrity, Py_False}});
    return call(from_mgr_, {mgr, attr(mgr, n_axes)});
  }

  // Frames of the internals are built on the rows themselves.
  Ref base(const Ref&, Py_ssize_t, std::vector<Block>&) override {
    raise_utf8(PyExc_SystemError, "a frame over the capacity with the internals");
  }
  Ref first_rows(const Ref&, Py_ssize_t) override {
    raise_utf8(PyExc_SystemError, "a frame of first rows with the internals");
  }

  Block dates_block(const Ref& m8, int position) override {
    return {datetime_array(m8), positions_list({position}), false};
  }

  Block column_block(const Ref& values, int position, bool datetime) override {
    // A 2-D block of one row; datetimes as a DatetimeArray over it.
    Ref row = method(values, n_reshape, {integer(1), integer(-1)});
    if (datetime) row = call(datetime_array_new_, {row}, {{n_dtype, m8_dtype_}});
    return {row, positions_list({position}), false};
  }

  Ref string_array(Pandas& pd, const Ref& objects, bool all_str) override {
    if (all_str && pd.python_strings()) return call(string_array_new_, {objects, string_dtype_});
    return public_string_array(pd.pd(), objects, all_str);
  }

  Ref block(const Block& b) override {
    const Ref& where = placement(b.placement);
    Ref two = integer(2);
    // The class new_block would choose for these arrays, called directly; anything else through it.
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(b.values.get()));
    PyObject* klass = type == ndarray_type_.get()          ? numpy_block_.get()
                      : type == datetime_array_type_.get() ? datetime_block_.get()
                      : type == string_array_type_.get()   ? extension_block_.get()
                                                           : nullptr;
    return klass ? call(Ref::borrow(klass), {b.values, where, two})
                 : call(make_block_, {b.values, where}, {{n_ndim, two}});
  }

  Ref datetime_like(const Ref& like, const Ref& m8) override {
    if (backed_from_ && Py_TYPE(like.get()) == reinterpret_cast<PyTypeObject*>(datetime_array_type_.get()))
      return call(backed_from_, {like, m8});
    return method(like, n_from_backing_data, {m8});
  }

 private:
  // A DatetimeArray over a datetime64[ns] array.
  Ref datetime_array(const Ref& m8) { return call(datetime_array_new_, {m8}, {{n_dtype, m8_dtype_}}); }

  Ref range_index(Py_ssize_t n) {
    Ref size = check(PyLong_FromSsize_t(n));
    Ref range = check(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyRange_Type), size.get()));
    return call(range_index_new_, {range});
  }

  // Block placements are immutable: one object per column list serves every frame of the call.
  const Ref& placement(const Ref& positions) {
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

  Ref numpy_block_, datetime_block_, extension_block_, ndarray_type_, datetime_array_type_, string_array_type_;
  Ref make_block_, block_manager_, block_placement_, from_mgr_, datetime_array_new_, string_array_new_,
      string_dtype_, m8_dtype_, range_index_new_, backed_from_;
  std::vector<std::pair<std::vector<long>, Ref>> placements_;
};

bool InternalsBuilder::look_up(const Ref& pd, const Ref& np) {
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
    ndarray_type_ = attr(np, n_ndarray);
    datetime_array_type_ = attr(arrays, n_DatetimeArray);
    string_array_type_ = attr(strings, n_StringArray);
    block_manager_ = attr(managers, n_BlockManager);
    block_placement_ = attr(libinternals, n_BlockPlacement);
    from_mgr_ = attr(attr(pd, n_DataFrame), n_from_mgr);
    datetime_array_new_ = attr(attr(arrays, n_DatetimeArray), n_simple_new);
    string_array_new_ = attr(attr(strings, n_StringArray), n_simple_new);
    string_dtype_ = call(attr(pd, n_StringDtype), {str("python")});
    m8_dtype_ = call(attr(np, n_dtype), {str("M8[ns]")});
    range_index_new_ = attr(attr(pd, n_RangeIndex), n_simple_new);
    // DatetimeArray takes its new arrays through the backing base's own method; with a pandas
    // that overrides it the method is looked up on each array instead.
    Ref backed_from = attr(attr(import_module("pandas._libs.arrays"), n_NDArrayBacked), n_from_backing_data);
    if (attr(datetime_array_type_, n_from_backing_data).get() == backed_from.get()) backed_from_ = backed_from;
    return true;
  } catch (const ErrorAlreadySet&) {
    clear_expected({PyExc_ImportError, PyExc_AttributeError});
    return false;
  }
}

}  // namespace

std::shared_ptr<FrameBuilder> internals_builder(const Ref& pd, const Ref& np) {
  auto builder = std::make_shared<InternalsBuilder>();
  if (!builder->look_up(pd, np)) return nullptr;
  return builder;
}

}  // namespace tarnic::backtest
