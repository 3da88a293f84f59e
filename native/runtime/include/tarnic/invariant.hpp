// Checks of what a class holds true between its operations (the legal states of its members).
// Compiled only where TARNIC_CHECK_INVARIANTS is defined: the sanitizer build and a Debug build
// (CMakeLists.txt); elsewhere TARNIC_INVARIANT is nothing and its condition is not evaluated.
// A failed check is a fault of this code, never of the caller's input: it names the condition and
// the place and aborts, so that the test run fails where the state went wrong.
#pragma once

#ifdef TARNIC_CHECK_INVARIANTS
#include <cstdio>
#include <cstdlib>

namespace tarnic {

[[noreturn]] inline void invariant_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tarnic

#define TARNIC_INVARIANT(condition) \
  ((condition) ? static_cast<void>(0) : ::tarnic::invariant_failed(#condition, __FILE__, __LINE__))
#else
#define TARNIC_INVARIANT(condition) static_cast<void>(0)
#endif
