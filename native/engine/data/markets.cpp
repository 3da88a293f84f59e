/*
 * Maps the two markets to their Korean names and back. market_named compares the given object with
 * a fresh name for each market, checking KOSPI first.
 */
#include "data/markets.hpp"

#include "tarnic/call.hpp"

namespace tarnic::data {

Ref market_name(Market market) { return str(market == Market::Kospi ? "유가증권" : "코스닥"); }

std::optional<Market> market_named(PyObject* name) {
  for (Market market : {Market::Kospi, Market::Kosdaq})
    if (equals(name, market_name(market))) return market;
  return std::nullopt;
}

}  // namespace tarnic::data
