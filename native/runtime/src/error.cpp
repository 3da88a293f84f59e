#include "tarnic/error.hpp"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include <unistd.h>

namespace tarnic {

void raise(PyObject* type, const char* fmt, ...) {
  va_list vargs;
  va_start(vargs, fmt);
  PyErr_FormatV(type, fmt, vargs);
  va_end(vargs);
  throw ErrorAlreadySet{};
}

Ref format_text(const char* fmt, std::initializer_list<Borrowed> values) {
  std::string out;
  auto next = values.begin();
  for (const char* p = fmt; *p; ++p) {
    if (p[0] == '%' && (p[1] == 'R' || p[1] == 'S')) {
      if (next == values.end()) raise_utf8(PyExc_SystemError, "format_text: missing value");
      Ref text = check(p[1] == 'R' ? PyObject_Repr(next->p) : PyObject_Str(next->p));
      ++next;
      Py_ssize_t n = 0;
      const char* s = PyUnicode_AsUTF8AndSize(text.get(), &n);
      if (!s) throw ErrorAlreadySet{};
      out.append(s, static_cast<size_t>(n));
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      out.push_back('%');
      ++p;
    } else {
      out.push_back(*p);
    }
  }
  return check(PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size())));
}

void raise_text(PyObject* type, const char* fmt, std::initializer_list<Borrowed> values) {
  Ref message = format_text(fmt, values);
  raise_object(type, message.get());
}

void raise_object(PyObject* type, PyObject* value) {
  PyErr_SetObject(type, value);
  throw ErrorAlreadySet{};
}

void raise_utf8(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  throw ErrorAlreadySet{};
}

namespace detail {
PyThreadState*& entered_thread_state() noexcept {
  static thread_local PyThreadState* entered = nullptr;
  return entered;
}
}  // namespace detail

#if PY_VERSION_HEX < 0x030E0000
namespace {

std::terminate_handler terminate_before = nullptr;

[[noreturn]] void terminate_as_before() {
  if (terminate_before) terminate_before();
  std::abort();
}

// Called where a forced unwind (or any exception) meets a frame that may not throw. A thread
// inside a call of ours that the interpreter's finalization is ending (it holds no GIL) touches
// nothing more: it waits for the process to end, as 3.14 has it wait. Anything else (another
// library's fault on any thread, ours outside finalization) is the handler's there was (by
// default: the C++ runtime's message, then abort). Whether the thread is inside a call of ours
// is the boundary's record alone: thread_may_touch_objects() does not tell a thread outside our
// calls from one that holds the GIL.
[[noreturn]] void terminate_unless_ended_at_exit() {
  if (!interpreter_finalizing()) terminate_as_before();
  if (!detail::entered_thread_state()) terminate_as_before();
  if (!thread_may_touch_objects()) for (;;) ::pause();
  terminate_as_before();
}

}  // namespace
#endif

void keep_threads_ended_at_exit() {
#if PY_VERSION_HEX < 0x030E0000
  // Each module library has its own copy of this runtime: each installs its handler once, which
  // passes on to the one before it.
  static const bool installed = [] {
    terminate_before = std::set_terminate(terminate_unless_ended_at_exit);
    return true;
  }();
  (void)installed;
#endif
}

SavedError::SavedError() {
#if PY_VERSION_HEX >= 0x030C0000
  value_ = PyErr_GetRaisedException();
#else
  // Before 3.12 the error is a (type, value, traceback) triple, the value possibly not yet an
  // exception object: made one here, as 3.12 always holds it.
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (type) PyErr_NormalizeException(&type, &value, &traceback);
  if (value && traceback && PyExceptionInstance_Check(value) && PyException_SetTraceback(value, traceback) < 0)
    PyErr_Clear();
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  value_ = value;
#endif
}

SavedError::~SavedError() noexcept(false) {
  if (!value_ || !thread_may_touch_objects()) return;
  if (PyErr_Occurred()) {
    clear();
    return;
  }
  restore();
}

void SavedError::restore() {
  PyObject* value = std::exchange(value_, nullptr);
  if (!value) return;
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(value);
#else
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  Py_INCREF(type);
  PyErr_Restore(type, value, PyException_GetTraceback(value));
#endif
}

namespace {

// Chains the error just set to `earlier` (as `raise ... from` does when `as_cause`, else as a
// raise inside `except` does), then throws it.
[[noreturn]] void chain_and_throw(SavedError& earlier, bool as_cause) {
  Ref prior = earlier.release();
  SavedError raised;
  if (prior && raised) {
    if (as_cause) PyException_SetCause(raised.get(), Ref(prior).release());  // steals
    PyException_SetContext(raised.get(), prior.release());                   // steals
  }
  raised.restore();
  throw ErrorAlreadySet{};
}

}  // namespace

void raise_from(PyObject* type, const char* message, SavedError& cause) {
  PyErr_SetString(type, message);
  chain_and_throw(cause, true);
}

void raise_from(PyObject* type, Borrowed value, SavedError& cause) {
  PyErr_SetObject(type, value.p);
  chain_and_throw(cause, true);
}

void raise_during(PyObject* type, const char* message, SavedError& handled) {
  PyErr_SetString(type, message);
  chain_and_throw(handled, false);
}

void clear_expected(PyObject* type) {
  if (!PyErr_ExceptionMatches(type)) throw ErrorAlreadySet{};
  PyErr_Clear();
}

void clear_expected(std::initializer_list<PyObject*> types) {
  for (PyObject* type : types) {
    if (PyErr_ExceptionMatches(type)) {
      PyErr_Clear();
      return;
    }
  }
  throw ErrorAlreadySet{};
}

void set_error_from_exception() {
  try {
    throw;
  } catch (const ErrorAlreadySet&) {
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_Format(PyExc_SystemError, "internal error: %s", e.what());
  }
  if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
}

void raise_unpack_too_many(Py_ssize_t expected) {
  raise(PyExc_ValueError, "too many values to unpack (expected %zd)", expected);
}

void raise_unpack_need_more(Py_ssize_t got) {
  raise(PyExc_ValueError, "need more than %zd value%.1s to unpack", got, got == 1 ? "" : "s");
}

void raise_expected(const char* type_name, PyObject* got) {
  raise(PyExc_TypeError, "Expected %s, got %.200s", type_name, Py_TYPE(got)->tp_name);
}

void unpack_exact(PyObject* obj, Ref* out, Py_ssize_t n) {
  if (PyTuple_CheckExact(obj) || PyList_CheckExact(obj)) {
    Py_ssize_t size = PySequence_Fast_GET_SIZE(obj);
    if (size != n) {
      if (size > n) raise_unpack_too_many(n);
      raise_unpack_need_more(size);
    }
    PyObject** items = PySequence_Fast_ITEMS(obj);
    for (Py_ssize_t i = 0; i < n; ++i) out[i] = Ref::borrow(items[i]);
    return;
  }
  Ref it = check(PyObject_GetIter(obj));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* v = PyIter_Next(it.get());
    if (!v) {
      check_no_error();
      raise_unpack_need_more(i);
    }
    out[i] = Ref::steal(v);
  }
  PyObject* extra = PyIter_Next(it.get());
  if (extra) {
    Py_DECREF(extra);
    raise_unpack_too_many(n);
  }
  check_no_error();
}

void raise_int64_overflow() { raise_utf8(PyExc_OverflowError, "integer overflow in int64 arithmetic"); }

int64_t add_i64(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) raise_int64_overflow();
  return r;
}
int64_t sub_i64(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) raise_int64_overflow();
  return r;
}
int64_t mul_i64(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) raise_int64_overflow();
  return r;
}
int64_t neg_i64(int64_t a) { return sub_i64(0, a); }

int64_t trunc_to_i64(double x) {
  if (std::isnan(x)) raise_utf8(PyExc_ValueError, "cannot convert float NaN to integer");
  if (std::isinf(x)) raise_utf8(PyExc_OverflowError, "cannot convert float infinity to integer");
  const double t = std::trunc(x);
  if (!whole_fits_i64(t)) raise_int64_overflow();
  return static_cast<int64_t>(t);
}

}  // namespace tarnic
