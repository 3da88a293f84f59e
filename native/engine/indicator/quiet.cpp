/*
 * Opens a warnings.catch_warnings() scope with the filter "ignore" in force and later leaves it
 * through __exit__(None, None, None). If setting the filter fails, the scope is left and the
 * original error is raised again.
 */
#include "indicator/quiet.hpp"

#include "tarnic/call.hpp"

namespace tarnic::indicator {

namespace {
const Name n_catch_warnings("catch_warnings"), n_simplefilter("simplefilter"), n_enter("__enter__"),
    n_exit("__exit__");
}

Ref enter_ignored_warnings() {
  Ref warnings = import_module("warnings");
  Ref scope = call(attr(warnings, n_catch_warnings));
  method(scope, n_enter);
  try {
    method(warnings, n_simplefilter, {str("ignore")});
  } catch (const ErrorAlreadySet&) {
    {
      // The simplefilter error is held while __exit__ runs, so that it is the one rethrown.
      SavedError failure;
      leave_ignored_warnings(scope);
    }
    throw;
  }
  return scope;
}

void leave_ignored_warnings(Borrowed scope) {
  Ref nothing = none();
  method(scope, n_exit, {nothing, nothing, nothing});
}

Ref call_quietly(Borrowed fn, std::initializer_list<Borrowed> args, std::initializer_list<KW> kwargs) {
  return with_warnings_ignored([&] { return call(fn, args, kwargs); });
}

}  // namespace tarnic::indicator
