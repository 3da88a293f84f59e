#include "tarnic/array.hpp"

#include <cstring>
#include <string>
#include <utility>

namespace tarnic {

namespace {

const Name n_asarray("asarray"), n_ascontiguousarray("ascontiguousarray"), n_dtype("dtype"), n_kind("kind"),
    n_view("view"), n_tolist("tolist"), n_empty("empty"), n_columns("columns"), n_get_loc("get_loc"),
    n_iloc("iloc"), n_array("array"), n_astype("astype"), n_array_equal("array_equal"), n_Index("Index"),
    n_DataFrame("DataFrame"), n_StringDtype("StringDtype"), n_na_value("na_value"), n_name("name");

// The reader of columns installed from above (set_column_reader), for the process.
ColumnReader column_reader = nullptr;

// df.iloc[:, pos]: the frame's public positional lookup of a column.
Ref positional_column(Borrowed df, Py_ssize_t pos) {
  Ref key = tuple({check(PySlice_New(nullptr, nullptr, nullptr)), check(PyLong_FromSsize_t(pos))});
  return item(attr(df, n_iloc), key);
}

// numpy, imported once and kept for the process (as the interpreter keeps it in sys.modules).
const Ref& numpy() {
  static Ref* module = nullptr;
  if (!module) module = new Ref(import_module("numpy"));
  return *module;
}

// numpy converts datetimes of another unit to nanoseconds without a check: a date beyond their
// range (before 1677 or after 2262) wraps around to another date. Converted back, such a date
// differs from the one given; so does one finer than a nanosecond.
void check_exact_ns(Borrowed values, const Ref& ns, const char* label) {
  const Ref& np = numpy();
  if (equals(attr(values, n_dtype), attr(ns, n_dtype))) return;
  Ref given = method(np, n_asarray, {values});
  Ref given_dtype = attr(given, n_dtype);
  if (dtype_kind(given) != 'M' || equals(given_dtype, attr(ns, n_dtype))) return;
  Ref back = method(ns, n_astype, {given_dtype});
  Ref same = method(np, n_array_equal, {method(back, n_view, {str("i8")}), method(given, n_view, {str("i8")})});
  if (!truth(same)) raise(PyExc_ValueError, "column '%s' holds a date outside the range of datetime64[ns]", label);
}

// pandas, imported once and kept for the process.
const Ref& pandas() {
  static Ref* module = nullptr;
  if (!module) module = new Ref(import_module("pandas"));
  return *module;
}

PyObject* object_type() { return reinterpret_cast<PyObject*>(&PyBaseObject_Type); }

bool c_contiguous(PyObject* array) {
  Py_buffer view;
  check_int(PyObject_GetBuffer(array, &view, PyBUF_STRIDES | PyBUF_FORMAT));
  const bool contiguous = PyBuffer_IsContiguous(&view, 'C') == 1;
  PyBuffer_Release(&view);
  return contiguous;
}

}  // namespace

namespace detail {
void acquire_buffer(PyObject* array, Py_buffer* view, int flags, Py_ssize_t itemsize,
                    const char* formats) {
  check_int(PyObject_GetBuffer(array, view, flags));
  const char* fmt = view->format ? view->format : "B";
  // Byte order markers ("|": not applicable) are allowed in front of the format character.
  if (*fmt == '=' || *fmt == '@' || *fmt == '<' || *fmt == '|') ++fmt;
  bool ok = view->ndim == 1 && view->itemsize == itemsize && fmt[0] && !fmt[1] &&
            std::strchr(formats, fmt[0]) != nullptr;
  if (!ok) {
    // The format text belongs to the exporter: copy it before the buffer goes back.
    std::string format = view->format ? view->format : "?";
    int ndim = view->ndim;
    PyBuffer_Release(view);
    raise(PyExc_TypeError, "unexpected array layout (format '%s', %d dimensions)", format.c_str(), ndim);
  }
}
}  // namespace detail

void set_column_reader(ColumnReader reader) { column_reader = reader; }

Ref pandas_column_values(Borrowed df, Py_ssize_t pos) {
  try {
    if (column_reader) {
      if (PyObject* values = column_reader(df.p, pos)) return Ref::steal(values);
      // Not a pandas frame of the known shape: its public positional lookup.
      clear_expected(PyExc_AttributeError);
    }
    return attr(positional_column(df, pos), n_array);
  } catch (const ErrorAlreadySet&) {
    return Ref();
  }
}

Ref object_labels_index(Borrowed names) {
  return call(attr(pandas(), n_Index), {names}, {{n_dtype, object_type()}});
}

bool str_labels(Borrowed frame) {
  const Ref& pd = pandas();
  if (!is_instance(frame, attr(pd, n_DataFrame))) return false;
  Ref dtype = attr(attr(frame, n_columns), n_dtype);
  return is_instance(dtype, attr(pd, n_StringDtype)) && PyFloat_Check(attr(dtype, n_na_value).get());
}

namespace {

// The last text labels made objects (a list of str) and the object Index made of them; each
// module library that links the runtime keeps its own.
PyObject* last_labels = nullptr;
PyObject* last_index = nullptr;

// Whether `labels` is a list of exact str, which equality compares exactly.
bool plain_texts(Borrowed labels) {
  if (!PyList_CheckExact(labels.p)) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(labels.p); ++i)
    if (!PyUnicode_CheckExact(PyList_GET_ITEM(labels.p, i))) return false;
  return true;
}

// columns.astype(object) for an Index of text labels. Frames relabelled one after another
// mostly carry the same labels (a caller's columns and an indicator's), and pandas' astype
// builds a new Index through its constructor each time: the Index made for the last unnamed
// labels of plain texts is kept, and a frame with the same labels gets a view of it (an Index
// of its own over the same immutable values, so a name set on one frame's labels stays there).
Ref object_labels(Borrowed columns) {
  if (!is_none(attr(columns, n_name))) return method(columns, n_astype, {object_type()});
  Ref labels = method(columns, n_tolist);
  if (!plain_texts(labels)) return method(columns, n_astype, {object_type()});
  if (last_labels) {
    // held here: the comparison may run code that relabels another frame meanwhile
    Ref kept_labels = Ref::borrow(last_labels), kept_index = Ref::borrow(last_index);
    if (check_int(PyObject_RichCompareBool(labels.get(), kept_labels.get(), Py_EQ)) == 1)
      return method(kept_index, n_view);
  }
  Ref index = method(columns, n_astype, {object_type()});
  PyObject* old_labels = std::exchange(last_labels, Ref(labels).release());
  PyObject* old_index = std::exchange(last_index, Ref(index).release());
  if (old_labels) drop_reference(old_labels);
  if (old_index) drop_reference(old_index);
  return method(index, n_view);
}

}  // namespace

void labels_as_objects(Borrowed frame, bool any_text_dtype) {
  if (any_text_dtype) {
    const Ref& pd = pandas();
    if (!is_instance(frame, attr(pd, n_DataFrame)) ||
        !is_instance(attr(attr(frame, n_columns), n_dtype), attr(pd, n_StringDtype)))
      return;
  } else if (!str_labels(frame)) {
    return;
  }
  Ref labels = object_labels(attr(frame, n_columns));
  check_int(PyObject_SetAttr(frame.p, n_columns.get(), labels.get()));
}

Ref frame_column(Borrowed df, Py_ssize_t pos) {
  if (column_reader) {
    if (PyObject* values = column_reader(df.p, pos)) return method(numpy(), n_asarray, {Ref::steal(values)});
    // Not a pandas frame of the known shape: its public positional lookup.
    clear_expected(PyExc_AttributeError);
  }
  // The column as a Series: whatever object the frame is, numpy reads it.
  return method(numpy(), n_asarray, {positional_column(df, pos)});
}

Ref frame_column(Borrowed df, const char* name) {
  Ref key = str(name);
  Ref loc = method(attr(df, n_columns), n_get_loc, {key});
  // A name given to several columns: the frame's own lookup (a frame, not a column).
  if (!PyLong_CheckExact(loc.get())) return method(numpy(), n_asarray, {item(df, key)});
  const Py_ssize_t pos = PyLong_AsSsize_t(loc.get());
  if (pos == -1) check_no_error();
  return frame_column(df, pos);
}

Ref column_array(Borrowed values, const char* dtype, Py_ssize_t rows, const char* label) {
  const Ref& np = numpy();
  Ref array;
  if (std::strcmp(dtype, "int64") == 0 && dtype_kind(values) == 'M') {
    // datetime64 columns cannot be exported through the buffer protocol: their int64 view, in ns.
    array = method(np, n_asarray, {values}, {{n_dtype, str("datetime64[ns]")}});
    check_exact_ns(values, array, label);
    array = method(array, n_view, {str("i8")});
  } else {
    array = method(np, n_asarray, {values}, {{n_dtype, str(dtype)}});
  }
  // A column of a sliced frame (df.iloc[::2]) is a strided view: readers need contiguous memory.
  if (!c_contiguous(array.get())) array = method(np, n_ascontiguousarray, {array});
  check_rows(array, rows, label);
  return array;
}

void check_rows(Borrowed values, Py_ssize_t rows, const char* label) {
  const Py_ssize_t n = length(values);
  if (n != rows)
    raise(PyExc_ValueError, "column '%s' holds %zd values where the frame has %zd rows", label, n, rows);
}

char dtype_kind(Borrowed values) {
  Ref kind = attr(attr(values, n_dtype), n_kind);
  if (!PyUnicode_Check(kind.get()) || PyUnicode_GetLength(kind.get()) != 1 || PyUnicode_READ_CHAR(kind.get(), 0) > 0x7f)
    raise(PyExc_TypeError, "dtype.kind must be one ASCII character, not %R", kind.get());
  return static_cast<char>(PyUnicode_READ_CHAR(kind.get(), 0));
}

Ref tolist(Borrowed values) {
  Ref list = method(values, n_tolist);
  if (!PyList_Check(list.get()))
    raise(PyExc_TypeError, "tolist() returned %.200s, not a list", Py_TYPE(list.get())->tp_name);
  // The caller walks the list while calling back into Python: a list that other code holds too
  // could change length under it.
  if (!PyList_CheckExact(list.get()) || Py_REFCNT(list.get()) != 1)
    list = check(PyList_GetSlice(list.get(), 0, PY_SSIZE_T_MAX));
  return list;
}

Ref new_array(Py_ssize_t n, const char* dtype) {
  // numpy.empty and the dtype objects of the names asked for, made once: arrays are made in the
  // day loops, where parsing a dtype name each time would cost more than the array.
  struct Cached {
    std::string name;
    PyObject* dtype;
  };
  static PyObject* empty = nullptr;
  static Cached cached[8];
  static size_t n_cached = 0;
  if (!empty) empty = attr(numpy(), n_empty).release();
  PyObject* dtype_obj = nullptr;
  for (size_t i = 0; i < n_cached && !dtype_obj; ++i)
    if (cached[i].name == dtype) dtype_obj = cached[i].dtype;
  Ref made;
  if (!dtype_obj) {
    made = method(numpy(), n_dtype, {str(dtype)});
    dtype_obj = made.get();
    if (n_cached < sizeof(cached) / sizeof(cached[0])) cached[n_cached++] = {dtype, Ref(made).release()};
  }
  Ref size = check(PyLong_FromSsize_t(n));
  return call(Ref::borrow(empty), {size, dtype_obj});
}

}  // namespace tarnic
