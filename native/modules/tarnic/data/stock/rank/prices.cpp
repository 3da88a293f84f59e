// The price rankings: one market's stocks of a sector in the service's order of a criterion,
// with their rate of change and their entries of the market's stock list; and both markets
// together.
#include "rank.hpp"

#include "data/frames.hpp"
#include "tarnic/array.hpp"

#include <limits>

namespace tarnic::rank {

namespace {

const Name n_ascending("ascending");

// Percent change from the previous close, as (close - prev) / prev * 100.0 in float64: a zero
// previous close gives an infinite rate, or NaN when the close is zero too.
double change_pct(int64_t close, int64_t prev_close) {
  int64_t change = sub_i64(close, prev_close);
  if (prev_close == 0) {
    if (change == 0) return std::numeric_limits<double>::quiet_NaN();
    return change > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
  }
  return static_cast<double>(change) / static_cast<double>(prev_close) * 100.0;
}

Ref change_pcts(Borrowed df) {
  return combine_int64_columns<double>(item(df, "CLOSE"), "CLOSE", item(df, "PREV_CLOSE"), "PREV_CLOSE", length(df),
                                       change_pct);
}

}  // namespace

Ref price_ranking(Args& args, const PriceRanking& r) {
  PyObject* order_key = args[price::order_key];
  Ref order_keys = args.global(n_dict_order_key);
  if (check_int(PySequence_Contains(order_keys.get(), order_key)) == 0)
    raise_utf8(PyExc_ValueError, "알 수 없는 정렬 기준 문자열");

  Ref payload = dict();
  set_item(payload, "up_code", args[price::sector_symbol]);
  set_item(payload, "criteria_code", item(order_keys, order_key));
  Ref columns = data::column_info(args, r.columns());
  // No sort key: the service's order is the ranking.
  Ref df = call(args.global(n_call_api), {str(r.endpoint), payload}, {{n_column_info, columns}});
  set_item(df, "CHG_PCT", change_pcts(df));

  // A selection of the cached list: the cached frame itself stays as it is.
  Ref listed = item(call(args.global(*r.stock_list)), list_of_str({"SYMBOL", "SEC_TYPE", "MARKET"}));
  // Inner join: stocks missing from the list drop out, the rest keep their ranking order.
  Ref merged = renumbered(call(attr(args.global(n_pd), n_merge), {df, listed}, {{n_on, str("SYMBOL")}}));
  labels_as_objects(merged, /*any_text_dtype=*/true);
  return merged;
}

Ref price_ranking_both(Args& args) {
  PyObject* order_key = args[price_all::order_key];
  // Each market with its default sector; the KOSPI call checks the key before any request.
  Ref kospi = call(args.global(n_rank_kospi_stocks), {order_key});
  Ref kosdaq = call(args.global(n_rank_kosdaq_stocks), {order_key});
  Ref df = call(attr(args.global(n_pd), n_concat), {list({kospi, kosdaq})});
  df = method(df, n_sort_values, {order_key}, {{n_ascending, Py_False}});
  return renumbered(df);
}

}  // namespace tarnic::rank
