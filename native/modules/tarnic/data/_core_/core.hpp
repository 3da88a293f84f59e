// tarnic.data._core_: the one road to the market data service (call_api) and the formatting of
// its answers into named, typed, ordered columns (format_columns). The sources of this folder:
//   the transport: service.cpp (where requests may go), request.cpp (call_api: the request),
//     deadline.cpp (the deadline of the answers), answer.cpp (the answer's status and form);
//   the formatting: format.cpp (format_columns), ranges.cpp (its integer columns' ranges),
//     dates.cpp (its dates and times built from the service's numbers);
//   docs.cpp (the help texts) and module.cpp (the module body).
#pragma once
#include "tarnic/runtime.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace tarnic::core {

// Raises `type(*args)` as it is, so that Exception(None) keeps None as its single argument.
[[noreturn]] inline void raise_instance(PyObject* type, Borrowed arg) {
  Ref exc = call(type, {arg});
  PyErr_SetObject(type, exc.get());
  throw ErrorAlreadySet{};
}

// ---- the transport ----

// The base URL of an install that names no service.
Ref initial_api_url();
// RuntimeError naming the settings while the base URL is the placeholder of an install that
// names no service.
void check_configured(PyObject* base);
// A base URL that may receive credentials; `strict` also asks for scheme and host only (the
// environment setting).
void check_base_url(PyObject* base, bool strict);
// An endpoint path on the service host.
void check_endpoint(PyObject* url);

using Clock = std::chrono::steady_clock;

struct Watchdog;

// The deadline of one call's answer: READ_TIMEOUT seconds after the request is posted (none for
// None). Made right before posting; once it is gone nothing of the call is watched.
class AnswerDeadline {
 public:
  explicit AnswerDeadline(PyObject* read_timeout);
  ~AnswerDeadline();
  AnswerDeadline(const AnswerDeadline&) = delete;
  AnswerDeadline& operator=(const AnswerDeadline&) = delete;

  // `send()`, which posts the request, with the sockets this thread connects meanwhile watched;
  // ReadTimeout when it fails, or returns, past the deadline.
  Ref post(const std::function<Ref()>& send);
  // Reads the whole body of the streamed answer within the deadline, else ReadTimeout; an
  // answer that fails is closed.
  void receive(PyObject* response);
  // Watches one more socket of the call until the call is done.
  void watch_socket(PyObject* socket);

 private:
  // Stops watching; whether the deadline has passed (or the sockets were shut for it).
  bool finish() noexcept;
  bool past_deadline() const noexcept;
  [[noreturn]] void raise_read_timeout(const Ref& request);

  Ref read_timeout_;
  Clock::time_point deadline_{};
  uint64_t id_ = 0;  // 0: no deadline
  Watchdog* watchdog_ = nullptr;  // the process's, while this call is watched
};

// The rows (`results`) of a received answer: HTTPError or the service's refusal for an answer
// outside 2xx, the service's refusal for a false `success`, ValueError for a malformed answer.
Ref answer_rows(PyObject* response);
// ValueError unless every row carries every service field that the column_info list names.
void check_rows_have_fields(PyObject* results, PyObject* column_info);

// ---- the formatting ----

// One column_info entry, unpacked.
struct ColumnEntry {
  Ref code, name, type;
};

// ValueError unless every column that `conversions` (column name -> type) sends to a numpy
// integer dtype holds only numbers of its range; the error names the entry's service field.
void check_integer_ranges(PyObject* df, PyObject* conversions, const std::vector<ColumnEntry>& entries);

// Days since 1970 (an int64 array) of a column of numbers YYYYMMDD or of datetime64[ns] values
// (their dates); an empty Ref unless every value is a day of the years 1900 to 2200.
Ref days_of(Borrowed column);
// Those days' midnights as datetime64[ns].
Ref midnights_of(Borrowed days);
// The instants of the days at the times of day of time fields HHMMSScc, as datetime64[ns]; an
// empty Ref unless every field is a time of day.
Ref instants_of(Borrowed days, Borrowed time_fields);

// ---- the functions ----

extern const char* const kCallApiDoc;
extern const char* const kFormatColumnsDoc;
extern const FunctionDecl call_api_decl;
extern const FunctionDecl format_columns_decl;

}  // namespace tarnic::core
