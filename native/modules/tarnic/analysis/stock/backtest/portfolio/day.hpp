// One portfolio day, its rules written once for both places a run's stocks are kept: the
// dictionaries of frames as the day update receives them (update.cpp) and the engine's books of
// a run (state.cpp). A store does what only it can: step a stock, take a step back, and make
// the calendar, the filled frames and the total its own way.
#pragma once
#include "portfolio.hpp"

#include <vector>

namespace tarnic::portfolio {

// An order of a day after the checks: the code and the quantity as given.
struct Order {
  Ref code, quantity;
};
// The day's orders that run: sells before buys, unknown and repeated codes dropped with their
// warnings. With `codes`, the valid codes as the run asked for them once.
std::vector<Order> checked_orders(Args& args, PyObject* symbols_and_orders, PyObject* logger,
                                  bt::KnownCodes* codes = nullptr);

class DayStore {
 public:
  virtual ~DayStore() noexcept(false) = default;  // as those of subclasses that hold references

  // The logger of the day's warnings and lines, and the day (days since 1970).
  virtual PyObject* logger() const = 0;
  virtual int64_t day() const = 0;
  // The valid codes as the run asked for them once, or nullptr to ask at the check.
  virtual bt::KnownCodes* known_codes() = 0;
  // Once the orders are checked, before the first step.
  virtual void begin_steps() = 0;
  // The codes of the stocks held before the day, in the order the day brings them to it.
  virtual std::vector<Ref> held() = 0;
  // The account's cash before the day's steps, and whether it may go below zero.
  virtual Ref cash() = 0;
  virtual PyObject* allow_loan() const = 0;
  // The stock of `code` stepped to the day with its order's `quantity` (an int).
  virtual void step(const Ref& code, const Ref& quantity) = 0;
  // A held stock brought to the day without an order; raises the no-price error of a day
  // without its price.
  virtual void bring_to_day(const Ref& code) = 0;
  // The cash flow of the stock's last step (an int).
  virtual Ref cashflow(const Ref& code) = 0;
  // The stock's last step undone and made again without its order.
  virtual void step_again_without_order(const Ref& code) = 0;
  // After the steps: the calendar takes the days of the day's rows (and the day itself where a
  // held stock had no price), every stock is filled to it, and the total is made with the cash.
  virtual void extend_calendar(bool halted) = 0;
  virtual void fill_to_calendar() = 0;
  virtual void make_total(const Ref& cash) = 0;
};

// The day: the orders checked, sells before buys; each ordered stock stepped and held to the
// shared cash (without loans, a step the cash cannot pay is made again without its order); the
// held stocks brought to the day on a day without orders or, with `close_held`, every held
// stock not ordered (a held stock without a price that day is left to the filling); then the
// calendar, the filling and the total.
void portfolio_day(Args& args, DayStore& store, PyObject* symbols_and_orders, bool close_held);

// An order's quantity as an int: ValueError "주문수량 오류: ..." for one that is no number.
Ref order_quantity(const Order& order);

}  // namespace tarnic::portfolio
