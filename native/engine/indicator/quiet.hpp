// Python's warnings ignored for the length of a call into pandas_ta.
//
// pandas_ta's code is not the caller's: what it warns about (deprecated pandas it uses, such as
// Timestamp.dayofyear when it is imported on pandas 3.1; numpy's divisions by zero inside its
// formulas) is nothing the caller can act on, and where the caller has turned warnings into
// errors (a test suite's `filterwarnings = error`) it would fail the indicator. The scope is
// warnings.catch_warnings() with the filter "ignore" in front, entered before the call and left
// after it, also when the call raises; only the calls into pandas_ta are wrapped, so a warning
// from the engine's own use of pandas still reaches the caller (and the tests).
#pragma once
#include "tarnic/call.hpp"
#include "tarnic/error.hpp"
#include "tarnic/ref.hpp"

#include <exception>
#include <initializer_list>

namespace tarnic::indicator {

// warnings.catch_warnings(), entered, with warnings.simplefilter("ignore") in force.
Ref enter_ignored_warnings();
// Leaves the scope `enter_ignored_warnings` gave (its __exit__ with no exception).
void leave_ignored_warnings(Borrowed scope);

// body() with warnings ignored. An error of the body goes out as it was raised; one of leaving
// the scope replaces it only where leaving fails.
template <class Body>
auto with_warnings_ignored(Body&& body) -> decltype(body()) {
  Ref scope = enter_ignored_warnings();
  decltype(body()) out;
  try {
    out = body();
  } catch (const ErrorAlreadySet&) {
    {
      SavedError failure;  // the body's error, put back once the scope is left
      leave_ignored_warnings(scope);
    }
    throw;
  } catch (const std::exception&) {
    leave_ignored_warnings(scope);
    throw;
  }
  leave_ignored_warnings(scope);
  return out;
}

// fn(*args, **kwargs) with warnings ignored: a call of a pandas_ta function.
Ref call_quietly(Borrowed fn, std::initializer_list<Borrowed> args = {}, std::initializer_list<KW> kwargs = {});

}  // namespace tarnic::indicator
