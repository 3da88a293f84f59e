// The rankings of one market or both: the period of the dates, the payload, the market choice
// and the joins of the two markets' answers.
#include "rank.hpp"

#include "data/frames.hpp"
#include "tarnic/array.hpp"

#include <optional>
#include <string>

namespace tarnic::rank {

namespace {

const Name n_strftime("strftime"), n_days("days"), n_how("how"), n_suffixes("suffixes"), n_astype("astype"),
    n_fillna("fillna"), n_isnull("isnull"), n_where("where"), n_to_numpy("to_numpy"), n_dtype("dtype"),
    n_index("index");

constexpr long kLongestPeriodDays = 365;

Ref ymd(Borrowed day) { return method(day, n_strftime, {str("%Y%m%d")}); }

Ref suffixed(const char* column, const char* suffix) { return str(std::string(column) + suffix); }

// Both markets' rows, KOSPI first, ordered by SYMBOL.
Ref join_by_symbol(Args& args, Borrowed kospi, Borrowed kosdaq) {
  Ref df = call(attr(args.global(n_pd), n_concat), {list({kospi, kosdaq})});
  df = method(df, n_sort_values, {str("SYMBOL")});
  return renumbered(df);
}

// KOSPI figure plus KOSDAQ figure of every row, a missing one counting 0.
Ref summed_figure(Borrowed merged, const char* figure) {
  Ref kospi = method(item(merged, suffixed(figure, "_KOSPI")), n_fillna, {integer(0)});
  Ref kosdaq = method(item(merged, suffixed(figure, "_KOSDAQ")), n_fillna, {integer(0)});
  return combine_int64_columns<int64_t>(kospi, figure, kosdaq, figure, length(merged), add_i64);
}

// One row per broker code of either answer: each text from the KOSPI answer unless missing
// there, from the KOSDAQ answer otherwise (object columns); each figure the sum of both, a
// market without the broker counting 0.
Ref join_broker_totals(Args& args, Borrowed kospi, Borrowed kosdaq) {
  Ref pd = args.global(n_pd);
  Ref np = args.global(n_np);

  // Nullable integers through the outer join: a broker missing from one market would turn
  // that market's figures into float64, inexact above 2**53.
  Ref nullable = dict();
  for (const char* figure : kBrokerFigures) set_item(nullable, figure, str("Int64"));
  Ref merged = call(attr(pd, n_merge), {method(kospi, n_astype, {nullable}), method(kosdaq, n_astype, {nullable})},
                    {{n_on, str("BROKER")}, {n_how, str("outer")}, {n_suffixes, list_of_str({"_KOSPI", "_KOSDAQ"})}});

  Ref object = Ref::borrow(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
  for (const char* text : kBrokerTexts) {
    Ref kospi_values = method(item(merged, suffixed(text, "_KOSPI")), n_to_numpy, {}, {{n_dtype, object}});
    Ref kosdaq_values = method(item(merged, suffixed(text, "_KOSDAQ")), n_to_numpy, {}, {{n_dtype, object}});
    Ref missing = call(attr(pd, n_isnull), {kospi_values});
    Ref either = call(attr(np, n_where), {missing, kosdaq_values, kospi_values});
    set_item(merged, text, data::object_column(args, either, attr(merged, n_index)));
  }

  for (const char* figure : kBrokerFigures) set_item(merged, figure, summed_figure(merged, figure));

  Ref names = check(PyList_New(0));
  for (const data::Column& c : kBrokerTotals.columns()) check_int(PyList_Append(names.get(), str(c.name).get()));
  Ref df = renumbered(method(item(merged, names), n_sort_values, {str("BROKER")}));
  labels_as_objects(df, /*any_text_dtype=*/true);
  return df;
}

}  // namespace

Ref market_ranking(Args& args, const MarketRanking& r, PyObject* start_date, PyObject* end_date, PyObject* market) {
  if (r.without_dates && start_date == Py_None && end_date == Py_None)
    return call(args.global(*r.without_dates), {}, {{n_market, market}});

  Ref days[2];
  if (r.window != Window::Today) {
    Ref window = call(args.global(n_date2dt_startend), {start_date, end_date});
    unpack_exact(window.get(), days, 2);
    if (r.window == Window::PeriodOfAYear) {
      Ref span = check(PyNumber_Subtract(days[1].get(), days[0].get()));
      Ref longest = integer(kLongestPeriodDays);
      if (truth(check(PyObject_RichCompare(attr(span, n_days).get(), longest.get(), Py_GT))))
        raise_utf8(PyExc_ValueError, "기간 1년 이하만 조회가능");
    }
  }

  Ref payload = dict();
  set_item(payload, "criteria_code", str(r.criteria_code));
  if (r.sort_code) set_item(payload, "sort_code", str(r.sort_code));
  if (r.window != Window::Today) {
    set_item(payload, "sdate", ymd(days[0]));
    set_item(payload, "edate", ymd(days[1]));
  }
  Ref columns = data::column_info(args, r.columns());

  Ref sort_key = str(r.sort_key);
  auto fetch = [&](const char* endpoint) {
    return call(args.global(n_call_api), {str(endpoint), payload}, {{n_column_info, columns}, {n_sort_key, sort_key}});
  };
  if (market == Py_None) {
    Ref kospi = fetch(r.endpoints.kospi);
    Ref kosdaq = fetch(r.endpoints.kosdaq);
    if (r.join == Join::BrokerTotals) return join_broker_totals(args, kospi, kosdaq);
    return join_by_symbol(args, kospi, kosdaq);
  }
  std::optional<data::Market> named = data::market_named(market);
  if (!named) raise_utf8(PyExc_ValueError, "market 인수는 '유가증권', '코스닥' 또는 None 값이어야 함");
  return fetch(r.endpoints[*named]);
}

}  // namespace tarnic::rank
