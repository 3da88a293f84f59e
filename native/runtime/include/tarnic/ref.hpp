// Owning references and the error model shared by every native module.
//
// A C++ function that calls into the interpreter either returns a valid owning Ref or throws
// ErrorAlreadySet with the Python exception set. The boundary (the function type's call and the
// module's exec slot) turns exceptions back into NULL/-1; no C++ exception reaches CPython.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <utility>

namespace tarnic {

struct ErrorAlreadySet {};

// Before 3.14, a thread that wants the GIL back once the interpreter has begun finalizing is
// ended from inside that wait (pthread_exit), unwinding through whatever native frames it has.
// The destructors of ours that run then hold no GIL: they touch no object (the process is
// ending; what they held is left to it).
inline bool thread_ended_by_finalization() noexcept {
#if PY_VERSION_HEX >= 0x030E0000
  return false;  // such a thread waits for the end of the process instead
#elif PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() && !PyGILState_Check();
#else
  return _Py_IsFinalizing() && !PyGILState_Check();
#endif
}

// Such a thread is ended by a forced unwind, which aborts the process where it meets a frame
// that may not throw (a destructor declared so) or begins while another exception unwinds the
// stack. A last reference dropped runs arbitrary code (a finalizer, a __del__) that may hand the
// GIL over and so end the thread there. Hence:
//   - a last reference dropped while an exception unwinds the stack is not released at once but
//     kept for the thread (defer_release) until the boundary to CPython has caught the exception
//     and releases what was kept (release_deferred), in a frame of its own;
//   - the destructors that drop references are declared as ones that may throw, so that a forced
//     unwind beginning inside one may pass.
// Where a reference is dropped inside a destructor of the standard library (a container of Refs
// destroyed, say), which may not throw, the C++ runtime calls terminate: the handler each module
// installs (keep_threads_ended_at_exit) then has that thread wait for the end of the process, as
// 3.14 has it wait, instead of aborting the process.
void defer_release(PyObject* p) noexcept;
// Releases the references kept meanwhile; the one boundary calls it after its catch.
void release_deferred();
// Installs, once per module library, a terminate handler that parks a thread the interpreter is
// ending at finalization and passes any other call on to the handler there was.
void keep_threads_ended_at_exit();

// Drops a reference, deferred while an exception unwinds the stack where it is the last one.
inline void drop_reference(PyObject* p) {
  if (Py_REFCNT(p) == 1 && std::uncaught_exceptions() > 0) {
    defer_release(p);
    return;
  }
  Py_DECREF(p);
}

class Ref {
  PyObject* p_ = nullptr;

 public:
  Ref() = default;
  static Ref steal(PyObject* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  static Ref borrow(PyObject* p) {
    Py_XINCREF(p);
    return steal(p);
  }
  Ref(const Ref& o) : p_(o.p_) { Py_XINCREF(p_); }
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() noexcept(false) {
    if (p_ && !thread_ended_by_finalization()) drop_reference(p_);
  }

  PyObject* get() const { return p_; }
  PyObject* release() {
    PyObject* p = p_;
    p_ = nullptr;
    return p;
  }
  explicit operator bool() const { return p_ != nullptr; }
};

// A borrowed handle for arguments: accepts a Ref or a raw pointer without changing ownership.
struct Borrowed {
  PyObject* p;
  Borrowed(PyObject* o) : p(o) {}  // NOLINT(google-explicit-constructor)
  Borrowed(const Ref& r) : p(r.get()) {}  // NOLINT(google-explicit-constructor)
};

// Takes ownership of a new reference; throws if the call that produced it failed.
inline Ref check(PyObject* p) {
  if (!p) throw ErrorAlreadySet{};
  return Ref::steal(p);
}
inline int check_int(int r) {
  if (r < 0) throw ErrorAlreadySet{};
  return r;
}
// For C-API calls that signal failure only through PyErr_Occurred (PyLong_AsLongLong and kin).
inline void check_no_error() {
  if (PyErr_Occurred()) throw ErrorAlreadySet{};
}

}  // namespace tarnic
