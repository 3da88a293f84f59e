#include "tarnic/array.hpp"

#include <cstring>
#include <string>

namespace tarnic {

namespace detail {
void acquire_buffer(PyObject* array, Py_buffer* view, int flags, Py_ssize_t itemsize,
                    const char* formats) {
  check_int(PyObject_GetBuffer(array, view, flags));
  const char* fmt = view->format ? view->format : "B";
  // Native byte order markers are allowed in front of the format character.
  if (*fmt == '=' || *fmt == '@' || *fmt == '<') ++fmt;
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

Ref column_array(H series, const char* dtype) {
  static const Name n_to_numpy("to_numpy"), n_dtype("dtype"), n_copy("copy"), n_view("view"),
      n_kind("kind"), n_ascontiguousarray("ascontiguousarray");
  Ref values;
  // datetime64 columns cannot be exported through the buffer protocol: take their int64 view.
  Ref kind = attr(attr(series, n_dtype), n_kind);
  if (std::strcmp(dtype, "int64") == 0 && PyUnicode_CompareWithASCIIString(kind.get(), "M") == 0) {
    Ref arr = method(series, n_to_numpy, {}, {{n_copy, Py_False}});
    Ref i8 = str("i8");
    values = method(arr, n_view, {i8});
  } else {
    Ref dt = str(dtype);
    values = method(series, n_to_numpy, {}, {{n_dtype, dt}, {n_copy, Py_False}});
  }
  // A column of a sliced frame (df.iloc[::2]) is a strided view: readers need contiguous memory.
  return method(import_module("numpy"), n_ascontiguousarray, {values});
}

Ref new_array(Py_ssize_t n, const char* dtype) {
  static const Name n_empty("empty");
  Ref np = import_module("numpy");
  Ref size = check(PyLong_FromSsize_t(n));
  Ref dt = str(dtype);
  return method(np, n_empty, {size, dt});
}

}  // namespace tarnic
