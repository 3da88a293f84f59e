// What a portfolio run tells the tests about itself, and the one switch they turn: where it kept
// its days (its own books, or the dictionaries handed to the day update) and how many stock-days
// it wrote in stretches, which the frames alone cannot show. The test-only module
// _tarnic_testing_backtest puts RunHooks in place when imported; in any other process there are
// none, and a run looks once and goes on without them. Every extension module links its own copy
// of this engine, so the hooks are shared as a capsule in the interpreter's dictionary for
// extension modules, not as a C++ global.
#pragma once
#include "tarnic/runtime.hpp"

#include <cstddef>
#include <cstdint>

namespace tarnic::backtest {

struct RunRecord {
  size_t books_days;       // days stepped on the run's own books
  size_t dictionary_days;  // days handed to the day update on the dictionaries
  size_t deferred_days;    // stock-days written in stretches of untouched days
};

// Called with the GIL held, on the thread of the run.
struct RunHooks {
  uint32_t size;  // sizeof(RunHooks) as the module that put them in place was built with
  // Whether an order-frame run writes its untouched stock-days in stretches (the tests compare
  // both ways).
  bool (*defer_untouched)();
  // The record of a run that ended, by returning or by raising.
  void (*record)(const RunRecord& record);
};

// The key and the capsule's name under which the hooks are kept.
constexpr const char* kRunHooksKey = "tarnic.backtest.run_hooks";

// The hooks in place, or null where none are.
const RunHooks* run_hooks();
// Puts `hooks` (which must outlive the interpreter) in place.
void install_run_hooks(const RunHooks& hooks);

}  // namespace tarnic::backtest
