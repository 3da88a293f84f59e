// The deadline of the service's answers.
//
// Every call posts through the module's `post` (requests' own: a connection pool of its own,
// opened and closed by that call), so no connection stays open from one call to the next.
//
// READ_TIMEOUT bounds the whole answer, status line and headers included, from the moment the
// request is posted, however slowly the service sends it. The sockets that a call connects while
// it posts (seen through the interpreter's "socket.connect" audit event on the calling thread)
// and the one its answer came on are watched: at the deadline they are shut, which ends the wait
// in progress, and the call raises ReadTimeout.
//
// The watching is done by one native thread per process that never enters the interpreter: it
// holds duplicates of the watched descriptors, all its state is plain C++ behind its own mutex,
// and it throws nothing. The interpreter's finalization, a fork or the end of the process have
// nothing of ours to stop or unwind on it. A call lets go of its duplicates under that mutex
// before it returns, so the thread never shuts a descriptor that means something else by then.
#include "core.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnic::core {

// A call being watched: the sockets it connected, as duplicates that belong to the watchdog.
struct WatchedCall {
  uint64_t id;
  Clock::time_point deadline;
  std::vector<int> sockets;
  bool shut = false;  // the deadline passed while the call was watched
};

// What the calls of one process share with its watchdog thread. A child made by fork starts a
// new one: the mutex may have been held by a thread the child does not have. Never freed: the
// thread may wait on it until the process ends.
struct Watchdog {
  pid_t pid;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<WatchedCall> watched;
  uint64_t next_id = 1;

  explicit Watchdog(pid_t owner) : pid(owner) {}
};

namespace {

const Name n_raw("raw"), n_connection("connection"), n_sock("sock"), n_content("content"), n_close("close"),
    n_request("request");

// As the system lists it (at most 15 characters).
constexpr const char* kThreadName = "tarnic-deadline";

// A socket connected after the deadline (the connection was slow) is shut on the next round.
constexpr auto kShutAgainAfter = std::chrono::milliseconds(50);

// The watchdog thread: shuts the sockets of every call whose deadline has passed, then waits
// for the next deadline or for a change.
void watch(Watchdog* w) noexcept {
#ifdef __linux__
  pthread_setname_np(pthread_self(), kThreadName);
#endif
  std::unique_lock<std::mutex> lock(w->mutex);
  for (;;) {
    Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (WatchedCall& call : w->watched) {
      if (call.deadline <= now) {
        call.shut = true;
        for (int fd : call.sockets) ::shutdown(fd, SHUT_RDWR);
        next = std::min(next, now + kShutAgainAfter);
      } else {
        next = std::min(next, call.deadline);
      }
    }
    if (next == Clock::time_point::max()) {
      w->changed.wait(lock);
    } else {
      w->changed.wait_until(lock, next);
    }
  }
}

// Read and replaced only by threads holding the GIL.
Watchdog* the_watchdog = nullptr;

Watchdog& process_watchdog() {
  pid_t pid = getpid();
  if (the_watchdog && the_watchdog->pid == pid) return *the_watchdog;
  auto* w = new Watchdog(pid);
  // The thread takes no signal: the process's signals stay with the interpreter's threads.
  sigset_t all, kept;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &kept);
  try {
    std::thread(watch, w).detach();
  } catch (const std::system_error& e) {
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    delete w;
    raise_text(PyExc_RuntimeError, "응답 시한을 지키는 스레드를 시작하지 못함: %S", {str(e.what())});
  }
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  the_watchdog = w;
  return *w;
}

// The deadline whose calls' connections this thread's "socket.connect" events add to, if any.
thread_local AnswerDeadline* connecting_for = nullptr;
// How many threads are posting: the audit hook of every other event returns at once.
std::atomic<int> posting_threads{0};

class ConnectsWatched {
  AnswerDeadline* outer_;

 public:
  explicit ConnectsWatched(AnswerDeadline* deadline) : outer_(connecting_for) {
    connecting_for = deadline;
    posting_threads.fetch_add(1, std::memory_order_relaxed);
  }
  ~ConnectsWatched() {
    connecting_for = outer_;
    posting_threads.fetch_sub(1, std::memory_order_relaxed);
  }
  ConnectsWatched(const ConnectsWatched&) = delete;
  ConnectsWatched& operator=(const ConnectsWatched&) = delete;
};

int on_audit_event(const char* event, PyObject* args, void*) {
  if (posting_threads.load(std::memory_order_relaxed) == 0) return 0;
  AnswerDeadline* deadline = connecting_for;
  if (!deadline || std::strcmp(event, "socket.connect") != 0) return 0;
  if (!PyTuple_Check(args) || PyTuple_GET_SIZE(args) < 1) return 0;
  return at_boundary(-1, [&] {
    deadline->watch_socket(PyTuple_GET_ITEM(args, 0));
    return 0;
  });
}

// The hook is the interpreter's for the life of the process (hooks cannot be removed); it is
// added with the first deadline.
void add_audit_hook() {
  static bool added = false;
  if (added) return;
  // Another hook may refuse it with a RuntimeError (then the answer's own socket is still
  // watched once it is known); any other error goes to the caller.
  check_int(PySys_AddAuditHook(on_audit_event, nullptr));
  added = true;
}

// A descriptor of the connection that `response` came on, or -1 (an answer of another kind).
int answer_socket(PyObject* response) {
  static const Name* const chain[] = {&n_raw, &n_connection, &n_sock};
  Ref object = Ref::borrow(response);
  for (const Name* name : chain) {
    PyObject* next = PyObject_GetAttr(object.get(), name->get());
    if (!next) {
      clear_expected(PyExc_AttributeError);
      return -1;
    }
    object = Ref::steal(next);
    if (is_none(object)) return -1;
  }
  int fd = PyObject_AsFileDescriptor(object.get());
  if (fd < 0) throw ErrorAlreadySet{};
  return fd;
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

AnswerDeadline::AnswerDeadline(PyObject* read_timeout) : read_timeout_(Ref::borrow(read_timeout)) {
  Clock::time_point posted = Clock::now();
  if (is_none(read_timeout)) return;
  double seconds = PyFloat_AsDouble(read_timeout);
  check_no_error();
  // The longest setting (threading.TIMEOUT_MAX) may lie beyond the clock's range.
  double room = std::chrono::duration<double>(Clock::time_point::max() - posted).count();
  deadline_ = seconds >= room
                  ? Clock::time_point::max()
                  : posted + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  add_audit_hook();
  Watchdog& w = process_watchdog();
  std::lock_guard<std::mutex> lock(w.mutex);
  id_ = w.next_id++;
  w.watched.push_back({id_, deadline_, {}, false});
  watchdog_ = &w;
  w.changed.notify_one();
}

AnswerDeadline::~AnswerDeadline() { finish(); }

bool AnswerDeadline::finish() noexcept {
  if (!watchdog_) return past_deadline();
  Watchdog& w = *std::exchange(watchdog_, nullptr);
  // In a child forked while this call ran, the mutex may be held by a thread it does not have.
  if (w.pid != getpid()) return true;
  std::lock_guard<std::mutex> lock(w.mutex);
  auto call = std::find_if(w.watched.begin(), w.watched.end(), [&](const WatchedCall& c) { return c.id == id_; });
  if (call == w.watched.end()) return true;
  bool shut = call->shut;
  for (int fd : call->sockets) ::close(fd);
  w.watched.erase(call);
  return shut || past_deadline();
}

bool AnswerDeadline::past_deadline() const noexcept { return id_ != 0 && Clock::now() >= deadline_; }

void AnswerDeadline::watch_socket(PyObject* socket) {
  if (!watchdog_) return;
  Ref held = Ref::borrow(socket);
  int fd = PyObject_AsFileDescriptor(held.get());
  if (fd < 0) throw ErrorAlreadySet{};
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    PyErr_SetFromErrno(PyExc_OSError);
    throw ErrorAlreadySet{};
  }
  Watchdog& w = *watchdog_;
  std::lock_guard<std::mutex> lock(w.mutex);
  auto call = std::find_if(w.watched.begin(), w.watched.end(), [&](const WatchedCall& c) { return c.id == id_; });
  if (call == w.watched.end()) {
    ::close(own);
    return;
  }
  call->sockets.push_back(own);
  if (call->shut) ::shutdown(own, SHUT_RDWR);
  w.changed.notify_one();
}

Ref AnswerDeadline::post(const std::function<Ref()>& send) {
  if (!watchdog_) return send();
  Ref response;
  try {
    ConnectsWatched watched(this);
    response = send();
  } catch (const ErrorAlreadySet&) {
    // A failure past the deadline is the watchdog's doing (or as good as): the caller hears of
    // the deadline. An interruption (KeyboardInterrupt and the like) goes out as it is.
    if (!PyErr_ExceptionMatches(PyExc_Exception) || !finish()) throw;
    SavedError failed;
    Ref request = Ref::steal(PyObject_GetAttr(failed.get(), n_request.get()));
    if (!request) {
      clear_expected(PyExc_AttributeError);
      request = Ref::borrow(Py_None);
    }
    failed.clear();
    raise_read_timeout(request);
  }
  if (past_deadline()) {
    finish();
    method(response, n_close);
    raise_read_timeout(attr(response, n_request));
  }
  return response;
}

void AnswerDeadline::receive(PyObject* response) {
  if (watchdog_) {
    int fd = answer_socket(response);
    if (fd >= 0) {
      Ref socket = integer(fd);
      watch_socket(socket.get());
    }
  }
  Ref content = Ref::steal(PyObject_GetAttr(response, n_content.get()));
  SavedError read_error;
  bool late = finish();
  if (!late && content) return;
  if (!late) {
    read_error.restore();
    close_and_raise(response);
  }
  // Past the deadline a read error only reports the connection that was shut.
  read_error.clear();
  method(response, n_close);
  raise_read_timeout(attr(response, n_request));
}

void AnswerDeadline::raise_read_timeout(const Ref& request) {
  Ref read_timeout_error = attr(import_module("requests.exceptions"), "ReadTimeout");
  Ref message = format_text("응답 전체가 READ_TIMEOUT(%S초) 안에 도착하지 않음", {read_timeout_});
  Ref error = call(read_timeout_error, {message}, {{n_request, request}});
  PyErr_SetObject(read_timeout_error.get(), error.get());
  throw ErrorAlreadySet{};
}

}  // namespace tarnic::core
