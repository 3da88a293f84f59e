// Frames through pandas' public API alone. A frame of the books stands on a frame over the whole
// capacity of their arrays (the base, made once for the arrays by the public constructor on views
// of them): each frame handed out is the base's first rows, a slice that views the same arrays, so
// that what is written through it lands in the books as through a frame of the internals. Without
// copy-on-write (pandas 2), each frame is made anew by the constructor on views of the rows in
// use. Slower than the internals (no frame is grown in place), but on any pandas.
#include "backtest/frames/builder.hpp"
#include "backtest/frames/pandas.hpp"
#include "tarnic/array.hpp"

namespace tarnic::backtest {

namespace {

const Name n_copy("copy"), n_dtype("dtype"), n_DataFrame("DataFrame"), n_array("array"), n_Series("Series"),
    n_concat("concat"), n_axis("axis"), n_columns("columns"), n_iloc("iloc"), n_T("T"), n_asarray("asarray"),
    n_array_interface("__array_interface__"), n_data("data"), n_shape("shape"), n_strides("strides"),
    n_get_option("get_option");

// Where an array's values lie, as numpy describes them: address, shape and strides.
bool same_memory(const Ref& np, const Ref& a, const Ref& b) {
  Ref fa = attr(method(np, n_asarray, {a}), n_array_interface);
  Ref fb = attr(method(np, n_asarray, {b}), n_array_interface);
  for (const Name* key : {&n_data, &n_shape, &n_strides})
    if (!equals(item(fa, str(key->c_str())), item(fb, str(key->c_str())))) return false;
  return true;
}

class PublicBuilder final : public FrameBuilder {
 public:
  explicit PublicBuilder(const Ref& pd) : pd_(pd), np_(import_module("numpy")), major_(major_version(pd)) {}

  bool internals() const override { return false; }

  Ref frame(const Ref& columns, Py_ssize_t, std::vector<Block>& blocks) override {
    // One 1-D array per column, in column order; not consolidated, each column stays the array it
    // was given (and the dictionary's order is the columns').
    Ref data = dict();
    Ref names = tolist(columns);
    std::vector<Ref> columns_given = columns_of(names, blocks);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i)
      set_item(data, PyList_GET_ITEM(names.get(), i), columns_given[static_cast<size_t>(i)]);
    Ref frame = call(attr(pd_, n_DataFrame), {data}, {{n_copy, Py_False}});
    // The labels given (an object Index), not those the constructor infers from the names.
    check_int(PyObject_SetAttr(frame.get(), n_columns.get(), columns.get()));
    return frame;
  }

  Ref base(const Ref& columns, Py_ssize_t nrows, std::vector<Block>& blocks) override {
    // Without copy-on-write, pandas 2 tells the blocks of a slice from those of a new frame (a
    // write to a frame held by nothing else warns where other blocks reference its own): frames
    // are made anew, each on views of the rows in use.
    if (!copy_on_write()) return Ref();
    Ref names = tolist(columns);
    const std::vector<Ref> given = sources_of(names, blocks);
    // Frames are joined without copies: a block of the books' arrays stays one block, which a
    // slice cuts once.
    if (Ref joined = joined_blocks(columns, names, blocks); joined && stands_on(joined, names, given)) return joined;
    Ref frame = this->frame(columns, nrows, blocks);
    return stands_on(frame, names, given) ? frame : Ref();
  }

  Ref first_rows(const Ref& base, Py_ssize_t rows) override {
    Ref stop = check(PyLong_FromSsize_t(rows));
    Ref cut = check(PySlice_New(nullptr, stop.get(), nullptr));
    Ref frame = item(attr(base, n_iloc), cut);
    // pandas 2 marks a slice as a possible copy of its frame, which it looks at only without
    // copy-on-write, where no base is made.
    return frame;
  }

  Block dates_block(const Ref& m8, int position) override { return {m8, positions_list({position}), false}; }

  Block column_block(const Ref& values, int position, bool) override {
    return {values, positions_list({position}), true};
  }

  Ref string_array(Pandas&, const Ref& objects, bool all_str) override {
    return public_string_array(pd_, objects, all_str);
  }

  Ref block(const Block&) override { raise_utf8(PyExc_SystemError, "a block without pandas internals"); }

  Ref datetime_like(const Ref&, const Ref&) override {
    raise_utf8(PyExc_SystemError, "an array of pandas' own without its internals");
  }

 private:
  // Copy-on-write is on: always from pandas 3, else as the option says.
  bool copy_on_write() {
    if (major_ >= 3) return true;
    return call(attr(pd_, n_get_option), {str("mode.copy_on_write")}).get() == Py_True;
  }

  // A column's values as a frame takes them: an object array of texts stays an object column as a
  // Series of that dtype (the constructor would make its texts pandas 3's str dtype, or pandas 2's
  // with future.infer_string).
  Ref as_given(const Ref& values) {
    if (!PyObject_TypeCheck(values.get(), array_type()) || dtype_kind(values) != 'O') return values;
    return call(attr(pd_, n_Series), {values},
                {{n_dtype, Borrowed(reinterpret_cast<PyObject*>(&PyBaseObject_Type))}, {n_copy, Py_False}});
  }

  PyTypeObject* array_type() {
    if (!ndarray_) ndarray_ = attr(np_, "ndarray");
    return reinterpret_cast<PyTypeObject*>(ndarray_.get());
  }

  // `visit(block, k, pos)` for each column of the blocks: row (or column) `k` of `block` is the
  // column at `pos`, one of `count`.
  template <class Visit>
  static void each_column(std::vector<Block>& blocks, size_t count, const Visit& visit) {
    for (Block& b : blocks) {
      const Ref& positions = b.placement;
      for (Py_ssize_t k = 0; k < PyList_GET_SIZE(positions.get()); ++k) {
        Py_ssize_t pos = PyLong_AsSsize_t(PyList_GET_ITEM(positions.get(), k));
        if (pos == -1) check_no_error();
        if (pos < 0 || static_cast<size_t>(pos) >= count) raise_utf8(PyExc_SystemError, "column position out of range");
        visit(b, k, static_cast<size_t>(pos));
      }
    }
  }

  // The 1-D arrays of the columns, in column order.
  std::vector<Ref> columns_of(const Ref& names, std::vector<Block>& blocks) {
    std::vector<Ref> columns(static_cast<size_t>(PyList_GET_SIZE(names.get())));
    each_column(blocks, columns.size(), [&](const Block& b, Py_ssize_t k, size_t pos) {
      columns[pos] = as_given(b.one_d ? b.values : check(PySequence_GetItem(b.values.get(), k)));
    });
    for (const Ref& values : columns)
      if (!values) raise_utf8(PyExc_SystemError, "column without values");
    return columns;
  }

  // The numpy array each column must view, in column order: a 1-D block's own or the one it
  // wraps, a 2-D block's rows.
  std::vector<Ref> sources_of(const Ref& names, std::vector<Block>& blocks) {
    std::vector<Ref> columns(static_cast<size_t>(PyList_GET_SIZE(names.get())));
    each_column(blocks, columns.size(), [&](const Block& b, Py_ssize_t k, size_t pos) {
      columns[pos] = b.one_d ? (b.source ? b.source : b.values) : check(PySequence_GetItem(b.values.get(), k));
    });
    return columns;
  }

  // The blocks as frames of their own joined side by side, in the columns' order: a frame for
  // each run of columns that are rows one after the other of one 2-D block, over those rows, and
  // one for every other column. pandas then keeps each frame's block as it is.
  Ref joined_blocks(const Ref& columns, const Ref& names, std::vector<Block>& blocks) {
    struct Place {
      const Block* block = nullptr;
      Py_ssize_t row = 0;
    };
    const Py_ssize_t n = PyList_GET_SIZE(names.get());
    std::vector<Place> places(static_cast<size_t>(n));
    each_column(blocks, places.size(), [&](const Block& b, Py_ssize_t k, size_t pos) { places[pos] = {&b, k}; });
    Ref parts = check(PyList_New(0));
    for (Py_ssize_t first = 0; first < n;) {
      const Place at = places[static_cast<size_t>(first)];
      if (!at.block) raise_utf8(PyExc_SystemError, "column without values");
      Py_ssize_t last = first + 1;
      while (!at.block->one_d && last < n && places[static_cast<size_t>(last)].block == at.block &&
             places[static_cast<size_t>(last)].row == at.row + (last - first))
        ++last;
      Ref part;
      if (last - first == 1) {
        Ref data = dict();
        set_item(data, PyList_GET_ITEM(names.get(), first),
                 as_given(at.block->one_d ? at.block->values : check(PySequence_GetItem(at.block->values.get(), at.row))));
        part = call(attr(pd_, n_DataFrame), {data}, {{n_copy, Py_False}});
      } else {
        Ref labels = check(PyList_GetSlice(names.get(), first, last));
        Ref rows = check(PySequence_GetSlice(at.block->values.get(), at.row, at.row + (last - first)));
        part = call(attr(pd_, n_DataFrame), {attr(rows, n_T)}, {{n_columns, labels}, {n_copy, Py_False}});
      }
      check_int(PyList_Append(parts.get(), part.get()));
      first = last;
    }
    // pandas 2 copies what it joins unless told not to (pandas 3 never copies, and warns of the
    // keyword).
    Ref joined = major_ < 3 ? call(attr(pd_, n_concat), {parts}, {{n_axis, integer(1)}, {n_copy, Py_False}})
                            : call(attr(pd_, n_concat), {parts}, {{n_axis, integer(1)}});
    check_int(PyObject_SetAttr(joined.get(), n_columns.get(), columns.get()));
    return joined;
  }

  // Every column of `frame` holds the very values it was given: what is written through the
  // frame, or slices of it, then lands in the books.
  bool stands_on(const Ref& frame, const Ref& names, const std::vector<Ref>& given) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
      Ref column = attr(item(frame, Ref::borrow(PyList_GET_ITEM(names.get(), i))), n_array);
      if (!same_memory(np_, column, given[static_cast<size_t>(i)])) return false;
    }
    return true;
  }

  Ref pd_, np_, ndarray_;
  long major_;
};

}  // namespace

std::shared_ptr<FrameBuilder> public_builder(const Ref& pd) { return std::make_shared<PublicBuilder>(pd); }

Ref public_string_array(const Ref& pd, const Ref& objects, bool all_str) {
  // Plain str codes are taken as they are, without a copy.
  return call(attr(pd, n_array), {objects}, {{n_dtype, string_dtype(pd)}, {n_copy, all_str ? Py_False : Py_True}});
}

}  // namespace tarnic::backtest
