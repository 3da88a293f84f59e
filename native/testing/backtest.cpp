// _tarnic_testing_backtest: the tests' hooks into portfolio runs (backtest/run_record.hpp). Once
// imported, every portfolio run in the process asks it whether to write untouched stock-days in
// stretches and hands it its record when it ends. Both are kept per thread: runs on other threads
// neither see this thread's switch nor overwrite its record.
// Test-only: built beside the package for the in-place and sanitizer builds, never put into a
// wheel.
#include "backtest/run_record.hpp"
#include "tarnic/runtime.hpp"

using namespace tarnic;
using namespace tarnic::backtest;

namespace {

thread_local bool defer_untouched_here = true;
thread_local bool recorded_here = false;
thread_local RunRecord last_record_here{};

bool defer_untouched() { return defer_untouched_here; }

void record(const RunRecord& run) {
  last_record_here = run;
  recorded_here = true;
}

const RunHooks hooks{sizeof(RunHooks), defer_untouched, record};

namespace switch_fn {
enum Arg : size_t { on, kCount };
const Param params[] = {{"on", "bool", Check::Any}};
}  // namespace switch_fn

// Sets whether this thread's order-frame runs write untouched stock-days in stretches (they do
// unless told otherwise); gives the setting it replaced.
Ref set_defer_untouched_body(Args& args) {
  PyObject* on = args[switch_fn::on];
  if (!PyBool_Check(on)) raise_expected("bool", on);
  const bool before = defer_untouched_here;
  defer_untouched_here = on == Py_True;
  return boolean(before);
}

// The record of the last portfolio run that ended on this thread, taken (None until another
// run ends): {"books": days on the run's books, "dictionaries": days on the dictionaries,
// "deferred": stock-days written in stretches}.
Ref take_last_run_body(Args&) {
  if (!recorded_here) return none();
  recorded_here = false;
  Ref out = dict();
  set_item(out, "books", integer(static_cast<long long>(last_record_here.books_days)));
  set_item(out, "dictionaries", integer(static_cast<long long>(last_record_here.dictionary_days)));
  set_item(out, "deferred", integer(static_cast<long long>(last_record_here.deferred_days)));
  return out;
}

const FunctionDecl set_defer_untouched_decl{"set_defer_untouched", param_table<switch_fn::kCount>(switch_fn::params),
                                            "bool", nullptr, set_defer_untouched_body};
const FunctionDecl take_last_run_decl{"take_last_run", {}, "Optional[dict]", nullptr, take_last_run_body};

void exec_backtest(Module& m) {
  m.def(set_defer_untouched_decl);
  m.def(take_last_run_decl);
  install_run_hooks(hooks);
}

}  // namespace

TARNIC_MODULE(_tarnic_testing_backtest, exec_backtest)
