// An immutable Python object that depends on a length alone (a slice, a range), made again only
// when another length is asked: a portfolio grows all of its stocks' frames to the calendar's
// length on a day, so one object serves every stock. Kept for the process; used under the GIL only.
#pragma once
#include "tarnic/call.hpp"

#include <cstddef>
#include <cstdint>

namespace tarnic::backtest {

class ByLength {
 public:
  // The object of length `n`, made by `make(n)` (a new reference) when the last one asked was of
  // another length. Borrowed: it lives until another length is asked.
  template <class Make>
  PyObject* get(size_t n, Make&& make) {
    if (n != length_ || !object_) {
      Ref made = make(n);
      Py_XSETREF(object_, made.release());
      length_ = n;
    }
    return object_;
  }

 private:
  size_t length_ = SIZE_MAX;
  PyObject* object_ = nullptr;
};

}  // namespace tarnic::backtest
