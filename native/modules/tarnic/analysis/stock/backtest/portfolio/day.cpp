// One portfolio day: the rules of day.hpp over a store.
#include "day.hpp"

namespace tarnic::portfolio {

namespace {

PyObject* get(PyObject* dict, PyObject* key) {
  PyObject* v = PyDict_GetItemWithError(dict, key);
  if (!v) check_no_error();
  return v;
}

}  // namespace

// ---- the orders of a day ----

std::vector<Order> checked_orders(Args& args, PyObject* symbols_and_orders, PyObject* logger, bt::KnownCodes* codes) {
  // Sells first, then buys, each in the caller's order; zero and NaN quantities drop out.
  Ref entries = check(PySequence_List(symbols_and_orders));
  std::vector<Ref> sells, buys;
  Ref zero = integer(0), one = integer(1);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); ++i) {
    Ref entry = Ref::borrow(PyList_GET_ITEM(entries.get(), i));
    Ref quantity = item(entry, one);
    if (check_int(PyObject_RichCompareBool(quantity.get(), zero.get(), Py_GT)) == 1) buys.push_back(entry);
    else if (check_int(PyObject_RichCompareBool(quantity.get(), zero.get(), Py_LT)) == 1) sells.push_back(entry);
  }
  std::vector<Ref> listed = std::move(sells);
  listed.insert(listed.end(), buys.begin(), buys.end());

  const bt::FunctionGlobals names(args);
  Ref stock_symbols = codes ? Ref() : call(args.global(n__get_stock_symbols));
  std::vector<Order> valid;
  for (const Ref& entry : listed) {
    Ref pair[2];
    unpack_exact(entry.get(), pair, 2);
    if (codes ? codes->contains(names, pair[0].get())
              : check_int(PySequence_Contains(stock_symbols.get(), pair[0].get())) == 1) {
      valid.push_back({pair[0], pair[1]});
      continue;
    }
    warn_and_log(args, logger, concat(str(kInvalidSymbol), text_of(pair[0])), n_TarnicInvalidSymbol, "");
  }
  // A code listed more than once has none of its orders run that day. A single order has no
  // other to repeat it (a code of plain text is hashed without a call out, which the count
  // below would make).
  if (valid.empty() || (valid.size() == 1 && PyUnicode_CheckExact(valid[0].code.get()))) return valid;

  Ref counts = dict();
  Ref codes_in_order = check(PyList_New(0));
  for (const Order& o : valid) {
    PyObject* n = get(counts.get(), o.code.get());
    if (!n) check_int(PyList_Append(codes_in_order.get(), o.code.get()));
    set_item(counts, o.code, integer(n ? as_long_long(Ref::borrow(n)) + 1 : 1));
  }
  Ref duplicated = check(PyList_New(0));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(codes_in_order.get()); ++i) {
    PyObject* code = PyList_GET_ITEM(codes_in_order.get(), i);
    if (as_long_long(Ref::borrow(get(counts.get(), code))) <= 1) continue;
    warn_and_log(args, logger, concat(str(kDuplicatedSymbol), text_of(Ref::borrow(code))), n_TarnicDuplicatedSymbolInPort, "");
    check_int(PyList_Append(duplicated.get(), code));
  }
  std::vector<Order> kept;
  for (Order& o : valid)
    if (check_int(PySequence_Contains(duplicated.get(), o.code.get())) == 0) kept.push_back(std::move(o));
  return kept;
}

Ref order_quantity(const Order& order) {
  if (PyLong_CheckExact(order.quantity.get())) return order.quantity;
  PyObject* q = PyNumber_Long(order.quantity.get());
  if (!q) {
    clear_expected(PyExc_Exception);
    raise_object(PyExc_ValueError, concat(str("주문수량 오류: "), text_of(order.quantity)).get());
  }
  return Ref::steal(q);
}

// ---- the day ----

void portfolio_day(Args& args, DayStore& store, PyObject* symbols_and_orders, bool close_held) {
  PyObject* logger = store.logger();
  const std::vector<Order> orders = checked_orders(args, symbols_and_orders, logger, store.known_codes());
  store.begin_steps();
  // Only a day without orders and a closing day go over the held stocks: on other days they are
  // not listed (at hundreds of stocks a pass of its own).
  const std::vector<Ref> held = orders.empty() || close_held ? store.held() : std::vector<Ref>{};
  Ref cash = store.cash();
  Ref zero = integer(0);

  bool halted = false;
  // A held stock brought to the day without an order; without a price that day (a trading halt)
  // it is left to the filling, which carries it forward and says so.
  auto step_held = [&](const Ref& code) {
    try {
      store.bring_to_day(code);
    } catch (const ErrorAlreadySet&) {
      if (!bt::is_no_price()) throw;
      PyErr_Clear();
      halted = true;
    }
  };

  if (orders.empty()) {
    for (const Ref& code : held) step_held(code);
  } else {
    Ref ordered = check(PySet_New(nullptr));
    for (const Order& o : orders) {
      store.step(o.code, order_quantity(o));
      Ref cashflow = store.cashflow(o.code);
      Ref after = check(PyNumber_Add(cash.get(), cashflow.get()));
      if (check_int(PyObject_RichCompareBool(after.get(), zero.get(), Py_LT)) == 1 && !truth(store.allow_loan())) {
        warn_and_log(args, logger, str(kLoan), n_TarnicNotAllowLoan, "[" + bt::iso_date(store.day()) + "] ");
        method(Ref::borrow(logger), n_info, {str("재계산")});
        store.step_again_without_order(o.code);
        cashflow = zero;
      }
      cash = check(PyNumber_Add(cash.get(), cashflow.get()));
      check_int(PySet_Add(ordered.get(), o.code.get()));
    }
    // A closing day closes the whole portfolio, not only the stocks ordered on it.
    if (close_held)
      for (const Ref& code : held)
        if (check_int(PySet_Contains(ordered.get(), code.get())) == 0) step_held(code);
  }

  store.extend_calendar(halted);
  store.fill_to_calendar();
  store.make_total(cash);
}

}  // namespace tarnic::portfolio
