#include "tarnic/array.hpp"

#include <cstring>
#include <string>

namespace tarnic {

namespace {

const Name n_asarray("asarray"), n_ascontiguousarray("ascontiguousarray"), n_dtype("dtype"), n_kind("kind"),
    n_view("view"), n_tolist("tolist"), n_empty("empty"), n_columns("columns"), n_get_loc("get_loc"),
    n_get_column_array("_get_column_array"), n_iloc("iloc");

// numpy, imported once and kept for the process (as the interpreter keeps it in sys.modules).
const Ref& numpy() {
  static Ref* module = nullptr;
  if (!module) module = new Ref(import_module("numpy"));
  return *module;
}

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

Ref frame_column(H df, Py_ssize_t pos) {
  Ref index = check(PyLong_FromSsize_t(pos));
  PyObject* values = PyObject_CallMethodOneArg(df.p, n_get_column_array.get(), index.get());
  Ref column;
  if (values) {
    column = Ref::steal(values);
  } else {
    // Not a pandas frame of the known shape: its public positional lookup.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw ErrorAlreadySet{};
    PyErr_Clear();
    Ref key = tuple({check(PySlice_New(nullptr, nullptr, nullptr)), index});
    column = item(attr(df, n_iloc), key);
  }
  return method(numpy(), n_asarray, {column});
}

Ref frame_column(H df, const char* name) {
  Ref key = str(name);
  Ref loc = method(attr(df, n_columns), n_get_loc, {key});
  // A name given to several columns: the frame's own lookup (a frame, not a column).
  if (!PyLong_CheckExact(loc.get())) return method(numpy(), n_asarray, {item(df, key)});
  const Py_ssize_t pos = PyLong_AsSsize_t(loc.get());
  if (pos == -1) check_no_error();
  return frame_column(df, pos);
}

Ref column_array(H values, const char* dtype, Py_ssize_t rows, const char* label) {
  const Ref& np = numpy();
  Ref array;
  if (std::strcmp(dtype, "int64") == 0 && dtype_kind(values) == 'M') {
    // datetime64 columns cannot be exported through the buffer protocol: their int64 view, in ns.
    array = method(np, n_asarray, {values}, {{n_dtype, str("datetime64[ns]")}});
    array = method(array, n_view, {str("i8")});
  } else {
    array = method(np, n_asarray, {values}, {{n_dtype, str(dtype)}});
  }
  // A column of a sliced frame (df.iloc[::2]) is a strided view: readers need contiguous memory.
  if (!c_contiguous(array.get())) array = method(np, n_ascontiguousarray, {array});
  check_rows(array, rows, label);
  return array;
}

void check_rows(H values, Py_ssize_t rows, const char* label) {
  const Py_ssize_t n = length(values);
  if (n != rows)
    raise(PyExc_ValueError, "column '%s' holds %zd values where the frame has %zd rows", label, n, rows);
}

char dtype_kind(H values) {
  Ref kind = attr(attr(values, n_dtype), n_kind);
  if (!PyUnicode_Check(kind.get()) || PyUnicode_GetLength(kind.get()) != 1 || PyUnicode_READ_CHAR(kind.get(), 0) > 0x7f)
    raise(PyExc_TypeError, "dtype.kind must be one ASCII character, not %R", kind.get());
  return static_cast<char>(PyUnicode_READ_CHAR(kind.get(), 0));
}

Ref tolist(H values) {
  Ref list = method(values, n_tolist);
  if (!PyList_Check(list.get()))
    raise(PyExc_TypeError, "tolist() returned %.200s, not a list", Py_TYPE(list.get())->tp_name);
  // The caller walks the list while calling back into Python: a list that other code holds too
  // could change length under it.
  if (!PyList_CheckExact(list.get()) || Py_REFCNT(list.get()) != 1)
    list = check(PyList_GetSlice(list.get(), 0, PY_SSIZE_T_MAX));
  return list;
}

namespace {

const Name n_ndarray("ndarray"), n_reshape("reshape"), n_shape("shape");

// The leading fields of numpy's array object.
struct ArrayHead {
  PyObject_HEAD
  char* data;
  int nd;
  Py_ssize_t* dimensions;
  Py_ssize_t* strides;
  PyObject* base;
  PyObject* descr;
  int flags;
  PyObject* weakreflist;
};
constexpr int kCContiguous = 0x0001, kFContiguous = 0x0002;

PyTypeObject* ndarray_type() {
  static PyTypeObject* type = nullptr;  // kept for the process
  if (!type) {
    Ref t = attr(numpy(), n_ndarray);
    if (!PyType_Check(t.get())) raise_expected("type", t.get());
    type = reinterpret_cast<PyTypeObject*>(t.release());
  }
  return type;
}

// The contiguity flags numpy gives an array of this shape and these strides (dimensions of one
// element do not count; an empty array is both).
int contiguity(int nd, const Py_ssize_t* dims, const Py_ssize_t* strides, Py_ssize_t itemsize) {
  for (int i = 0; i < nd; ++i)
    if (dims[i] == 0) return kCContiguous | kFContiguous;
  int flags = 0;
  Py_ssize_t expected = itemsize;
  bool c = true, f = true;
  for (int i = nd - 1; i >= 0; --i) {
    if (dims[i] == 1) continue;
    if (strides[i] != expected) c = false;
    expected *= dims[i];
  }
  expected = itemsize;
  for (int i = 0; i < nd; ++i) {
    if (dims[i] == 1) continue;
    if (strides[i] != expected) f = false;
    expected *= dims[i];
  }
  if (c) flags |= kCContiguous;
  if (f) flags |= kFContiguous;
  return flags;
}

ArrayHead* head_of(PyObject* a) { return reinterpret_cast<ArrayHead*>(a); }

// The shape as Python reads it equals `dims`.
bool shape_is(PyObject* a, std::initializer_list<Py_ssize_t> dims) {
  Ref shape = attr(a, n_shape);
  if (!PyTuple_Check(shape.get()) || PyTuple_GET_SIZE(shape.get()) != static_cast<Py_ssize_t>(dims.size())) return false;
  Py_ssize_t i = 0;
  for (Py_ssize_t d : dims) {
    const Py_ssize_t v = PyLong_AsSsize_t(PyTuple_GET_ITEM(shape.get(), i++));
    if (v == -1) check_no_error();
    if (v != d) return false;
  }
  return true;
}

// Checks the layout against arrays made here: a 3 x 5 int64 array, a view of its first two
// columns and a 1-D array, their fields compared with what Python and the buffer protocol say of
// them, and a length set in place read back through Python.
bool check_layout() {
  PyTypeObject* type = ndarray_type();
  if (type->tp_basicsize < static_cast<Py_ssize_t>(sizeof(ArrayHead))) return false;
  Ref whole = method(new_array(15, "int64"), n_reshape, {integer(3), integer(5)});
  Ref all = check(PySlice_New(nullptr, nullptr, nullptr));
  Ref two = integer(2);
  Ref cut = check(PySlice_New(nullptr, two.get(), nullptr));
  Ref part = item(whole, tuple({all, cut}));
  Ref flat = new_array(4, "int64");
  for (const Ref* r : {&whole, &part, &flat})
    if (Py_TYPE(r->get()) != type) return false;
  Py_buffer view;
  check_int(PyObject_GetBuffer(whole.get(), &view, PyBUF_STRIDES));
  void* buffer = view.buf;
  PyBuffer_Release(&view);
  const ArrayHead* w = head_of(whole.get());
  const ArrayHead* p = head_of(part.get());
  const ArrayHead* f = head_of(flat.get());
  const bool fields = w->data == buffer && w->nd == 2 && w->dimensions[0] == 3 && w->dimensions[1] == 5 &&
                      w->strides[0] == 40 && w->strides[1] == 8 && (w->flags & (kCContiguous | kFContiguous)) == kCContiguous &&
                      p->data == w->data && p->nd == 2 && p->dimensions[0] == 3 && p->dimensions[1] == 2 &&
                      p->strides[0] == 40 && p->strides[1] == 8 && (p->flags & (kCContiguous | kFContiguous)) == 0 &&
                      !p->weakreflist && f->nd == 1 && f->dimensions[0] == 4 && f->strides[0] == 8 &&
                      (f->flags & (kCContiguous | kFContiguous)) == (kCContiguous | kFContiguous);
  if (!fields || !shape_is(part.get(), {3, 2})) return false;
  head_of(part.get())->dimensions[1] = 3;
  return shape_is(part.get(), {3, 3});
}

bool layout_known() {
  static int state = -1;  // -1 not checked yet, 0 another layout, 1 the known one
  if (state < 0) state = check_layout() ? 1 : 0;
  return state == 1;
}

}  // namespace

bool plain_array(PyObject* array) { return Py_TYPE(array) == ndarray_type() && layout_known(); }

bool set_last_axis_lengths(PyObject* const* arrays, const ArrayLayout* layouts, int count, Py_ssize_t length) {
  if (length < 0 || count < 0 || count > 8 || !layout_known()) return false;
  PyTypeObject* type = ndarray_type();
  for (int i = 0; i < count; ++i) {
    if (Py_TYPE(arrays[i]) != type) return false;
    const ArrayHead* h = head_of(arrays[i]);
    const ArrayLayout& e = layouts[i];
    if (h->weakreflist || !e.data || h->data != e.data || h->nd != e.ndim || (e.ndim != 1 && e.ndim != 2)) return false;
    const int last = e.ndim - 1;
    if (h->strides[last] != e.step) return false;
    if (e.ndim == 2 && (h->dimensions[0] != e.rows || (e.rows > 1 && h->strides[0] != e.row_stride))) return false;
    Py_ssize_t dims[2] = {h->dimensions[0], e.ndim == 2 ? h->dimensions[1] : 0};
    dims[last] = length;
    if (contiguity(e.ndim, dims, h->strides, e.itemsize) != (h->flags & (kCContiguous | kFContiguous))) return false;
  }
  for (int i = 0; i < count; ++i) head_of(arrays[i])->dimensions[layouts[i].ndim - 1] = length;
  return true;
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
