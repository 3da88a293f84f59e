#include "backtest/frames/recut.hpp"

#include "tarnic/call.hpp"

#include <cstdint>

namespace tarnic::backtest::recut {

namespace {

const Name n_array_interface("__array_interface__"), n_base("base"), n_shape("shape"), n_strides("strides"),
    n_flags("flags"), n_c_contiguous("c_contiguous"), n_f_contiguous("f_contiguous"), n_dtype("dtype"),
    n_ndarray("ndarray"), n_zeros("zeros"), n_reshape("reshape");

// numpy's array object as its C headers lay it out (the fields before the first that differs
// between its versions).
struct Fields {
  PyObject_HEAD
  char* data;
  int nd;
  Py_ssize_t* dimensions;
  Py_ssize_t* strides;
  PyObject* base;
  PyObject* descr;
  int flags;
};

constexpr int kC = 0x0001, kF = 0x0002;  // C_CONTIGUOUS, F_CONTIGUOUS
constexpr int kMaxDims = 2;              // the views of a ledger

PyTypeObject* ndarray = nullptr;

Fields* fields(PyObject* a) { return reinterpret_cast<Fields*>(a); }

// Contiguity as numpy works it out for an array of `itemsize` bytes an element: a dimension of
// one has no say, an array without elements is both.
int contiguity(const Fields* a, Py_ssize_t itemsize) {
  int flags = 0;

  Py_ssize_t sd = itemsize;
  bool c = true;
  for (int i = a->nd - 1; i >= 0; --i) {
    const Py_ssize_t dim = a->dimensions[i];
    if (dim == 0) return kC | kF;
    if (dim != 1) {
      if (a->strides[i] != sd) c = false;
      sd *= dim;
    }
  }
  if (c) flags |= kC;
  sd = itemsize;
  for (int i = 0; i < a->nd; ++i) {
    const Py_ssize_t dim = a->dimensions[i];
    if (dim != 1) {
      if (a->strides[i] != sd) return flags;
      sd *= dim;
    }
  }
  return flags | kF;
}

// What numpy tells through Python of `a` matches the fields read here.
bool agrees(const Ref& a) {
  PyObject* o = a.get();
  if (Py_TYPE(o) != ndarray || ndarray->tp_basicsize < static_cast<Py_ssize_t>(sizeof(Fields))) return false;
  Fields* f = fields(o);
  Ref iface = attr(a, n_array_interface);
  if (!PyDict_Check(iface.get())) return false;
  PyObject* data = PyDict_GetItemString(iface.get(), "data");
  if (!data || !PyTuple_Check(data) || PyTuple_GET_SIZE(data) < 1) return false;
  const uintptr_t address = PyLong_AsSize_t(PyTuple_GET_ITEM(data, 0));
  if (PyErr_Occurred()) throw ErrorAlreadySet{};
  Ref base = attr(a, n_base);
  // Only the fields whose places are fixed are trusted until they are found right.
  if (reinterpret_cast<uintptr_t>(f->data) != address || f->base != base.get() || f->nd != 2) return false;
  Ref shape = attr(a, n_shape), strides = attr(a, n_strides);
  if (!PyTuple_Check(shape.get()) || !PyTuple_Check(strides.get()) || PyTuple_GET_SIZE(shape.get()) != 2 ||
      PyTuple_GET_SIZE(strides.get()) != 2)
    return false;
  for (int i = 0; i < 2; ++i) {
    const Py_ssize_t dim = PyLong_AsSsize_t(PyTuple_GET_ITEM(shape.get(), i));
    const Py_ssize_t stride = PyLong_AsSsize_t(PyTuple_GET_ITEM(strides.get(), i));
    if (PyErr_Occurred()) throw ErrorAlreadySet{};
    if (dim != f->dimensions[i] || stride != f->strides[i]) return false;
  }
  Ref flags = attr(a, n_flags);
  const bool c = PyObject_IsTrue(attr(flags, n_c_contiguous).get()) == 1,
             fo = PyObject_IsTrue(attr(flags, n_f_contiguous).get()) == 1;
  if (PyErr_Occurred()) throw ErrorAlreadySet{};
  return (f->flags & (kC | kF)) == ((c ? kC : 0) | (fo ? kF : 0)) && f->descr == attr(a, n_dtype).get();
}

bool try_layout() {
  Ref np = import_module("numpy");
  if (!ndarray) ndarray = reinterpret_cast<PyTypeObject*>(attr(np, n_ndarray).release());  // kept for the process
  // An int64 owner of 3 x 4, a view of its first two columns, then of all four and of none.
  Ref owner = call(attr(np, n_zeros), {integer(12), str("int64")});
  Ref shaped = method(owner, n_reshape, {integer(3), integer(4)});
  Ref two = check(PySlice_New(nullptr, integer(2).get(), nullptr));
  Ref all = check(PySlice_New(nullptr, nullptr, nullptr));
  Ref view = item(shaped, tuple({all, two}));
  if (!agrees(shaped) || !agrees(view) || !cut_from(view.get(), shaped.get())) return false;
  for (Py_ssize_t n : {4, 0, 1, 3}) {
    cut_to(view.get(), n);
    Ref fresh = item(shaped, tuple({all, check(PySlice_New(nullptr, integer(n).get(), nullptr))}));
    if (!agrees(view) || !agrees(fresh) || fields(view.get())->flags != fields(fresh.get())->flags ||
        fields(view.get())->dimensions[1] != n)
      return false;
  }
  return true;
}

}  // namespace

bool available() {
  // Kept under the GIL, without a guard of C++'s: a thread that finds the trial under way (the
  // GIL let go meanwhile, by a finalizer the collector ran) tries it too and finds the same,
  // where waiting on a guard would wait for a thread that waits for the GIL.
  static int known = -1;
  if (known < 0) {
    int found = 0;
    try {
      found = try_layout() ? 1 : 0;
    } catch (const ErrorAlreadySet&) {
      PyErr_Clear();
    }
    known = found;
  }
  return known == 1;
}

bool cut_from(PyObject* view, PyObject* shaped) {
  if (Py_TYPE(view) != ndarray || Py_TYPE(shaped) != ndarray) return false;
  const Fields* v = fields(view);
  const Fields* s = fields(shaped);
  if (v->nd != s->nd || v->nd < 1 || v->nd > kMaxDims || v->data != s->data || v->descr != s->descr ||
      v->base != s->base || ((v->flags ^ s->flags) & ~(kC | kF)) != 0)
    return false;
  const int last = v->nd - 1;
  for (int i = 0; i < v->nd; ++i)
    if (v->strides[i] != s->strides[i] || (i != last && v->dimensions[i] != s->dimensions[i])) return false;
  return v->dimensions[last] <= s->dimensions[last] && v->strides[last] > 0;
}

void cut_to(PyObject* view, Py_ssize_t n) {
  Fields* v = fields(view);
  v->dimensions[v->nd - 1] = n;
  // The last axis is the elements' own: its stride is their size.
  v->flags = (v->flags & ~(kC | kF)) | contiguity(v, v->strides[v->nd - 1]);
}

}  // namespace tarnic::backtest::recut
