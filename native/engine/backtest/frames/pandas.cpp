#include "backtest/frames/pandas.hpp"

#include "backtest/accounting/schema.hpp"
#include "tarnic/array.hpp"

#include <cstdlib>
#include <cstring>

namespace tarnic::backtest {

namespace {

const Name n_version("__version__");

// TARNIC_FRAME_BUILDER=public forces the public constructor (read once per process).
bool public_builder_forced() {
  static const bool forced = [] {
    const char* v = std::getenv("TARNIC_FRAME_BUILDER");
    return v && std::strcmp(v, "public") == 0;
  }();
  return forced;
}

// What pandas' internals were found to do (kRecords: read frames right; kBuilds: build them too;
// -1 not known yet). Every module that builds frames links its own copy of this engine: the
// verdict is kept for the process in the interpreter's dictionary for extension modules, so that
// pandas is tried and the slower path reported once.
constexpr const char* kInternalsVerdict = "tarnic.backtest.frame_internals";
constexpr long kNone = 0, kRecords = 1, kBuilds = 2;

long shared_verdict() {
  PyObject* shared = PyInterpreterState_GetDict(PyInterpreterState_Get());
  if (!shared) return -1;
  PyObject* v = PyDict_GetItemString(shared, kInternalsVerdict);
  if (!v || !PyLong_CheckExact(v)) return -1;
  const long verdict = PyLong_AsLong(v);
  if (verdict == -1) check_no_error();
  return verdict;
}

void record_verdict(long verdict) {
  PyObject* shared = PyInterpreterState_GetDict(PyInterpreterState_Get());
  if (shared) check_int(PyDict_SetItemString(shared, kInternalsVerdict, integer(verdict).get()));
}

// The backtests still run on a pandas whose internals differ, through the public constructor:
// said once, since every day of a run then costs many times more.
void warn_public_builder(const Ref& pd) {
  Ref message = format_text("pandas %S의 내부 구조를 쓸 수 없어 백테스트가 느리게 실행됨", {attr(pd, n_version)});
  check_int(PyErr_WarnEx(PyExc_RuntimeWarning, utf8(message), 1));
}

template <size_t N>
Ref column_index(const Column (&schema)[N]) {
  Ref names = check(PyList_New(0));
  for (const Column& c : schema) check_int(PyList_Append(names.get(), str(c.name).get()));
  return object_labels_index(names);
}

}  // namespace

Pandas::Pandas(Borrowed pd) : pd_(Ref::borrow(pd.p)) { np_ = import_module("numpy"); }

const Ref& Pandas::result_columns() {
  if (!result_columns_) result_columns_ = column_index(kResultSchema);
  return result_columns_;
}

const Ref& Pandas::position_columns() {
  if (!position_columns_) position_columns_ = column_index(kPositionSchema);
  return position_columns_;
}

void Pandas::choose_builder() {
  Chosen& chosen = *chosen_;
  // The public API builds meanwhile, and whenever the internals are not taken.
  std::shared_ptr<FrameBuilder> public_api = public_builder(pd_);
  chosen.builder = public_api;
  chosen.records = false;
  const bool forced = public_builder_forced();
  std::shared_ptr<FrameBuilder> internals = forced ? nullptr : internals_builder(pd_, np_);
  long verdict = shared_verdict();
  if (verdict < 0) {
    // First use in the process: frames are built, recorded and checked as a trial (the builders
    // ask this object again meanwhile), the internals kept to only where they come out as
    // expected.
    verdict = kNone;
    try {
      chosen.records = true;
      if (records_hold(*this)) {
        verdict = kRecords;
        if (internals) {
          chosen.builder = internals;
          if (internals_hold(*this)) verdict = kBuilds;
        }
      }
    } catch (const ErrorAlreadySet&) {
      chosen.builder = public_api;
      chosen.records = false;
      clear_expected(PyExc_Exception);
    }
    // Forced to the public API (for the whole process), the building is not tried nor reported.
    record_verdict(verdict);
    if (!forced && verdict < kBuilds) warn_public_builder(pd_);
  }
  chosen.records = verdict >= kRecords;
  chosen.builder = verdict >= kBuilds && internals ? internals : public_api;
  // The internals read frames right: the runtime reads their columns through them too.
  if (chosen.records) set_column_reader(&internals_column_values);
}

std::unique_ptr<FrameRecord> Pandas::record(const Ref& frame) {
  builder();
  return chosen_->records ? record_through_internals(frame) : nullptr;
}

Ref string_dtype(const Ref& pd) {
  static const Name n_StringDtype("StringDtype");
  return call(attr(pd, n_StringDtype), {str("python")});
}

Ref positions_list(std::initializer_list<int> positions) {
  Ref list = check(PyList_New(0));
  for (int p : positions) check_int(PyList_Append(list.get(), integer(p).get()));
  return list;
}

}  // namespace tarnic::backtest
