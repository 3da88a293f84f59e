// Views of a ledger's columns brought to another length in place. A frame grown every day would
// otherwise take four new numpy views a day, each through numpy's index parsing; a view that
// nothing but the frame holds can take the new length itself, as numpy's own view of the new
// length would have it: the same memory, strides, dtype and base, its contiguity worked out anew.
// numpy's array object is read through its documented field layout, which is tried once per
// process against what numpy tells through Python (`available`): where it does not match, views
// are always made anew.
#pragma once
#include "tarnic/ref.hpp"

namespace tarnic::backtest::recut {

// Whether arrays of this numpy are read right (tried on first call, kept for the process).
bool available();
// `view` is an ndarray cut from `shaped` along its last axis from the start (`shaped[..., :m]`):
// the same memory, leading dimensions, strides, dtype, base and flags but for contiguity, with
// a last dimension of at most that of `shaped`. Only asked once `available`.
bool cut_from(PyObject* view, PyObject* shaped);
// `view` (found `cut_from` `shaped`) becomes what `shaped[..., :n]` would be; n is at most the
// last dimension of `shaped`.
void cut_to(PyObject* view, Py_ssize_t n);

}  // namespace tarnic::backtest::recut
