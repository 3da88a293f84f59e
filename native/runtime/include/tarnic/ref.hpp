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
// ended from inside that wait (pthread_exit), unwinding through whatever native frames it has;
// some are ended only after finalization has finished, while the process runs its exit handlers.
// The destructors of ours that run then must touch no object: the thread holds no GIL, and by
// then the interpreter's own answers (its finalizing flag, PyGILState_Check, whose key is deleted
// at the end of finalization) no longer tell such a thread from one that holds the GIL.
//
// What rules it out is a fact of the thread itself, never of the interpreter's state: our code
// runs only while its thread holds the GIL, and a thread that is ended holds none. A destructor
// of ours touches objects only where thread_may_touch_objects() says so; an ended thread leaves
// what it held to the ending process.
namespace detail {
// The thread state of the innermost call of ours on this thread, nullptr outside any; kept by
// the one boundary (at_boundary) while the call runs.
PyThreadState*& entered_thread_state() noexcept;
}  // namespace detail

// Whether the interpreter has begun finalizing (it stays so once finalization has finished).
// Asked, as thread_may_touch_objects() below, on threads that may hold no GIL. The interpreter
// answers both questions publicly from 3.13 (Py_IsFinalizing, PyThreadState_GetUnchecked);
// before, its only answers that need no GIL are the private calls of the same meaning
// (_Py_IsFinalizing, _PyThreadState_UncheckedGet), which every version we build for has:
// sys.is_finalizing and PyThreadState_Get need the GIL, and PyGILState_Check is meaningless once
// finalization has deleted its key.
inline bool interpreter_finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing();
#else
  return _Py_IsFinalizing();
#endif
}

// Whether code of ours running on this thread may touch objects now. Until finalization begins,
// always: code of ours runs only on a thread that holds the GIL then. From then on, inside a call
// of ours, whether this thread holds the GIL; outside every call, code of ours runs only on a
// thread holding the GIL (a module's clean-up) or once finalization has finished (a static
// destructor run by exit(), no thread holding it), and before 3.12 the answer there is whether
// some thread holds the GIL. So it does not tell whether this thread is inside a call of ours:
// who must know asks detail::entered_thread_state().
inline bool thread_may_touch_objects() noexcept {
  // Only finalization ends a thread inside a call of ours, and it begins by setting the flag read
  // first: the thread-local read (a call, in a shared library) is left out of every reference
  // dropped before it.
  if (!interpreter_finalizing()) return true;
#if PY_VERSION_HEX >= 0x030D0000
  return PyThreadState_GetUnchecked() != nullptr;  // this thread's, nullptr while it waits for the GIL
#elif PY_VERSION_HEX >= 0x030C0000
  return _PyThreadState_UncheckedGet() != nullptr;
#else
  // Before 3.12 the interpreter keeps one current thread state for the whole process, the GIL
  // holder's: inside a call of ours it must be this thread's own, as the boundary recorded it;
  // outside every call, none once finalization has finished.
  PyThreadState* holder = _PyThreadState_UncheckedGet();
  PyThreadState* mine = detail::entered_thread_state();
  return holder != nullptr && (mine == nullptr || holder == mine);
#endif
}

// Such a thread is ended by a forced unwind, which calls terminate where it meets a frame that
// may not throw (a destructor of the standard library's dropping a reference whose finalizer
// hands the GIL over, or any destructor run while an exception unwinds the stack). The handler
// each module installs (keep_threads_ended_at_exit) then has that thread wait for the end of the
// process, as 3.14 has it wait, instead of aborting the process: only a thread inside a call of
// ours, ended by the interpreter's finalization. Any other call of terminate (another library's
// fault, on any thread) goes on to the handler there was. Our destructors that drop references
// are declared as ones that may throw, so that a forced unwind beginning inside one may pass.
void keep_threads_ended_at_exit();

// Drops a reference unless this thread is one the interpreter is ending.
inline void drop_reference(PyObject* p) {
  if (thread_may_touch_objects()) Py_DECREF(p);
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
    if (p_) drop_reference(p_);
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
