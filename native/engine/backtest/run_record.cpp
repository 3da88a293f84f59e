/*
 * Finds and installs the run hooks that extension modules share through a capsule in the
 * interpreter's dictionary. run_hooks returns null without an error in each of these cases: no
 * dictionary, no entry, a capsule of another name, or a struct whose size or function pointers do
 * not match. install_run_hooks replaces any earlier entry under the key.
 */
#include "backtest/run_record.hpp"

namespace tarnic::backtest {

namespace {

const Name n_run_hooks_key(kRunHooksKey);

}  // namespace

const RunHooks* run_hooks() {
  PyObject* shared = PyInterpreterState_GetDict(PyInterpreterState_Get());
  if (!shared) return nullptr;
  PyObject* capsule = PyDict_GetItemWithError(shared, n_run_hooks_key.get());
  if (!capsule) {
    check_no_error();
    return nullptr;
  }
  // Anything else under the key is not ours to call.
  if (!PyCapsule_IsValid(capsule, kRunHooksKey)) return nullptr;
  auto* hooks = static_cast<const RunHooks*>(PyCapsule_GetPointer(capsule, kRunHooksKey));
  if (!hooks) check_no_error();
  // A size other than this build's sizeof(RunHooks) means the installing module used a different
  // layout, so its pointers are not used.
  if (!hooks || hooks->size != sizeof(RunHooks) || !hooks->defer_untouched || !hooks->record) return nullptr;
  return hooks;
}

void install_run_hooks(const RunHooks& hooks) {
  PyObject* shared = PyInterpreterState_GetDict(PyInterpreterState_Get());
  if (!shared) raise(PyExc_RuntimeError, "no dictionary for extension modules in this interpreter");
  Ref capsule = check(PyCapsule_New(const_cast<RunHooks*>(&hooks), kRunHooksKey, nullptr));
  check_int(PyDict_SetItem(shared, n_run_hooks_key.get(), capsule.get()));
}

}  // namespace tarnic::backtest
