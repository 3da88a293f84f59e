/*
 * Maps stock code objects to small indexes for rows and parcels, and finds a result book's latest
 * dated day from its own rows and its carried frame.
 */
#include "backtest/frames.hpp"

#include "backtest/dates.hpp"

#include <algorithm>

namespace tarnic::backtest {

uint32_t Symbols::intern(PyObject* value) {
  // The same object as the previous call returns its index without a scan.
  if (last_ != UINT32_MAX && objects_[last_].get() == value) return last_;
  for (uint32_t i = 0; i < objects_.size(); ++i) {
    PyObject* o = objects_[i].get();
    if (o == value || (PyUnicode_CheckExact(o) && PyUnicode_CheckExact(value) && PyUnicode_Compare(o, value) == 0)) {
      last_ = i;
      return i;
    }
  }
  // An error left by a string comparison is raised here, before the value is added.
  if (PyErr_Occurred()) throw ErrorAlreadySet{};
  objects_.push_back(Ref::borrow(value));
  if (!PyUnicode_CheckExact(value)) all_str_ = false;
  last_ = static_cast<uint32_t>(objects_.size() - 1);
  return last_;
}

bool ResultBook::last_day(int64_t& day) const {
  if (!rows.date.empty()) {
    // Rows settled here come after every carried row and ascend.
    int64_t best = kNaT;
    // Rows without a date (NaT) are skipped; if every row lacks one, the carried frame's day
    // decides.
    for (int64_t d : rows.date)
      if (d != kNaT && d > best) best = d;
    if (best != kNaT) {
      const int64_t rd = day_of_ns(best);
      day = carried_has_day ? std::max(rd, carried_last_day) : rd;
      return true;
    }
  }
  if (carried_has_day) {
    day = carried_last_day;
    return true;
  }
  return false;
}

void ResultBook::clear() { *this = ResultBook(); }

}  // namespace tarnic::backtest
