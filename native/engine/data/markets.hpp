// The two markets of the data functions and the names they go by: the values of every MARKET
// column and of every `market` argument.
#pragma once
#include "tarnic/ref.hpp"

#include <cstdint>
#include <optional>

namespace tarnic::data {

enum class Market : uint8_t { Kospi, Kosdaq };

// "유가증권" (KOSPI) or "코스닥" (KOSDAQ), as a new str.
Ref market_name(Market market);

// The market whose name `name` equals, compared as Python compares (KOSPI first, so an object
// with its own __eq__ sees the same comparisons in the same order everywhere); none for any other
// value.
std::optional<Market> market_named(PyObject* name);

// One value per market: the endpoint of a kind of request in each market's path family, the
// function that serves each market, ...
template <class T>
struct PerMarket {
  T kospi;
  T kosdaq;
  constexpr const T& operator[](Market market) const { return market == Market::Kospi ? kospi : kosdaq; }
};

}  // namespace tarnic::data
