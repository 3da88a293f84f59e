// Raising Python exceptions from C++, with the interpreter's own message texts where the
// interface fixes them.
#pragma once
#include "tarnic/ref.hpp"

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <utility>

namespace tarnic {

// `fmt` is a PyUnicode_FromFormat format and must be ASCII; for Korean texts use raise_text.
[[noreturn]] void raise(PyObject* type, const char* fmt, ...);
// UTF-8 text with placeholders filled from `values` in order: %R repr, %S str(); "%%" is "%".
Ref format_text(const char* utf8_fmt, std::initializer_list<Borrowed> values);
[[noreturn]] void raise_text(PyObject* type, const char* utf8_fmt, std::initializer_list<Borrowed> values);
[[noreturn]] void raise_object(PyObject* type, PyObject* value);  // exception(value)
[[noreturn]] void raise_utf8(PyObject* type, const char* message);  // exception("message")
[[noreturn]] inline void raise_value(const char* message) { raise_utf8(PyExc_ValueError, message); }

// The pending Python error, taken out of the interpreter as one exception object for the length
// of a scope, so that the calls made meanwhile start with none pending; put back when the scope
// ends unless released or cleared first. A scope left with a newer error pending (one thrown
// from inside it) lets that newer error go out and drops the saved one.
class SavedError {
  PyObject* value_;  // the exception, normalized, its traceback attached; nullptr for none

 public:
  SavedError();
  ~SavedError() noexcept(false);
  SavedError(const SavedError&) = delete;
  SavedError& operator=(const SavedError&) = delete;

  explicit operator bool() const { return value_ != nullptr; }
  PyObject* get() const { return value_; }
  // The exception, no longer put back.
  Ref release() { return Ref::steal(std::exchange(value_, nullptr)); }
  void clear() {
    if (PyObject* value = std::exchange(value_, nullptr)) drop_reference(value);
  }
  // Pending again now (replacing any error set meanwhile).
  void restore();
};

// `raise type(message) from cause`: the new error's __cause__ and __context__ are the saved one.
[[noreturn]] void raise_from(PyObject* type, const char* utf8_message, SavedError& cause);
// The same with type(value), or `raise value from cause` when `value` is an instance of `type`.
[[noreturn]] void raise_from(PyObject* type, Borrowed value, SavedError& cause);
// `raise type(message)` inside an `except` block: the saved error (the one handled) becomes the
// new error's __context__ only.
[[noreturn]] void raise_during(PyObject* type, const char* utf8_message, SavedError& handled);

// Inside a catch block at a boundary to CPython (of ErrorAlreadySet or a standard exception,
// nothing else: see at_boundary): sets the Python error that stands for the C++ exception in
// flight (the one already set for ErrorAlreadySet).
void set_error_from_exception();

// Marks this thread as inside a call of ours for the length of a scope (see
// thread_may_touch_objects and the terminate handler): the thread state it holds, with the GIL,
// as it enters.
class InsideCall {
  PyThreadState* outer_;

 public:
  InsideCall() noexcept : outer_(std::exchange(detail::entered_thread_state(), PyThreadState_Get())) {}
  ~InsideCall() { detail::entered_thread_state() = outer_; }
  InsideCall(const InsideCall&) = delete;
  InsideCall& operator=(const InsideCall&) = delete;
};

// A call from CPython: `body()`, or `failed` with the Python error set for the C++ exception it
// threw (ours are ErrorAlreadySet or standard exceptions). Nothing else is caught: a forced
// unwind (pthread_exit ending the thread, see thread_may_touch_objects) must go on, and
// swallowing it aborts the process.
template <class R, class Body>
R at_boundary(R failed, Body&& body) {
  InsideCall inside;
  try {
    return body();
  } catch (const ErrorAlreadySet&) {
    set_error_from_exception();
  } catch (const std::exception&) {
    set_error_from_exception();
  }
  return failed;
}

// An expected failure: the pending error is cleared when it is an instance of `type` (of one of
// `types`); any other error, an interruption or MemoryError say, goes on as ErrorAlreadySet.
void clear_expected(PyObject* type);
void clear_expected(std::initializer_list<PyObject*> types);

// `body()`, or `otherwise` where it raised an error of `type` (cleared then); any other error
// goes on.
template <class R, class Body>
R unless_raised(PyObject* type, R otherwise, Body&& body) {
  try {
    return body();
  } catch (const ErrorAlreadySet&) {
    clear_expected(type);
    return otherwise;
  }
}

// Unpacking a fixed number of values.
[[noreturn]] void raise_unpack_too_many(Py_ssize_t expected);
[[noreturn]] void raise_unpack_need_more(Py_ssize_t got);
// A typed local received another type: "Expected int, got str".
[[noreturn]] void raise_expected(const char* type_name, PyObject* got);

// Unpacks `obj` into exactly `n` new references, with the interpreter's messages.
void unpack_exact(PyObject* obj, Ref* out, Py_ssize_t n);

// Checked 64-bit integer arithmetic: OverflowError instead of wrapping.
[[noreturn]] void raise_int64_overflow();
int64_t add_i64(int64_t a, int64_t b);
int64_t sub_i64(int64_t a, int64_t b);
int64_t mul_i64(int64_t a, int64_t b);
int64_t neg_i64(int64_t a);
// A double that must be stored as int64 (truncation toward zero); OverflowError outside range,
// ValueError for NaN, as int(x) would.
int64_t trunc_to_i64(double x);

// 2**63 as a double (exactly representable): a whole double fits int64 when it lies in
// [-2**63, 2**63).
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr bool whole_fits_i64(double whole) { return whole >= -kTwoPow63 && whole < kTwoPow63; }

}  // namespace tarnic
