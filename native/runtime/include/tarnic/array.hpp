// Column arrays through the buffer protocol: numpy arrays are made and converted by calling
// numpy and pandas through the interpreter, so the build does not depend on numpy's C ABI.
#pragma once
#include "tarnic/call.hpp"

#include <cstdint>
#include <type_traits>

namespace tarnic {

namespace detail {
// Acquires a C-contiguous 1-D buffer of `itemsize`-byte elements whose format is one of
// `formats`; throws TypeError otherwise.
void acquire_buffer(PyObject* array, Py_buffer* view, int flags, Py_ssize_t itemsize,
                    const char* formats);
// The buffer format characters and the numpy dtype of an element type.
template <class T>
struct Element {
  static_assert(sizeof(T) == 0, "unsupported element type");
};
template <> struct Element<double> { static constexpr const char* formats = "d", *dtype = "float64"; };
template <> struct Element<int64_t> { static constexpr const char* formats = "lq", *dtype = "int64"; };
template <> struct Element<uint64_t> { static constexpr const char* formats = "LQ", *dtype = "uint64"; };
template <> struct Element<bool> { static constexpr const char* formats = "?", *dtype = "bool"; };
template <> struct Element<int8_t> { static constexpr const char* formats = "b", *dtype = "int8"; };
template <> struct Element<PyObject*> { static constexpr const char* formats = "O", *dtype = "object"; };
}  // namespace detail

// The values pandas holds as column `pos` of a frame (an array, not a Series): through the reader
// a layer above installed, where it answers, else as the frame's public positional lookup gives
// them (df.iloc[:, pos].array). Null with the error pending where that fails (a position out of
// range, an object that is no frame).
Ref pandas_column_values(Borrowed df, Py_ssize_t pos);
// A quicker way to a column's values that a layer above knows for the pandas at hand (its
// internals, tried there): a new reference, or null with the error pending. An AttributeError
// sends the read to the public lookup (a frame of another kind).
using ColumnReader = PyObject* (*)(PyObject* df, Py_ssize_t pos);
void set_column_reader(ColumnReader reader);

// Column labels as pandas 2 makes them, whatever pandas runs: an Index of the object dtype.
// pandas 3 (and pandas 2.3 with future.infer_string) infers its str dtype for labels that are
// texts instead.
// pandas.Index(names, dtype=object): the labels of a frame that is being made.
Ref object_labels_index(Borrowed names);
// Whether `frame` is a DataFrame whose labels are of pandas' str dtype (the one whose missing
// value is NaN; pandas' "string" dtype is another).
bool str_labels(Borrowed frame);
// Relabels `frame` (changed in place) with the same labels in an object Index where str_labels
// holds, or, with `any_text_dtype`, where they are of any of pandas' string dtypes; any other
// labels stay as they are, and so does any object that is no DataFrame.
void labels_as_objects(Borrowed frame, bool any_text_dtype = false);

// The values of column `pos` of a frame as a numpy array, as pandas holds them (no copy where
// pandas can give a view; an extension array as numpy.asarray gives it).
Ref frame_column(Borrowed df, Py_ssize_t pos);
// The same for the column `name`; a missing column raises pandas' KeyError.
Ref frame_column(Borrowed df, const char* name);

// `values` (a Series, a numpy or an extension array) as a C-contiguous numpy array of `dtype`
// ("int64", "float64", "bool", "object", ...) holding exactly `rows` values, else ValueError
// naming the column `label`. datetime64 values asked for as "int64" come as nanoseconds, whatever
// their unit, converted exactly: a date that nanoseconds cannot hold (beyond 1677..2262) is a
// ValueError. No copy where the values already are such an array.
Ref column_array(Borrowed values, const char* dtype, Py_ssize_t rows, const char* label);

// ValueError naming the column `label` unless `values` holds exactly `rows` values.
void check_rows(Borrowed values, Py_ssize_t rows, const char* label);

// The one-character dtype kind of `values` (values.dtype.kind), type-checked.
char dtype_kind(Borrowed values);
// values.tolist(), which must be a list.
Ref tolist(Borrowed values);
// numpy.empty(n, dtype)
Ref new_array(Py_ssize_t n, const char* dtype);

template <class T, bool Writable>
class BasicArrayView {
  Ref owner_;
  Py_buffer view_{};
  bool held_ = false;

 public:
  BasicArrayView() = default;
  explicit BasicArrayView(Ref array) : owner_(std::move(array)) {
    detail::acquire_buffer(owner_.get(), &view_,
                           Writable ? (PyBUF_WRITABLE | PyBUF_FORMAT | PyBUF_C_CONTIGUOUS)
                                    : (PyBUF_FORMAT | PyBUF_C_CONTIGUOUS),
                           sizeof(T), detail::Element<T>::formats);
    held_ = true;
  }
  BasicArrayView(const BasicArrayView&) = delete;
  BasicArrayView& operator=(const BasicArrayView&) = delete;
  BasicArrayView(BasicArrayView&& o) noexcept : owner_(std::move(o.owner_)), view_(o.view_), held_(o.held_) {
    o.held_ = false;
  }
  ~BasicArrayView() {
    if (held_ && thread_may_touch_objects()) PyBuffer_Release(&view_);
  }
  Py_ssize_t size() const { return held_ ? view_.len / static_cast<Py_ssize_t>(sizeof(T)) : 0; }
  using Ptr = std::conditional_t<Writable, T*, const T*>;
  Ptr data() const { return static_cast<Ptr>(view_.buf); }
  auto& operator[](Py_ssize_t i) const { return data()[i]; }
  const Ref& array() const { return owner_; }
};

template <class T>
using ArrayView = BasicArrayView<T, false>;
template <class T>
using MutableArrayView = BasicArrayView<T, true>;

// A column as a read-only typed view of exactly `rows` values (see column_array). An object view
// borrows its items from the array the view keeps alive.
template <class T>
ArrayView<T> read_column(Borrowed values, Py_ssize_t rows, const char* label) {
  return ArrayView<T>(column_array(values, detail::Element<T>::dtype, rows, label));
}

}  // namespace tarnic
