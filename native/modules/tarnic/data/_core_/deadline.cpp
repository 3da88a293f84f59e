// The deadline of the service's answers.
//
// Every call posts through the module's `post` (requests' own: a connection pool of its own,
// opened and closed by that call), so no connection stays open from one call to the next.
//
// READ_TIMEOUT bounds the whole answer, however slowly the service sends it: one watchdog thread
// per process (not one per request) shuts a late answer's connection for reading, which ends the
// read in progress. A reader arms its answer before reading and disarms it after, both under the
// watchdog's lock, and the watchdog shuts an answer only while it is armed and under that lock.
#include "core.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tarnic::core {

namespace {

const Name n_Condition("Condition"), n_Thread("Thread"), n_target("target"),
    n_name("name"), n_daemon("daemon"), n_start("start"), n_is_alive("is_alive"), n_acquire("acquire"),
    n_release("release"), n_wait("wait"), n_notify("notify"), n_raw("raw"), n_shutdown("shutdown"),
    n_content("content"), n_close("close"), n_request("request");

// The longest single wait of the watchdog; it waits again for a later deadline.
constexpr double kLongestWait = 3600.0;

long current_process() {
#ifdef _WIN32
  return 0;
#else
  return static_cast<long>(getpid());
#endif
}

double seconds_now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// An answer being read, with the moment by which it must be complete.
struct Armed {
  uint64_t id;
  double deadline;  // seconds on the steady clock
  Ref response;
};

// What the calls of one process share. A child made by fork starts afresh: the lock may have
// been held by a thread that the child does not have.
// The objects are never freed: a process has one of these for its life.
struct Process {
  long pid = 0;
  Ref condition;  // threading.Condition: guards `armed`, wakes the watchdog
  Ref watchdog;   // the watchdog thread, once started
  std::vector<Armed> armed;
  uint64_t next_id = 1;
};

Process* the_process = nullptr;

PyObject* watch(PyObject* self, PyObject*);
PyMethodDef watch_def = {"tarnic_answer_deadlines", watch, METH_NOARGS, nullptr};

Process& process() {
  long pid = current_process();
  if (the_process && the_process->pid == pid) return *the_process;
  auto fresh = std::make_unique<Process>();
  fresh->pid = pid;
  fresh->condition = call(attr(import_module("threading"), n_Condition));
  // Another thread may have set one up while these calls ran: the first one stays.
  if (!the_process || the_process->pid != pid) the_process = fresh.release();
  return *the_process;
}

// `with condition:` for C++ scopes; the lock is released on every way out.
class Locked {
  const Ref& condition_;

 public:
  explicit Locked(const Ref& condition) : condition_(condition) { method(condition_, n_acquire); }
  ~Locked() {
    // A pending error (the reason the scope is left) must survive the release.
    SavedError pending;
    PyObject* done = PyObject_CallMethodNoArgs(condition_.get(), n_release.get());
    if (!done) PyErr_WriteUnraisable(condition_.get());
    Py_XDECREF(done);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

// Shuts an answer's connection for reading. Its own failures do not matter (the answer may be
// complete and its connection handed back by then): the reading side decides what the caller
// sees.
void stop_reading(PyObject* response) {
  PyObject* raw = PyObject_GetAttr(response, n_raw.get());
  PyObject* done = raw ? PyObject_CallMethodNoArgs(raw, n_shutdown.get()) : nullptr;
  Py_XDECREF(done);
  Py_XDECREF(raw);
  PyErr_Clear();
}

// One round of the watchdog, under the lock: shut what is due, then wait for the next deadline
// or for a new answer to watch.
void watch_round(Process& p) {
  Locked locked(p.condition);
  double now = seconds_now();
  // Taken out of the list before any Python code runs: that code may arm or disarm answers.
  std::vector<Armed> due;
  double next = INFINITY;
  for (size_t i = 0; i < p.armed.size();) {
    if (p.armed[i].deadline <= now) {
      due.push_back(std::move(p.armed[i]));
      p.armed.erase(p.armed.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      next = std::fmin(next, p.armed[i].deadline);
      ++i;
    }
  }
  for (const Armed& a : due) stop_reading(a.response.get());
  due.clear();
  if (next == INFINITY) {
    method(p.condition, n_wait);
  } else {
    method(p.condition, n_wait, {floating(std::fmin(next - now, kLongestWait))});
  }
}

PyObject* watch(PyObject* self, PyObject*) {
  auto* p = static_cast<Process*>(PyCapsule_GetPointer(self, nullptr));
  if (!p) return nullptr;
  try {
    for (;;) watch_round(*p);
  } catch (...) {
    // The thread ends; the next answer to watch starts another.
    PyErr_Clear();
  }
  Py_RETURN_NONE;
}

void ensure_watchdog(Process& p) {
  if (p.watchdog && truth(method(p.watchdog, n_is_alive))) return;
  Ref self = check(PyCapsule_New(&p, nullptr, nullptr));
  Ref target = check(PyCFunction_New(&watch_def, self.get()));
  Ref thread = call(attr(import_module("threading"), n_Thread), {},
                    {{n_target, target}, {n_name, str("tarnic-answer-deadlines")}, {n_daemon, Py_True}});
  method(thread, n_start);
  p.watchdog = thread;
}

// The id of the armed answer.
uint64_t arm(Process& p, PyObject* response, double deadline) {
  Locked locked(p.condition);
  ensure_watchdog(p);
  bool earliest = true;
  for (const Armed& a : p.armed) earliest = earliest && deadline < a.deadline;
  uint64_t id = p.next_id++;
  p.armed.push_back({id, deadline, Ref::borrow(response)});
  if (earliest) method(p.condition, n_notify);
  return id;
}

// Whether the answer was still armed: false once the watchdog has shut it.
bool disarm(Process& p, uint64_t id) {
  Armed removed{};
  {
    Locked locked(p.condition);
    for (size_t i = 0; i < p.armed.size(); ++i) {
      if (p.armed[i].id == id) {
        removed = std::move(p.armed[i]);
        p.armed.erase(p.armed.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  return removed.id == id;
}

[[noreturn]] void raise_read_timeout(PyObject* response, PyObject* read_timeout) {
  method(response, n_close);
  Ref read_timeout_error = attr(import_module("requests.exceptions"), "ReadTimeout");
  Ref message = format_text("응답 전체가 READ_TIMEOUT(%S초) 안에 도착하지 않음", {read_timeout});
  Ref error = call(read_timeout_error, {message}, {{n_request, attr(response, n_request)}});
  PyErr_SetObject(read_timeout_error.get(), error.get());
  throw ErrorAlreadySet{};
}

// Closing an answer that failed lets its connection go at once. The answer's own error is the
// one the caller sees.
[[noreturn]] void close_and_raise(PyObject* response) {
  SavedError failed;
  PyObject* closed = PyObject_CallMethodNoArgs(response, n_close.get());
  Py_XDECREF(closed);
  PyErr_Clear();
  failed.restore();
  throw ErrorAlreadySet{};
}

}  // namespace

void receive_answer(PyObject* response, PyObject* read_timeout, Clock::time_point sent) {
  if (is_none(read_timeout)) {
    Ref content = Ref::steal(PyObject_GetAttr(response, n_content.get()));
    if (!content) close_and_raise(response);
    return;
  }
  double limit = PyFloat_AsDouble(read_timeout);
  check_no_error();
  double deadline = std::chrono::duration<double>(sent.time_since_epoch()).count() + limit;
  if (seconds_now() >= deadline) raise_read_timeout(response, read_timeout);
  Process& p = process();
  uint64_t id = 0;
  try {
    id = arm(p, response, deadline);
  } catch (const ErrorAlreadySet&) {
    close_and_raise(response);
  }
  Ref content = Ref::steal(PyObject_GetAttr(response, n_content.get()));
  SavedError read_error;
  bool shut = false;
  try {
    shut = !disarm(p, id);
  } catch (const ErrorAlreadySet&) {
    // Interrupted while waiting for the lock: that error goes out; the watchdog keeps the
    // answer armed until its deadline and then lets it go.
    read_error.clear();
    close_and_raise(response);
  }
  bool in_time = !shut && seconds_now() < deadline;
  if (in_time && content) return;
  if (in_time) {
    read_error.restore();
    close_and_raise(response);
  }
  // Past the deadline a read error only reports the connection the watchdog shut.
  read_error.clear();
  raise_read_timeout(response, read_timeout);
}

}  // namespace tarnic::core
