// The checks of a backtest's arguments (checks.hpp).
#include "backtest/checks.hpp"

#include <cmath>

namespace tarnic::backtest {

void check_exact_int(PyObject* v, const char* name) {
  if (!PyLong_CheckExact(v))
    raise(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name, "int",
          Py_TYPE(v)->tp_name);
}

void check_costs(PyObject* broker_fee_percent, PyObject* exchange_fee_percent, PyObject* trade_tax_percent,
                 PyObject* slippage_tick) {
  struct Rate {
    PyObject* value;
    const char* negative;
    const char* not_a_number;
    const char* infinite;
  };
  const Rate rates[] = {
      {broker_fee_percent, "증권사 수수료율이 음수", "증권사 수수료율이 숫자가 아님", "증권사 수수료율이 무한대"},
      {exchange_fee_percent, "유관기관 수수료율이 음수", "유관기관 수수료율이 숫자가 아님", "유관기관 수수료율이 무한대"},
      {trade_tax_percent, "증권양도세율이 음수", "증권양도세율이 숫자가 아님", "증권양도세율이 무한대"}};
  for (const Rate& r : rates) {
    // The parser made each rate a float.
    const double v = PyFloat_AS_DOUBLE(r.value);
    if (std::isnan(v)) raise_utf8(PyExc_ValueError, r.not_a_number);
    if (v < 0) raise_utf8(PyExc_ValueError, r.negative);
    if (std::isinf(v)) raise_utf8(PyExc_ValueError, r.infinite);
  }
  // The parser made the slippage an exact int; fewer ticks than none would fill better than the close.
  Ref zero = integer(0);
  if (check_int(PyObject_RichCompareBool(slippage_tick, zero.get(), Py_LT)) == 1)
    raise_utf8(PyExc_ValueError, "슬리피지 호가단위 수가 음수");
}

}  // namespace tarnic::backtest
