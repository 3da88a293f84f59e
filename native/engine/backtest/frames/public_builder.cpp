// Frames through pandas' public DataFrame constructor, each column the array it is given: slower
// than the internals (every frame is validated anew, and none is grown in place), but on any
// pandas.
#include "backtest/frames/builder.hpp"
#include "backtest/frames/pandas.hpp"
#include "tarnic/array.hpp"

namespace tarnic::backtest {

namespace {

const Name n_copy("copy"), n_dtype("dtype"), n_DataFrame("DataFrame"), n_array("array"),
    n_from_backing_data("_from_backing_data"), n_Series("Series"), n_ndarray("ndarray");

class PublicBuilder final : public FrameBuilder {
 public:
  explicit PublicBuilder(const Ref& pd) : pd_(pd) {}

  bool internals() const override { return false; }

  Ref frame(const Ref& columns, Py_ssize_t, std::vector<Block>& blocks, Ref*, std::vector<Ref>* columns_out) override {
    // One 1-D array per column, in column order.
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
      set_item(data, PyList_GET_ITEM(names.get(), i), as_given(values));
    }
    if (columns_out) *columns_out = std::move(per_column);
    // Not consolidated: each column stays the array it was given (and the dictionary's order is
    // the columns').
    return call(attr(pd_, n_DataFrame), {data}, {{n_copy, Py_False}});
  }

  Block dates_block(const Ref& m8, int position) override { return {m8, positions_list({position}), false}; }

  Block column_block(const Ref& values, int position, bool) override {
    return {values, positions_list({position}), true};
  }

  Ref string_array(Pandas&, const Ref& objects, bool all_str) override {
    return public_string_array(pd_, objects, all_str);
  }

  Ref block(const Block&) override { raise_utf8(PyExc_SystemError, "a block without pandas internals"); }

  Ref datetime_like(const Ref& like, const Ref& m8) override { return method(like, n_from_backing_data, {m8}); }

 private:
  // An object array of texts stays an object column as a Series of that dtype (the constructor
  // would make its texts pandas 3's str dtype, or pandas 2's with future.infer_string).
  Ref as_given(const Ref& values) {
    if (!ndarray_type_) ndarray_type_ = attr(import_module("numpy"), n_ndarray);
    if (Py_TYPE(values.get()) != reinterpret_cast<PyTypeObject*>(ndarray_type_.get()) || dtype_kind(values) != 'O')
      return values;
    Ref object_type = Ref::borrow(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    return call(attr(pd_, n_Series), {values}, {{n_dtype, object_type}, {n_copy, Py_False}});
  }

  Ref pd_, ndarray_type_;
};

}  // namespace

std::shared_ptr<FrameBuilder> public_builder(const Ref& pd) { return std::make_shared<PublicBuilder>(pd); }

Ref public_string_array(const Ref& pd, const Ref& objects, bool all_str) {
  // Plain str codes are taken as they are, without a copy.
  return call(attr(pd, n_array), {objects}, {{n_dtype, string_dtype(pd)}, {n_copy, all_str ? Py_False : Py_True}});
}

}  // namespace tarnic::backtest
