#include "backtest/frames/pandas.hpp"

#include "backtest/accounting/schema.hpp"
#include "tarnic/array.hpp"

#include <cstdlib>
#include <cstring>

namespace tarnic::backtest {

namespace {

const Name n_Index("Index"), n_version("__version__");

// TARNIC_FRAME_BUILDER=public forces the public constructor (read once per process).
bool public_builder_forced() {
  static const bool forced = [] {
    const char* v = std::getenv("TARNIC_FRAME_BUILDER");
    return v && std::strcmp(v, "public") == 0;
  }();
  return forced;
}

// Whether pandas' internals build the frames (1 yes, 0 no, -1 not known yet). Every module that
// builds frames links its own copy of this engine: the verdict is kept for the process in the
// interpreter's dictionary for extension modules, so that pandas is tried and the slower path
// reported once.
constexpr const char* kInternalsVerdict = "tarnic.backtest.frame_internals";

int shared_verdict() {
  PyObject* shared = PyInterpreterState_GetDict(PyInterpreterState_Get());
  if (!shared) return -1;
  PyObject* v = PyDict_GetItemString(shared, kInternalsVerdict);
  return v ? (v == Py_True ? 1 : 0) : -1;
}

void record_verdict(bool holds) {
  PyObject* shared = PyInterpreterState_GetDict(PyInterpreterState_Get());
  if (shared) check_int(PyDict_SetItemString(shared, kInternalsVerdict, holds ? Py_True : Py_False));
}

// The backtests still run on a pandas whose internals differ, through the public constructor:
// said once, since every day of a run then costs many times more.
void warn_public_builder(const Ref& pd) {
  Ref message = format_text("pandas %S의 내부 구조를 쓸 수 없어 백테스트가 느리게 실행됨", {attr(pd, n_version)});
  check_int(PyErr_WarnEx(PyExc_RuntimeWarning, utf8(message), 1));
}

template <size_t N>
Ref column_index(PyObject* pd, const Column (&schema)[N]) {
  Ref names = check(PyList_New(0));
  for (const Column& c : schema) check_int(PyList_Append(names.get(), str(c.name).get()));
  return call(attr(pd, n_Index), {names});
}

}  // namespace

Pandas::Pandas(Borrowed pd) : pd_(Ref::borrow(pd.p)) { np_ = import_module("numpy"); }

const Ref& Pandas::result_columns() {
  if (!result_columns_) result_columns_ = column_index(pd_.get(), kResultSchema);
  return result_columns_;
}

const Ref& Pandas::position_columns() {
  if (!position_columns_) position_columns_ = column_index(pd_.get(), kPositionSchema);
  return position_columns_;
}

void Pandas::choose_builder() {
  std::shared_ptr<FrameBuilder>& builder_ = chosen_->builder;
  // The public constructor builds meanwhile, and whenever the internals are not taken.
  builder_ = public_builder(pd_);
  if (public_builder_forced()) return;
  const int verdict = shared_verdict();
  if (verdict == 0) return;
  std::shared_ptr<FrameBuilder> internals = internals_builder(pd_, np_);
  if (verdict == 1) {
    if (internals) builder_ = std::move(internals);
    return;
  }
  // First use in the process: the frames are built through the internals as a trial (the builders
  // ask this object again meanwhile), and kept to only when they come out as expected.
  bool holds = false;
  if (internals) {
    std::shared_ptr<FrameBuilder> fallback = std::move(builder_);
    builder_ = std::move(internals);
    try {
      holds = internals_hold(*this);
    } catch (const ErrorAlreadySet&) {
      builder_ = fallback;
      clear_expected(PyExc_Exception);
    }
    if (!holds) builder_ = std::move(fallback);
  }
  record_verdict(holds);
  if (!holds) warn_public_builder(pd_);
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
