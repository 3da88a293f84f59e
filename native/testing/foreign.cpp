// _tarnic_testing_foreign: stands for another C++ library loaded into the same process as
// tarnic, built without tarnic's runtime (none of its boundaries, references or terminate
// handler). Its faults are real faults of its own that must end the process as the C++ runtime
// ends it, whether tarnic is imported or not; its clean-up at exit stands for the work libraries
// do in exit() after the interpreter has finalized (OpenBLAS joining its threads, say).
// Test-only: built beside the package for the in-place and sanitizer builds, never put into a
// wheel.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using std::chrono::milliseconds;

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing();
#else
  return _Py_IsFinalizing();
#endif
}

// The library's own lock, held while it works and taken again by its clean-up at exit.
std::mutex work_lock;
std::atomic<bool> armed{false};  // a fault is on its way: the clean-up waits for it
std::atomic<bool> faulting{false};
std::atomic<long> linger_ms{0};
std::atomic<bool> exiting{false};  // exit() runs the clean-up: the interpreter has finalized

// The library's clean-up, run by exit() once the interpreter has finalized: it waits for a fault
// on its way to end the process (bounded: a fault that never comes leaves it be), takes the
// lock, then lingers as long as asked.
struct CleanUpAtExit {
  ~CleanUpAtExit() {
    exiting = true;
    if (armed.load()) {
      for (int i = 0; i < 2000 && !faulting.load(); ++i) std::this_thread::sleep_for(milliseconds(1));
      std::this_thread::sleep_for(milliseconds(200));
    }
    std::lock_guard<std::mutex> hold(work_lock);
    std::this_thread::sleep_for(milliseconds(linger_ms.load()));
  }
} clean_up_at_exit;

void wait_for_finalization() {
  while (!interpreter_finalizing()) std::this_thread::sleep_for(milliseconds(1));
}

[[gnu::noinline]] void fail() { throw std::runtime_error("the library's own fault"); }
void fail_inside_noexcept() noexcept { fail(); }

// Called on a Python thread: lets the GIL go and faults once the interpreter finalizes.
PyObject* terminate_at_finalization(PyObject*, PyObject*) {
  armed = true;
  Py_BEGIN_ALLOW_THREADS
  wait_for_finalization();
  faulting = true;
  std::terminate();
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

// The same once finalization has finished, while exit() runs the clean-up: no thread holds the
// GIL any more.
PyObject* terminate_after_finalization(PyObject*, PyObject*) {
  armed = true;
  Py_BEGIN_ALLOW_THREADS
  while (!exiting.load()) std::this_thread::sleep_for(milliseconds(1));
  faulting = true;
  std::terminate();
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

PyObject* throw_in_noexcept_at_finalization(PyObject*, PyObject*) {
  armed = true;
  Py_BEGIN_ALLOW_THREADS
  wait_for_finalization();
  std::lock_guard<std::mutex> hold(work_lock);
  faulting = true;
  fail_inside_noexcept();
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

// The clean-up at exit takes this long too (in seconds).
PyObject* linger_at_exit(PyObject*, PyObject* arg) {
  double seconds = PyFloat_AsDouble(arg);
  if (seconds == -1.0 && PyErr_Occurred()) return nullptr;
  if (!(seconds >= 0 && seconds <= 10)) {
    PyErr_SetString(PyExc_ValueError, "linger_at_exit takes 0 to 10 seconds");
    return nullptr;
  }
  linger_ms = static_cast<long>(seconds * 1000);
  Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"terminate_at_finalization", terminate_at_finalization, METH_NOARGS, nullptr},
    {"terminate_after_finalization", terminate_after_finalization, METH_NOARGS, nullptr},
    {"throw_in_noexcept_at_finalization", throw_in_noexcept_at_finalization, METH_NOARGS, nullptr},
    {"linger_at_exit", linger_at_exit, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "_tarnic_testing_foreign", nullptr, -1, methods,
                      nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__tarnic_testing_foreign(void) { return PyModule_Create(&module); }
