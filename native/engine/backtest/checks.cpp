// The checks of a backtest's arguments (checks.hpp).
#include "backtest/checks.hpp"

#include "backtest/hooks.hpp"
#include "tarnic/function.hpp"

#include <cmath>

namespace tarnic::backtest {

namespace {
// Names looked up on the inspect module, on a signature and on its parameter mapping, plus the
// global date converter.
const Name n_inspect("inspect"), n_signature("signature"), n_parameters("parameters"), n_keys("keys"),
    n__date2dt("_date2dt");
}  // namespace

void check_exact_int(PyObject* v, const char* name) {
  // Only a value that is not exactly an int goes on to check_argument, so a plain int costs one
  // type test, while an int subclass such as bool is still checked.
  if (!PyLong_CheckExact(v)) check_argument(Param{name, nullptr, Check::Int}, v);
}

void check_costs(PyObject* broker_fee_percent, PyObject* exchange_fee_percent, PyObject* trade_tax_percent,
                 PyObject* slippage_tick) {
  struct Rate {
    PyObject* value;
    const char* negative;
    const char* not_a_number;
    const char* infinite;
  };
  // Each rate carries its own three messages, so the error names the rate that failed.
  const Rate rates[] = {
      {broker_fee_percent, "증권사 수수료율이 음수", "증권사 수수료율이 숫자가 아님", "증권사 수수료율이 무한대"},
      {exchange_fee_percent, "유관기관 수수료율이 음수", "유관기관 수수료율이 숫자가 아님", "유관기관 수수료율이 무한대"},
      {trade_tax_percent, "증권양도세율이 음수", "증권양도세율이 숫자가 아님", "증권양도세율이 무한대"}};
  for (const Rate& r : rates) {
    // The parser made each rate a float.
    const double v = PyFloat_AS_DOUBLE(r.value);
    // NaN is tested first because every comparison with NaN is false and v < 0 would let it
    // through; negative infinity then falls to the negative test, so only positive infinity
    // reaches the last test.
    if (std::isnan(v)) raise_utf8(PyExc_ValueError, r.not_a_number);
    if (v < 0) raise_utf8(PyExc_ValueError, r.negative);
    if (std::isinf(v)) raise_utf8(PyExc_ValueError, r.infinite);
  }
  // The parser made the slippage an exact int; fewer ticks than none would fill better than the close.
  Ref zero = integer(0);
  // The slippage is compared as a Python int, so a value beyond int64 is still judged.
  if (check_int(PyObject_RichCompareBool(slippage_tick, zero.get(), Py_LT)) == 1)
    raise_utf8(PyExc_ValueError, "슬리피지 호가단위 수가 음수");
}

void check_init_cash(PyObject* init_cash) {
  if (truth(compare(init_cash, integer(0), Py_LT))) raise_value("초기 현금이 음수");
}

void check_order_function_params(const Globals& names, PyObject* order_function, const char* const* expected,
                                 const char* const* messages, size_t count, const char* too_few) {
  Ref signature = call(attr(names.global(n_inspect), n_signature), {order_function});
  Ref parameters = check(PySequence_List(method(attr(signature, n_parameters), n_keys).get()));
  // An order function may have more parameters than count; only the first count are checked, in
  // order, and the first mismatch picks the message.
  if (static_cast<size_t>(PyList_GET_SIZE(parameters.get())) < count) raise_value(too_few);
  for (size_t k = 0; k < count; ++k) {
    // A fresh reference: the comparison may call back into Python.
    Ref name = Ref::borrow(PyList_GET_ITEM(parameters.get(), static_cast<Py_ssize_t>(k)));
    if (!equals(name, str(expected[k]))) raise_value(messages[k]);
  }
}

DateRange order_function_range(const Globals& names, PyObject* start_date, PyObject* end_date) {
  // A missing date fails before either is converted.
  if (is_none(start_date) || is_none(end_date)) raise_value("주문정보가 함수인 경우 반드시 날짜 입력");
  DateRange range{call(names.global(n__date2dt), {start_date}), call(names.global(n__date2dt), {end_date})};
  // Dates are compared after conversion, so an equal start and end pass.
  if (truth(compare(range.start, range.end, Py_GT))) raise_value("시작일이 종료일보다 나중");
  return range;
}

}  // namespace tarnic::backtest
