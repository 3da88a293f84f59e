// tarnic.analysis.stock.backtest.solvane: the single-stock daily backtest.
//
// The rules of a day live in the runtime's backtest engine (backtest/engine.hpp); this module
// checks arguments, turns frames into the engine's books and back, calls the platform functions
// (prices, stock codes, price ticks), reports refusals through warnings and log lines, and runs
// the visits of a full backtest.
//
// The three functions call each other the way their interfaces say: a full run visits days
// through `backtest_update_stock_daily`, which replays each trading day through
// `_backtest_update_stock_daily`. While those module attributes are the functions defined here,
// the calls are made on the engine's books directly, without building frames in between; when
// other code has replaced one of them, the replacement is called with frames, as it expects.
#include "backtest/engine.hpp"
#include "tarnic/runtime.hpp"

#include <datetime.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

using namespace tarnic;
// ---- statistics series and result figure ----
// The bodies look np, pd, go, make_subplots, _modify_fig_config and OrderedDict up in the module
// at call time, and the plot looks up backtest_stats_stock_daily the same way.
namespace {
namespace solvane_report {

using namespace tarnic;

// Names of globals, attributes and keywords used by the two report functions. They are separate
// from the n_ names of the update functions further down.
const Name r_np("np"), r_pd("pd"), r_go("go"), r_make_subplots("make_subplots"),
    r_modify_fig_config("_modify_fig_config"), r_OrderedDict("OrderedDict"),
    r_stats_fn("backtest_stats_stock_daily"), r_Series("Series"), r_Scatter("Scatter"), r_Bar("Bar"),
    r_Layout("Layout"), r_loc("loc"), r_iloc("iloc"), r_max("max"), r_min("min"), r_sum("sum"),
    r_mean("mean"), r_std("std"), r_idxmax("idxmax"), r_idxmin("idxmin"), r_pct_change("pct_change"),
    r_replace("replace"), r_dropna("dropna"), r_sqrt("sqrt"), r_ddof("ddof"), r_dt("dt"),
    r_strftime("strftime"), r_values("values"), r_mask("mask"), r_tolist("tolist"),
    r_update_layout("update_layout"), r_add_trace("add_trace"), r_update_traces("update_traces"),
    r_row("row"), r_col("col"), r_xaxis("xaxis");

// ---- small helpers ----

Ref column(H df, const char* name) { return item(df, name); }
// .loc reads by label and .iloc by position. They agree only for labels 0..n-1, so a frame with
// other labels reads different rows through these two.
Ref at_label(H series, Py_ssize_t label) { return item(attr(series, r_loc), integer(label)); }
Ref at_pos(H series, Py_ssize_t pos) { return item(attr(series, r_iloc), integer(pos)); }

// Applies a PyNumber binary function and raises on null. Results follow Python rules: element-wise
// for a Series, and true division for div, so 1/4 gives 0.25.
Ref number_op(binaryfunc op, H a, H b) { return check(op(a.p, b.p)); }
Ref sub(H a, H b) { return number_op(PyNumber_Subtract, a, b); }
Ref add(H a, H b) { return number_op(PyNumber_Add, a, b); }
Ref mul(H a, H b) { return number_op(PyNumber_Multiply, a, b); }
Ref div(H a, H b) { return number_op(PyNumber_TrueDivide, a, b); }
Ref neg(H a) { return check(PyNumber_Negative(a.p)); }

// `a <op> b` as Python evaluates it (an element-wise mask for a Series).
Ref cmp(H a, H b, int op) { return check(PyObject_RichCompare(a.p, b.p, op)); }
// `bool(a <op> b)`, without the identity shortcut of RichCompareBool.
bool cmp_true(H a, H b, int op) { return truth(cmp(a, b, op)); }

// PyObject_Length returns -1 with an error set; that is turned into the C++ exception.
Py_ssize_t length(H obj) {
  Py_ssize_t n = PyObject_Length(obj.p);
  if (n < 0) throw ErrorAlreadySet{};
  return n;
}

// A guarded value: `fallback` when computing it raises an ordinary exception. Interrupts and
// exits (BaseException outside Exception) still reach the caller.
template <class Fn>
Ref guarded(Fn&& fn, Ref fallback) {
  // Only errors that are Exception subclasses are cleared and replaced by the fallback.
  // KeyboardInterrupt or SystemExit are rethrown with the error still set.
  try {
    return fn();
  } catch (const ErrorAlreadySet&) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
    PyErr_Clear();
    return fallback;
  }
}

// A keyword and its value for dict_of and call_kw; the value is a handle, not owned.
struct KV {
  const char* key;
  H value;
};

// Keys are inserted in list order; a repeated key keeps its last value.
Ref dict_of(std::initializer_list<KV> items) {
  Ref d = dict();
  for (const KV& kv : items) set_item(d, kv.key, kv.value);
  return d;
}

// fn(**items), keywords in the order given.
Ref call_kw(H fn, std::initializer_list<KV> items) {
  // Called with an empty positional tuple, so every argument goes by keyword.
  Ref no_args = tuple({});
  Ref kwargs = dict_of(items);
  return call_tuple(fn, no_args, kwargs.get());
}

Ref text(const char* utf8_text) { return str(utf8_text); }

// format(value, ",")
Ref thousands(H value) {
  // For example, 1234567 formats as "1,234,567"; a float keeps its decimals, as Python's format
  // does.
  Ref format = str(",");
  return check(PyObject_Format(value.p, format.get()));
}

// ---- backtest_stats_stock_daily ----

namespace stats {
enum Arg : size_t { df_result, days_in_year, kCount };
// days_in_year must be an int and defaults to 252.
const Param params[] = {{"df_result", "pd.DataFrame"}, {"days_in_year", "int", Check::Int, Default::integer(252)}};
}  // namespace stats

Ref stats_body(Frame& f) {
  PyObject* df_result = f[stats::df_result];
  PyObject* days_in_year = f[stats::days_in_year];

  // n is the row count; label n-1 is taken below as the last row.
  const Py_ssize_t n = length(df_result);
  // SYMBOL is read by position 0. An empty frame raises here, before any statistic is computed.
  Ref symbol = to_str(at_pos(column(df_result, "SYMBOL"), 0));
  // Frames whose first SYMBOL is "TOTAL" skip the per-trade statistics below.
  const bool flag_total = PyUnicode_CompareWithASCIIString(symbol.get(), "TOTAL") == 0;

  Ref stats = call(f.global(r_OrderedDict));
  auto put = [&](const char* key, H value) { set_item(stats, key, value); };
  auto get = [&](const char* key) { return item(stats, key); };

  Ref date = column(df_result, "DATE");
  Ref price = column(df_result, "PRICE");
  // START and END rows are read by labels 0 and n-1, which assumes the frame is numbered 0..n-1.
  put("START_DATE", at_label(date, 0));
  put("END_DATE", at_label(date, n - 1));
  put("DAYS", check(PyLong_FromSsize_t(length(date))));
  put("START_PRICE", at_label(price, 0));
  put("END_PRICE", at_label(price, n - 1));

  // (END_PRICE − START_PRICE) / START_PRICE. An ordinary exception, such as ZeroDivisionError from
  // a Python zero, gives 0.0 instead.
  put("BENCHMARK_RETURN", guarded(
                              [&] {
                                Ref start_price = get("START_PRICE");
                                return div(sub(get("END_PRICE"), start_price), start_price);
                              },
                              floating(0.0)));

  Ref cashflow = column(df_result, "CASHFLOW");
  // The cash before the first day's flow. For example, CASH 900,000 after a CASHFLOW of -100,000
  // gives INIT_CASH 1,000,000.
  put("INIT_CASH", sub(at_label(column(df_result, "CASH"), 0), at_label(cashflow, 0)));

  // A run started without cash buys on loan: its return is measured against the largest
  // single-day outflow (NaN when nothing was ever paid out).
  Ref implied_init_cash;
  if (cmp_true(get("INIT_CASH"), integer(0), Py_EQ)) {
    // For example, cashflows [-50000, 0, -30000, 20000] give outflows [-50000, -30000]. Their min
    // is -50000, so the implied cash is 50000.
    Ref outflows = item(cashflow, cmp(cashflow, integer(0), Py_LT));
    implied_init_cash = neg(method(outflows, r_min));
  } else {
    implied_init_cash = get("INIT_CASH");
  }

  Ref total_value = column(df_result, "TOTAL_VALUE");
  Ref profit_col = column(df_result, "PROFIT");
  // The value before the first day's profit: first TOTAL_VALUE minus first PROFIT.
  put("START_VALUE", sub(at_pos(total_value, 0), at_pos(profit_col, 0)));
  put("END_VALUE", at_pos(total_value, -1));
  put("MAX_VALUE", method(total_value, r_max));
  // idxmax gives a label, which is looked up in DATE by .loc. If that fails (for example on values
  // pandas cannot rank), the date is an empty string.
  put("MAX_VALUE_DATE", guarded([&] { return item(attr(date, r_loc), method(total_value, r_idxmax)); }, str("")));
  put("MIN_VALUE", method(total_value, r_min));
  put("MIN_VALUE_DATE", guarded([&] { return item(attr(date, r_loc), method(total_value, r_idxmin)); }, str("")));

  Ref profit = at_label(profit_col, n - 1);
  put("PROFIT", profit);
  // TOTAL_RETURN uses the implied cash, so a run started with zero cash is measured against its
  // largest outflow.
  put("TOTAL_RETURN", div(profit, implied_init_cash));
  // Linear scaling by trading days. For example, TOTAL_RETURN 0.1 over 126 DAYS with 252
  // days_in_year gives 0.2.
  put("ANNUALIZED_RETURN", div(mul(get("TOTAL_RETURN"), days_in_year), get("DAYS")));

  Ref daily_return = method(total_value, r_pct_change);
  Ref inf = floating(HUGE_VAL);
  // pct_change from a zero value gives ±inf. Those become NaN and are dropped with the first NaN,
  // so they do not reach the deviation.
  daily_return = method(daily_return, r_replace, {list({inf, floating(-HUGE_VAL)}), floating(NAN)});
  daily_return = method(daily_return, r_dropna);
  Ref np = f.global(r_np);
  // Sample deviation (ddof 1) of daily returns, scaled by sqrt(days_in_year).
  put("VOLATILITY", mul(method(daily_return, r_std, {}, {{r_ddof, integer(1)}}),
                        method(np, r_sqrt, {days_in_year})));
  // ANNUALIZED_RETURN divided by VOLATILITY, with no risk-free rate subtracted.
  put("SHARPE_RATIO", div(get("ANNUALIZED_RETURN"), get("VOLATILITY")));

  put("TOTAL_FEE", method(column(df_result, "FEE"), r_sum));
  put("TOTAL_TRADE_TAX", method(column(df_result, "TRADE_TAX"), r_sum));
  put("TOTAL_SLIPPAGE", method(column(df_result, "SLIPPAGE"), r_sum));
  // TOTAL_COST is the sum of the three totals above.
  put("TOTAL_COST", add(add(get("TOTAL_FEE"), get("TOTAL_TRADE_TAX")), get("TOTAL_SLIPPAGE")));

  // Sell rows are those with QTY < 0. A sell with REAL_PROFIT exactly 0 counts as a losing trade.
  Ref sell = item(df_result, cmp(column(df_result, "QTY"), integer(0), Py_LT));
  Ref sell_real_profit = column(sell, "REAL_PROFIT");
  Ref sell_profit = item(sell, cmp(sell_real_profit, integer(0), Py_GT));
  Ref sell_loss = item(sell, cmp(sell_real_profit, integer(0), Py_LE));

  if (!flag_total) {
    put("WINNING_TRADE_COUNT", check(PyLong_FromSsize_t(length(sell_profit))));
    put("LOSING_TRADE_COUNT", check(PyLong_FromSsize_t(length(sell_loss))));
    Ref count = add(get("WINNING_TRADE_COUNT"), get("LOSING_TRADE_COUNT"));
    // With no sells, WIN_RATE is the int 0. For example, 3 winning and 1 losing sell give 0.75.
    if (cmp_true(count, integer(0), Py_GT)) {
      put("WIN_RATE", div(get("WINNING_TRADE_COUNT"), count));
    } else {
      put("WIN_RATE", integer(0));
    }
    Ref win = column(sell_profit, "REAL_PROFIT");
    Ref loss = column(sell_loss, "REAL_PROFIT");
    put("WINNING_PL_SUM", method(win, r_sum));
    put("LOSING_PL_SUM", method(loss, r_sum));
    // The mean of an empty selection is NaN in pandas, so these are NaN when there are no wins or
    // no losses.
    put("WINNING_PL_AVG", method(win, r_mean));
    put("LOSING_PL_AVG", method(loss, r_mean));
  }

  // Drawdown is recomputed from HIGHWATERMARK − TOTAL_VALUE rather than read from the DRAWDOWN
  // column.
  Ref drawdown = sub(column(df_result, "HIGHWATERMARK"), total_value);
  // MAXDRAWDOWN is the negated largest drawdown. For example, HIGHWATERMARK 1,200,000 against
  // TOTAL_VALUE 900,000 gives -300,000.
  put("MAXDRAWDOWN", neg(method(drawdown, r_max)));
  put("MAXDRAWDOWN_DATE", guarded([&] { return item(attr(date, r_loc), method(drawdown, r_idxmax)); }, str("")));

  // The OrderedDict keeps insertion order, so the Series index lists the statistics in the order
  // they were put.
  return call(attr(f.global(r_pd), r_Series), {stats});
}

// ---- backtest_plot_stock_daily ----

constexpr const char* kBlack = "#000000";
// Red marks buys, gains and the high-water line; blue marks sells, losses and zero.
constexpr const char* kRed = "#DC143C";
constexpr const char* kBlue = "#00008B";

// A new dict on each call, so no marker shares a mutable line setting with another.
Ref marker_outline() { return dict_of({{"color", text("white")}, {"width", integer(1)}}); }

// Every trace goes in column 1 of the given subplot row.
void add_trace(H fig, H trace, long row) {
  method(fig, r_add_trace, {trace}, {{r_row, integer(row)}, {r_col, integer(1)}});
}

// The "hv" shape holds each value flat until the next date, then steps, as daily values are held.
Ref step_line(const char* color, bool dashed = false) {
  if (dashed) return dict_of({{"shape", text("hv")}, {"color", text(color)}, {"dash", text("dash")}});
  return dict_of({{"shape", text("hv")}, {"color", text(color)}});
}

namespace plot {
enum Arg : size_t { df_result, title, height, width, kCount };
// height defaults to 800 and width to None. Both are checked for positivity in the body, not here.
const Param params[] = {{"df_result", "pd.DataFrame"},
                        {"title", "Optional[str]", Check::StrOrNone, Default::none()},
                        {"height", "Optional[int]", Check::IntOrNone, Default::integer(800)},
                        {"width", "Optional[int]", Check::IntOrNone, Default::none()}};
}  // namespace plot

Ref plot_body(Frame& f) {
  PyObject* df_result = f[plot::df_result];
  Ref title = Ref::borrow(f[plot::title]);
  PyObject* height = f[plot::height];
  PyObject* width = f[plot::width];

  // SYMBOL for the title is read by label 0; flag_total below reads it again by position.
  Ref symbol = to_str(at_label(column(df_result, "SYMBOL"), 0));
  Ref date = column(df_result, "DATE");
  // Dates become "%Y-%m-%d" strings; their first and last make the default title.
  Ref dates = attr(method(attr(date, r_dt), r_strftime, {str("%Y-%m-%d")}), r_values);
  Ref start_date = item(dates, integer(0));
  Ref end_date = item(dates, integer(-1));
  if (is_none(title)) {
    title = add(add(add(add(add(text("백테스트 결과: "), symbol), text(", ")), start_date), text("~")), end_date);
  }
  // A height or width of zero or less raises. None passes through to the Layout as None.
  if (!is_none(height) && cmp_true(height, integer(0), Py_LE)) raise_utf8(PyExc_ValueError, "height: 양수가 아님");
  if (!is_none(width) && cmp_true(width, integer(0), Py_LE)) raise_utf8(PyExc_ValueError, "width: 양수가 아님");

  symbol = to_str(at_pos(column(df_result, "SYMBOL"), 0));
  const bool flag_total = PyUnicode_CompareWithASCIIString(symbol.get(), "TOTAL") == 0;

  Ref make_subplots = f.global(r_make_subplots);
  Ref fig;
  // The total figure has three rows and no price or position panel; a stock figure has five.
  if (flag_total) {
    fig = call_kw(make_subplots,
                  {{"rows", integer(3)},
                   {"cols", integer(1)},
                   {"shared_xaxes", Py_True},
                   {"vertical_spacing", floating(0.05)},
                   {"row_heights", list({floating(0.3), floating(0.3), floating(0.4)})},
                   {"subplot_titles", tuple({text("잔고가치"), text("실현손익"), text("총자산가치")})}});
  } else {
    fig = call_kw(make_subplots,
                  {{"rows", integer(5)},
                   {"cols", integer(1)},
                   {"shared_xaxes", Py_True},
                   {"vertical_spacing", floating(0.05)},
                   {"row_heights", list({floating(0.2), floating(0.1), floating(0.2), floating(0.2), floating(0.3)})},
                   {"subplot_titles", tuple({text("가격"), text("잔고수량"), text("잔고가치"), text("실현손익"),
                                             text("총자산가치")})}});
  }

  Ref go = f.global(r_go);
  Ref int_format = dict_of({{"tickformat", text(",d")}});
  Ref bottom_axis = dict_of({{"showticklabels", Py_True},
                             {"tickformat", text("%Y-%m-%d")},
                             {"hoverformat", text("%Y-%m-%d")}});
  Ref margin = dict_of({{"t", integer(80)}, {"l", integer(25)}, {"r", integer(25)}, {"b", integer(25)}});
  Ref top_axis = dict_of({{"showticklabels", Py_False}});
  // The layout settings shared by both figures, then the axes of each, in the figure's order.
  Ref settings = dict_of({{"title", title},
                          {"height", height},
                          {"width", width},
                          {"title_x", floating(0.5)},
                          {"title_y", floating(0.98)},
                          {"margin", margin},
                          {"showlegend", Py_False},
                          {"hovermode", text("x unified")},
                          {"uniformtext_minsize", integer(12)},
                          {"uniformtext_mode", text("show")},
                          {"xaxis1", top_axis}});
  auto thousands_axis = [] { return dict_of({{"tickformat", text(",d")}}); };
  if (flag_total) {
    set_item(settings, "xaxis3", bottom_axis);
    set_item(settings, "yaxis", int_format);
    set_item(settings, "yaxis2", thousands_axis());
    set_item(settings, "yaxis3", thousands_axis());
  } else {
    set_item(settings, "xaxis5", bottom_axis);
    set_item(settings, "yaxis", int_format);
    set_item(settings, "yaxis2", dict_of({{"dtick", text("L1")}}));
    set_item(settings, "yaxis3", thousands_axis());
    set_item(settings, "yaxis4", thousands_axis());
    set_item(settings, "yaxis5", thousands_axis());
  }
  // The settings dict is unpacked as keywords of go.Layout, then applied to the figure.
  Ref layout = call_tuple(attr(go, r_Layout), tuple({}), settings.get());
  method(fig, r_update_layout, {layout});

  // Row numbers of the shared panels: for a total frame rows 1–3, for a stock rows 3–5 below price
  // and position.
  const long row_stock_value = flag_total ? 1 : 3;
  const long row_real_profit = flag_total ? 2 : 4;
  const long row_total_value = flag_total ? 3 : 5;
  Ref scatter = attr(go, r_Scatter);
  Ref bar = attr(go, r_Bar);
  Ref position = column(df_result, "POSITION");

  if (!flag_total) {
    Ref trace_price = call_kw(scatter, {{"x", date},
                                        {"y", column(df_result, "PRICE")},
                                        {"mode", text("lines")},
                                        {"name", text("가격")},
                                        {"marker", dict_of({{"color", text(kBlack)}})}});
    add_trace(fig, trace_price, 1);

    Ref qty = column(df_result, "QTY");
    Ref trade_price = column(df_result, "TRADE_PRICE");
    // Boolean masks on QTY: buys > 0 and sells < 0, plotted at TRADE_PRICE on the price panel.
    Ref idx_buy = cmp(qty, integer(0), Py_GT);
    Ref idx_sell = cmp(qty, integer(0), Py_LT);
    Ref trace_buy = call_kw(scatter, {{"x", item(date, idx_buy)},
                                      {"y", item(trade_price, idx_buy)},
                                      {"mode", text("markers")},
                                      {"name", text("매수")},
                                      {"marker", dict_of({{"symbol", text("triangle-up")},
                                                          {"color", text(kRed)},
                                                          {"size", integer(12)},
                                                          {"line", marker_outline()}})}});
    add_trace(fig, trace_buy, 1);
    Ref trace_sell = call_kw(scatter, {{"x", item(date, idx_sell)},
                                       {"y", item(trade_price, idx_sell)},
                                       {"mode", text("markers")},
                                       {"name", text("매도")},
                                       {"marker", dict_of({{"symbol", text("triangle-down")},
                                                           {"color", text(kBlue)},
                                                           {"size", integer(12)},
                                                           {"line", marker_outline()}})}});
    add_trace(fig, trace_sell, 1);

    // The position is a step line filled down to zero.
    Ref trace_position = call_kw(scatter, {{"x", date},
                                           {"y", position},
                                           {"mode", text("lines")},
                                           {"name", text("잔고수량")},
                                           {"line", step_line(kBlack)},
                                           {"fill", text("tozeroy")},
                                           {"fillcolor", text("lightgray")}});
    add_trace(fig, trace_position, 2);
  }

  // NaN where nothing is held, so the line breaks instead of running along zero.
  Ref stock_value = method(column(df_result, "STOCK_VALUE"), r_mask, {cmp(position, integer(0), Py_EQ)});
  Ref trace_stock_value = call_kw(scatter, {{"x", date},
                                            {"y", stock_value},
                                            {"mode", text("lines")},
                                            {"name", text("잔고가치")},
                                            {"line", step_line(kBlack)}});
  add_trace(fig, trace_stock_value, row_stock_value);

  Ref real_profit = column(df_result, "REAL_PROFIT");
  Ref values = method(real_profit, r_tolist);
  // One label and one colour per REAL_PROFIT value, in row order.
  const Py_ssize_t n = PyList_GET_SIZE(values.get());
  Ref labels = check(PyList_New(n));
  Ref colors = check(PyList_New(n));
  Ref zero = integer(0), empty = str(""), red = text(kRed), blue = text(kBlue);
  // PyList_SET_ITEM steals a reference, so each Ref is released into its slot. Every one of the n
  // new slots is filled before the lists are used.
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref v = Ref::borrow(PyList_GET_ITEM(values.get(), i));
    // Zero profit gets an empty label; others are formatted with thousands separators.
    Ref label = cmp_true(v, zero, Py_EQ) ? empty : thousands(v);
    PyList_SET_ITEM(labels.get(), i, label.release());
    // Only positive profit is red; zero and losses are blue.
    Ref color = cmp_true(v, zero, Py_GT) ? red : blue;
    PyList_SET_ITEM(colors.get(), i, color.release());
  }
  Ref trace_real_profit = call_kw(bar, {{"x", date},
                                        {"y", real_profit},
                                        {"name", text("실현손익")},
                                        {"text", labels},
                                        {"textposition", text("outside")},
                                        {"width", integer(432000000)},  // five days, in ms
                                        {"marker", dict_of({{"color", colors}})},
                                        {"cliponaxis", Py_False}});
  add_trace(fig, trace_real_profit, row_real_profit);

  Ref trace_total_value = call_kw(scatter, {{"x", date},
                                            {"y", column(df_result, "TOTAL_VALUE")},
                                            {"mode", text("lines")},
                                            {"name", text("총자산가치")},
                                            {"line", step_line(kBlack)}});
  add_trace(fig, trace_total_value, row_total_value);
  Ref trace_high_watermark = call_kw(scatter, {{"x", date},
                                               {"y", column(df_result, "HIGHWATERMARK")},
                                               {"mode", text("lines")},
                                               {"name", text("최고자산가치")},
                                               {"line", step_line(kRed, true)}});
  add_trace(fig, trace_high_watermark, row_total_value);

  // The statistics come from the module's backtest_stats_stock_daily as it stands at call time.
  Ref stats = call(f.global(r_stats_fn), {df_result});
  Ref profit = item(stats, "PROFIT");
  Ref last_color = cmp_true(profit, zero, Py_GT) ? red : blue;
  // Zero profit is labelled as a gain but coloured blue, since the colour test is strict and the
  // label test is not.
  Ref last_label = add(text(cmp_true(profit, zero, Py_GE) ? "최종수익: " : "최종손실: "), thousands(profit));
  // A single bar based at INIT_CASH with height PROFIT, so it spans from the starting cash to the
  // final value on END_DATE.
  Ref trace_last_profit = call_kw(bar, {{"x", list({item(stats, "END_DATE")})},
                                        {"y", list({profit})},
                                        {"base", list({item(stats, "INIT_CASH")})},
                                        {"name", text("최종손익")},
                                        {"width", integer(864000000)},  // ten days, in ms
                                        {"marker", dict_of({{"color", list({last_color})}})},
                                        {"text", list({last_label})},
                                        {"textposition", text("outside")},
                                        {"cliponaxis", Py_False}});
  add_trace(fig, trace_last_profit, row_total_value);

  Ref max_value = item(stats, "MAX_VALUE");
  Ref max_drawdown = item(stats, "MAXDRAWDOWN");
  Ref trace_stats = call_kw(
      scatter,
      {{"x", list({item(stats, "MAX_VALUE_DATE"), item(stats, "MAXDRAWDOWN_DATE")})},
       {"y", list({max_value, add(max_value, max_drawdown)})},
       {"mode", text("markers+text")},
       {"name", str("")},
       {"marker", dict_of({{"symbol", list({text("triangle-up"), text("triangle-down")})},
                           {"color", list({red, blue})},
                           {"size", integer(12)},
                           {"line", marker_outline()}})},
       {"text", list({add(text("최고자산가치: "), thousands(max_value)), add(text("MDD: "), thousands(max_drawdown))})},
       {"textposition", list({text("top center"), text("bottom center")})},
       {"cliponaxis", Py_False}});
  add_trace(fig, trace_stats, row_total_value);

  // Every trace is moved to the bottom subplot's x axis (x3 or x5), the one that shows the dates.
  method(fig, r_update_traces, {}, {{r_xaxis, str(flag_total ? "x3" : "x5")}});
  // The figure is returned as _modify_fig_config returns it.
  return call(f.global(r_modify_fig_config), {fig});
}

// No docstring is given for the plot function (nullptr).
const FunctionDecl plot_decl{
    "backtest_plot_stock_daily",
    param_table<plot::kCount>(plot::params),
    "go.Figure",
    nullptr,
    plot_body};

const FunctionDecl stats_decl{
    "backtest_stats_stock_daily",
    param_table<stats::kCount>(stats::params),
    "pd.Series",
    nullptr,
    stats_body};

}  // namespace solvane_report

// Defines backtest_plot_stock_daily and backtest_stats_stock_daily, in this order.
void define_report_functions(tarnic::Module& m) {
  // The plot is defined before the stats function it looks up at call time. The lookup is by name,
  // so the order does not matter for calls.
  m.def(solvane_report::plot_decl);
  m.def(solvane_report::stats_decl);
}

}  // namespace

namespace bt = tarnic::backtest;

namespace {

// ---- names ----

const Name n_pd("pd"), n_warnings("warnings"), n_warn("warn"), n_info("info"), n_warning("warning"),
    n_ticksize("ticksize"), n_up("up"), n_get_logger("get_logger"), n__date2dt("_date2dt"),
    n__get_stock_symbols("_get_stock_symbols"), n_daily_stock("daily_stock"),
    n_calc_init_cash_from_df_result("calc_init_cash_from_df_result"), n_EMPTY_DF_RESULT("EMPTY_DF_RESULT"),
    n_EMPTY_DF_POSITION("EMPTY_DF_POSITION"), n_copy("copy"), n_strftime("strftime"),
    n_TarnicInvalidSymbol("TarnicInvalidSymbol"), n_TarnicNotAllowShort("TarnicNotAllowShort"),
    n_TarnicNotAllowLoan("TarnicNotAllowLoan"), n_TarnicUpperLimit("TarnicUpperLimit"),
    n_TarnicLowerLimit("TarnicLowerLimit"), n_backtest_update_stock_daily("backtest_update_stock_daily"),
    n__backtest_update_stock_daily("_backtest_update_stock_daily"), n_is_integer_dtype("is_integer_dtype"),
    n_is_datetime64_ns_dtype("is_datetime64_ns_dtype"), n_inspect("inspect"), n_signature("signature"),
    n_parameters("parameters"), n_keys("keys"), n_DataFrame("DataFrame"), n_to_datetime("to_datetime"),
    n_duplicated("duplicated"), n_any("any"), n_dt("dt"), n_dayofweek("dayofweek"), n_min("min"), n_max("max"),
    n_iloc("iloc"), n_merge("merge"), n_on("on"), n_how("how"), n_fillna("fillna"), n_astype("astype"),
    n_concat("concat"), n_drop_duplicates("drop_duplicates"), n_reset_index("reset_index"), n_drop("drop"),
    n_tolist("tolist"), n_view("view"), n_dtype("dtype"), n_kind("kind"), n_index("index"), n_value("value"),
    n_Timestamp("Timestamp"), n_columns("columns"), n_str("str"), n_to_numpy("to_numpy"),
    n_disable_warnings("disable_warnings"),
    // keyword names of the calls between the three functions
    n_symbol("symbol"), n_order("order"), n_date("date"), n_date_dt("date_dt"), n_price("price"),
    n_df_result("df_result"), n_df_position("df_position"), n_init_cash("init_cash"), n_trade_close("trade_close"),
    n_allow_loan("allow_loan"), n_broker_fee_percent("broker_fee_percent"),
    n_exchange_fee_percent("exchange_fee_percent"), n_trade_tax_percent("trade_tax_percent"),
    n_slippage_tick("slippage_tick"), n_use_notadj("use_notadj"), n_logger("logger");

// ---- texts ----

constexpr const char* kClosing = "정리 매매: 주문수량 무시하고 잔고 매도";
constexpr const char* kShort = "공매도 금지 오류: 매도 수량이 현재 보유수량보다 큼";
constexpr const char* kLoan = "융자 금지 오류: 매매가능 현금 미보유";
constexpr const char* kInvalidSymbol = "존재하지 않는 주식 종목 단축코드: ";
constexpr const char* kUpperLimit = "상한가 주식 종목 단축코드: ";
constexpr const char* kLowerLimit = "하한가 주식 종목 단축코드: ";
// kDatePast is raised when the last result day is on or after the target day; kNoPrice when a
// replay or run finds no price row.
constexpr const char* kDatePast = "date 값이 과거임";
constexpr const char* kNoPrice = "해당 날짜의 주식 가격이 존재하지 않음";

// ---- small helpers ----

Ref concat(H a, H b) { return check(PyUnicode_Concat(a.p, b.p)); }
Ref text(const std::string& s) { return str(std::string_view(s)); }

// An exact int parameter as int64 (OverflowError beyond).
int64_t exact_i64(PyObject* v) { return as_long_long(v); }

// The exact-type check of an int parameter of the one-day update, for values that reach it
// from elsewhere (an order function's answer, the starting cash of a frame).
void check_exact_int(PyObject* v, const char* name) {
  // The check is exact, so an int subclass such as bool is refused. The message follows the format
  // of the argument checks.
  if (!PyLong_CheckExact(v))
    raise(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name, "int",
          Py_TYPE(v)->tp_name);
}

// Any object with __index__ is accepted; a value beyond int64 raises OverflowError.
int64_t index_i64(PyObject* v) {
  Ref i = check(PyNumber_Index(v));
  return as_long_long(i);
}

// A price tick in whole won: an integer, or a float without a fraction (a tick table of floats
// gives the same prices).
int64_t whole_won(PyObject* v) {
  // A whole float converts directly: 5.0 gives 5. A fractional float such as 5.5 falls through to
  // PyNumber_Index, which raises TypeError for floats.
  if (PyFloat_Check(v)) {
    const double d = PyFloat_AS_DOUBLE(v);
    if (std::isfinite(d) && d == std::trunc(d)) return trunc_to_i64(d);
  }
  return index_i64(v);
}

// Days since 1970 to a datetime.date; for example, 0 gives 1970-01-01.
Ref date_object(int64_t days) {
  int64_t y;
  unsigned m, d;
  bt::civil_from_days(days, y, m, d);
  return check(PyDate_FromDate(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)));
}

// Days since 1970 of what _date2dt returned.
int64_t days_of_date(PyObject* date) {
  // Anything that is not a date (datetime is a subclass and passes) raises with "datetime.date" as
  // the expected type.
  if (!PyDate_Check(date)) raise_expected("datetime.date", date);
  return bt::days_from_civil(PyDateTime_GET_YEAR(date), PyDateTime_GET_MONTH(date), PyDateTime_GET_DAY(date));
}

Ref strftime_iso(H date) { return method(date, n_strftime, {str("%Y-%m-%d")}); }

void warn(Frame& f, H message, const Name& category) {
  // The category is a global of the module, looked up by name on each warning.
  Ref warnings = f.global(n_warnings);
  call(attr(warnings, n_warn), {message, f.global(category)});
}

// "[date] <Category> message"
Ref refusal_line(H day, const char* category, H message) {
  // Produces, for example, "[<day>] <TarnicNotAllowLoan> " followed by the message.
  Ref head = concat(concat(str("["), day), text(std::string("] <") + category + "> "));
  return concat(head, message);
}

// ---- the one-day update's calls out of the engine ----

class PyHooks : public bt::DayHooks {
 public:
  // logger and allow_loan are borrowed pointers; the caller keeps them alive while the hooks are
  // used.
  PyHooks(Frame& f, PyObject* logger, PyObject* allow_loan) : f_(f), logger_(logger), allow_loan_(allow_loan) {}

  // The day of the log lines: a text made here, or the strftime of a date object on first need.
  void set_day(int64_t days) {
    // A replayed day gives its text at once from the day number; the date object is dropped.
    day_ = text(bt::iso_date(days));
    date_obj_ = nullptr;
  }
  // The one-day function gives a date object; its text is made by strftime only when day() is
  // first asked.
  void set_day_object(PyObject* date) {
    day_ = Ref();
    date_obj_ = date;
  }
  const Ref& day() {
    // Made once and cached until the next set_day or set_day_object.
    if (!day_) day_ = strftime_iso(date_obj_);
    return day_;
  }

  void closing_notice() override { method(logger_, n_info, {str(kClosing)}); }
  void short_refused() override { refuse(kShort, n_TarnicNotAllowShort, "TarnicNotAllowShort"); }
  // allow_loan's truth is asked each time the engine needs it, so its __bool__ runs then.
  bool loan_allowed() override { return truth(allow_loan_); }
  void loan_refused() override { refuse(kLoan, n_TarnicNotAllowLoan, "TarnicNotAllowLoan"); }
  // The up tick is ticksize(price); the down tick passes up=False. Either answer must be a whole
  // number of won.
  int64_t tick(int64_t price, bool up) override {
    Ref ticksize = f_.global(n_ticksize);
    Ref p = integer(price);
    Ref t = up ? call(ticksize, {p}) : call(ticksize, {p}, {{n_up, Py_False}});
    return whole_won(t.get());
  }

  // "[date] 종목: ..., 주문전 보유수량: ... 주문수량: ..., 매매수량: ..., 주문후 보유수량: ..."
  void day_line(H symbol, int64_t order, const bt::DayReport& r) {
    // The day comes from day(), so a date object is formatted only when a line is written.
    Ref head = concat(concat(str("["), day()), str("] 종목: "));
    std::string tail = ", 주문전 보유수량: " + bt::format_count(r.prev_position) + " 주문수량: " + bt::format_count(order) +
                       ", 매매수량: " + bt::format_count(r.qty) + ", 주문후 보유수량: " + bt::format_count(r.position);
    method(logger_, n_info, {concat(concat(head, symbol), text(tail))});
  }

 private:
  // Each refusal both warns through the warnings module and writes a warning line with the day and
  // category.
  void refuse(const char* message, const Name& category, const char* category_name) {
    Ref msg = str(message);
    warn(f_, msg, category);
    method(logger_, n_warning, {refusal_line(day(), category_name, msg)});
  }

  Frame& f_;
  PyObject* logger_;
  PyObject* allow_loan_;
  Ref day_;
  PyObject* date_obj_ = nullptr;
};

// ---- the state of one stock during a call ----

// The values every replayed day is settled with, as numbers for the engine and as the objects
// that a replaced function receives. `allow_loan` and `use_notadj` are asked for their truth
// where a day uses them.
struct Settings {
  // Engine costs: fee and tax rates as doubles, the slippage tick as int64.
  bt::Costs costs;
  PyObject* allow_loan;
  PyObject* broker_fee_percent;
  PyObject* exchange_fee_percent;
  PyObject* trade_tax_percent;
  PyObject* slippage_tick;
  PyObject* use_notadj;
  PyObject* logger;

  Settings(PyObject* allow_loan_, PyObject* broker, PyObject* exchange, PyObject* tax, PyObject* slippage,
           PyObject* use_notadj_, PyObject* logger_)
      : allow_loan(allow_loan_), broker_fee_percent(broker), exchange_fee_percent(exchange), trade_tax_percent(tax),
        slippage_tick(slippage), use_notadj(use_notadj_), logger(logger_) {
    // PyFloat_AS_DOUBLE reads floats without a check; the ToFloat parameter checks have made these
    // floats.
    costs.broker_fee_percent = PyFloat_AS_DOUBLE(broker);
    costs.exchange_fee_percent = PyFloat_AS_DOUBLE(exchange);
    costs.trade_tax_percent = PyFloat_AS_DOUBLE(tax);
    // The slippage tick must fit int64, otherwise OverflowError.
    costs.slippage_tick = exact_i64(slippage);
  }
};

// The pair of frames of one stock, held either as frames (as a caller or a replaced function
// gave them) or as the engine's books, converted on demand. Frames built from the books can be
// handed out and read back cheaply when nobody changed them.
class Working {
 public:
  // The Pandas helper is built from the module's pd as it stands when the state is made.
  explicit Working(Frame& f) : pd_(f.global(n_pd)) {}

  bt::Pandas& pandas() { return pd_; }
  bt::Symbols& symbols() { return symbols_; }
  bt::Book& book() { return book_; }
  bt::ResultBook& result() { return result_; }

  // The given frames become the state. Both books are marked stale, and the emitted records are
  // cleared, since these frames were not built here.
  void set_frames(Ref df_result, Ref df_position) {
    df_result_ = std::move(df_result);
    df_position_ = std::move(df_position);
    frames_current_ = true;
    result_current_ = position_current_ = false;
    emitted_result_.clear();
    emitted_position_.clear();
  }
  // Reads the result frame alone (the date check comes before the position frame is known).
  void load_result() {
    if (result_current_) return;
    // book_.last is the carry of the result book, the state that the next day continues from.
    bt::read_result_frame(pd_, symbols_, df_result_, result_);
    book_.last = result_.carry();
    result_current_ = true;
  }
  void load_position() {
    if (position_current_) return;
    // position_dtypes_ records the frame's dtypes, so a rebuilt position frame can use the same
    // ones.
    bt::read_position_frame(pd_, symbols_, df_position_, book_.parcels, position_dtypes_);
    position_current_ = true;
  }
  // Only the position side is replaced; the result book and its frame stay as they were.
  void replace_position_frame(Ref df_position) {
    df_position_ = std::move(df_position);
    position_current_ = false;
    emitted_position_.clear();
  }
  // The books hold the state: read back whatever frame was handed out and may have changed.
  void ensure_books() {
    // If the handed-out frame is the same object and still matches the books, the books are
    // trusted without rereading it. Otherwise the loads below reread the frame.
    if (!result_current_ && emitted_result_.valid && emitted_result_.frame.get() == df_result_.get() &&
        emitted_result_.unchanged_result(result_, symbols_))
      result_current_ = true;
    if (!position_current_ && emitted_position_.valid && emitted_position_.frame.get() == df_position_.get() &&
        emitted_position_.unchanged_position(book_.parcels, symbols_))
      position_current_ = true;
    load_result();
    load_position();
  }
  // A carried result frame takes the day's row on its day; the next day goes on from the row as
  // the frame's dtypes hold it.
  void fold_result() {
    // Only a carried result frame is folded; book_.last is then refreshed from the folded row.
    if (!result_.carried) return;
    bt::fold_carried(pd_, symbols_, result_);
    book_.last = result_.carry();
  }
  // A day was settled on the books: the frames are stale.
  void books_changed() {
    // After a settle the books lead, and any handed-out frame no longer describes them.
    frames_current_ = false;
    emitted_result_.clear();
    emitted_position_.clear();
  }
  void ensure_frames() {
    if (frames_current_) return;
    // The frames are built with emitted records, so ensure_books can later recognise them
    // unchanged.
    df_result_ = bt::make_result_frame(pd_, symbols_, result_, &emitted_result_);
    df_position_ = bt::make_position_frame(pd_, symbols_, book_.parcels, position_dtypes_, &emitted_position_);
    frames_current_ = true;
  }
  // The frames go to code that may change them: the books are checked against them before use.
  void expose() {
    // After exposing, both books count as stale, so the next ensure_books compares the frames
    // against them or rereads them.
    ensure_frames();
    result_current_ = position_current_ = false;
  }
  const Ref& df_result() const { return df_result_; }
  const Ref& df_position() const { return df_position_; }

 private:
  bt::Pandas pd_;
  bt::Symbols symbols_;
  bt::Book book_;
  bt::ResultBook result_;
  bt::PositionDtypes position_dtypes_;
  Ref df_result_, df_position_;
  // frames_current_ means the frames reflect the books; result_current_ and position_current_ mean
  // each book reflects its frame.
  bool frames_current_ = false, result_current_ = false, position_current_ = false;
  bt::Emitted emitted_result_, emitted_position_;
};

// ---- replaying the days up to a target date ----

// A DATE column as int64 nanoseconds. A datetime64 column of another unit is converted first, so
// that its days are not read on another scale.
Ref date_ns(const Ref& df) {
  // A datetime64 column in another unit (say seconds) is cast to ns first. Other kinds are viewed
  // as i8 as they stand.
  Ref values = bt::frame_column(df, "DATE");
  Ref dtype = attr(values, n_dtype);
  if (PyUnicode_CompareWithASCIIString(attr(dtype, n_kind).get(), "M") == 0 &&
      PyUnicode_CompareWithASCIIString(attr(dtype, n_str).get(), "<M8[ns]") != 0)
    values = method(values, n_astype, {str("datetime64[ns]")});
  return method(values, n_view, {str("i8")});
}

char dtype_kind(const Ref& values) {
  Ref kind = attr(attr(values, n_dtype), n_kind);
  // The first character of the dtype's kind, for example 'i', 'u', 'f', 'b', 'O' or 'M'.
  return static_cast<char>(PyUnicode_READ_CHAR(kind.get(), 0));
}

Py_ssize_t row_count(const Ref& values) {
  // A negative length means an error is set and is thrown on.
  const Py_ssize_t n = PyObject_Length(values.get());
  if (n < 0) throw ErrorAlreadySet{};
  return n;
}

// int() of each value of a close column. A value whose conversion cannot fail is converted at
// once; the others (a missing or fractional float beyond int64, any object) on their own day,
// so that an error comes on that day, after the days before it have been settled.
class Closes {
 public:
  explicit Closes(Ref values) : values_(std::move(values)) {
    const Py_ssize_t n = row_count(values_);
    value_.assign(static_cast<size_t>(n), 0);
    ready_.assign(static_cast<size_t>(n), 0);
    const char k = dtype_kind(values_);
    // Integer and bool columns are converted whole, with every row ready at once.
    if (k == 'i' || k == 'b') {
      ArrayView<int64_t> v(method(values_, n_astype, {str("int64")}));
      for (Py_ssize_t r = 0; r < n; ++r) value_[r] = v[r], ready_[r] = 1;
    } else if (k == 'f') {
      ArrayView<double> v(method(values_, n_astype, {str("float64")}));
      for (Py_ssize_t r = 0; r < n; ++r) {
        const double t = std::trunc(v[r]);
        // A truncated float is ready when finite and within [-2^63, 2^63). For example, 1234.7
        // gives 1234, while NaN is left to at() on its own day.
        if (std::isfinite(t) && t < 9223372036854775808.0 && t >= -9223372036854775808.0)
          value_[r] = static_cast<int64_t>(t), ready_[r] = 1;
      }
    }
  }
  int64_t at(Py_ssize_t row) const {
    // A deferred row (unsigned, object, NaN) goes through Python int(), so its error comes only
    // when its day is replayed.
    if (ready_[row]) return value_[row];
    Ref item = check(PySequence_GetItem(values_.get(), row));
    Ref i = check(PyNumber_Long(item.get()));
    return as_long_long(i);
  }

 private:
  Ref values_;
  std::vector<int64_t> value_;
  std::vector<uint8_t> ready_;
};

// The price-change codes of a CHG_TYPE column: 1 and 6 upper limit, 4 and 8 lower limit. Numbers
// are classified at once; other values are compared on their own day, as `==` compares them.
class Codes {
 public:
  explicit Codes(Ref values) : values_(std::move(values)) {
    const Py_ssize_t n = row_count(values_);
    code_.assign(static_cast<size_t>(n), kCompareLater);
    const char k = dtype_kind(values_);
    // For example, 6 is upper, 8 is lower, and 2 or NaN is neither.
    auto classify = [](double c) -> uint8_t { return (c == 1 || c == 6) ? kUpper : (c == 4 || c == 8) ? kLower : 0; };
    if (k == 'i' || k == 'b') {
      ArrayView<int64_t> v(method(values_, n_astype, {str("int64")}));
      for (Py_ssize_t r = 0; r < n; ++r) code_[r] = classify(static_cast<double>(v[r]));
    } else if (k == 'u' || k == 'f') {
      ArrayView<double> v(method(values_, n_astype, {str("float64")}));
      for (Py_ssize_t r = 0; r < n; ++r) code_[r] = classify(v[r]);
    }
  }
  // Deferred rows compare with 1 and 6 (or 4 and 8) by Python ==, as the column's objects define
  // it.
  bool upper(Py_ssize_t row) const { return code_[row] == kCompareLater ? equal_any(row, 1, 6) : code_[row] == kUpper; }
  bool lower(Py_ssize_t row) const { return code_[row] == kCompareLater ? equal_any(row, 4, 8) : code_[row] == kLower; }

 private:
  static constexpr uint8_t kUpper = 1, kLower = 2, kCompareLater = 3;
  bool equal_any(Py_ssize_t row, long a, long b) const {
    Ref item = check(PySequence_GetItem(values_.get(), row));
    // equals runs Python equality, so an object's own __eq__ decides.
    return equals(item, integer(a)) || equals(item, integer(b));
  }
  Ref values_;
  std::vector<uint8_t> code_;
};

// The values of a price column as numpy holds them; a column of an extension dtype (nullable
// integers) as its objects, so that a missing value stays missing instead of becoming NaN.
Ref price_values(const Ref& df, const char* name) {
  Ref series = item(df, name);
  Ref np_dtype = attr(import_module("numpy"), n_dtype);
  // A numpy dtype gives the plain column values. A pandas extension dtype, such as nullable Int64,
  // becomes an object array, so pd.NA stays missing.
  if (check_int(PyObject_IsInstance(attr(series, n_dtype).get(), np_dtype.get())) == 1) return bt::frame_column(df, name);
  Ref object_type = Ref::borrow(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
  return method(series, n_to_numpy, {}, {{n_dtype, object_type}});
}

// The price columns a replay reads; the close chosen by the truth of `use_notadj`.
struct PriceColumns {
  Closes closes;
  Codes codes;
  // use_notadj may be null (the one-day function passes none); then the adjusted CLOSE is read.
  PriceColumns(const Ref& df, PyObject* use_notadj)
      : closes(price_values(df, use_notadj && truth(use_notadj) ? "CLOSE_NOTADJ" : "CLOSE")),
        codes(price_values(df, "CHG_TYPE")) {}
};

// The price rows of one update call.
struct PriceRows {
  std::vector<int64_t> date;       // ns of the day's midnight; kNaT for a missing date
  std::vector<Py_ssize_t> source;  // row of the price frame
  std::vector<uint8_t> last;       // 1 where the closing of the holding applies
};

// Midnight of the day of a timestamp.
int64_t midnight(int64_t ns) { return mul_i64(bt::day_of_ns(ns), bt::kNsPerDay); }

// Rows of the price frame to replay: after the last result day, or, without one, every row as
// returned; the closing of the holding applies to the row labelled N (the last row's number).
PriceRows read_price_rows(const Ref& df_close, bool has_last, int64_t last_day) {
  PriceRows out;
  // Dates in ns, so each row's day is computed on one scale.
  Ref dates = date_ns(df_close);
  ArrayView<int64_t> dv(dates);
  const Py_ssize_t n = dv.size();
  for (Py_ssize_t i = 0; i < n; ++i) {
    // With a last result day, rows without a date and rows on or before that day are skipped.
    // Without one, every row is kept, even NaT.
    if (has_last && (dv[i] == bt::kNaT || bt::day_of_ns(dv[i]) <= last_day)) continue;
    out.source.push_back(i);
    out.date.push_back(dv[i] == bt::kNaT ? bt::kNaT : midnight(dv[i]));
  }
  // No rows means no closing mark; replay then raises kNoPrice.
  if (out.source.empty()) return out;
  out.last.assign(out.source.size(), 0);
  if (has_last) {
    out.last.back() = 1;  // renumbered 0..n-1
  } else {
    // Used as returned: the labels decide.
    Ref index = attr(df_close, n_index);
    Ref N_obj = check(PyLong_FromSsize_t(static_cast<Py_ssize_t>(out.source.size()) - 1));
    for (size_t j = 0; j < out.source.size(); ++j) {
      Ref label = check(PySequence_GetItem(index.get(), out.source[j]));
      out.last[j] = equals(label, N_obj) ? 1 : 0;
    }
  }
  return out;
}

// The prices of a whole run, read once from the run's own price request. Each visit takes its
// trading days from here instead of asking the price source again for a part of the same range.
class RunPrices {
 public:
  // use_notadj is borrowed and must outlive the first call of columns().
  RunPrices(Ref frame, PyObject* use_notadj) : frame_(std::move(frame)), use_notadj_(use_notadj) {}

  // The rows a visit replays: after the last result day up to the target day, or, for the
  // first visit, the target day alone.
  PriceRows rows(bool has_last, int64_t last_day, int64_t target_day) {
    // Dates are read and classified once per run, on the first visit.
    load_dates();
    PriceRows out;
    size_t from = 0;
    if (ascending_) {
      // Only the days after the last result day (or from the target day) can be taken.
      const int64_t first_day = has_last ? last_day + 1 : target_day;
      // For example, days [10, 11, 14, 15] with last day 11 and target 15 start at index 2 and
      // take 14 and 15. With no last day and target 14, only 14 is taken.
      from = static_cast<size_t>(std::lower_bound(day_.begin(), day_.end(), first_day) - day_.begin());
    }
    for (size_t i = from; i < date_.size(); ++i) {
      // On ascending days the scan stops past the target. Unordered dates (or any NaT) make it
      // scan every row and filter.
      if (ascending_ && day_[i] > target_day) break;
      // Rows without a date are skipped here, unlike read_price_rows, which keeps them to raise
      // later.
      if (date_[i] == bt::kNaT) continue;
      const int64_t day = day_[i];
      if (has_last ? (day <= last_day || day > target_day) : day != target_day) continue;
      out.date.push_back(midnight(date_[i]));
      out.source.push_back(static_cast<Py_ssize_t>(i));
      out.last.push_back(0);
    }
    // The last row taken by the visit is the one the closing of the holding applies to.
    if (!out.last.empty()) out.last.back() = 1;
    return out;
  }
  // The price columns, read when the first day is replayed.
  const PriceColumns& columns() {
    // The columns are read on first use and kept for every later visit of the run.
    if (!columns_) columns_ = std::make_unique<PriceColumns>(frame_, use_notadj_);
    return *columns_;
  }

 private:
  void load_dates() {
    if (dates_loaded_) return;
    Ref dates = date_ns(frame_);
    ArrayView<int64_t> dv(dates);
    date_.assign(dv.data(), dv.data() + dv.size());
    ascending_ = true;
    for (size_t i = 0; i < date_.size(); ++i) {
      // A NaT row gets day 0 as a placeholder and makes the dates count as unordered, so rows()
      // never binary-searches them.
      if (date_[i] == bt::kNaT) {
        ascending_ = false;
        day_.push_back(0);
        continue;
      }
      day_.push_back(bt::day_of_ns(date_[i]));
      if (i && day_[i] < day_[i - 1]) ascending_ = false;
    }
    dates_loaded_ = true;
  }

  Ref frame_;
  PyObject* use_notadj_;
  bool dates_loaded_ = false;
  bool ascending_ = false;
  std::vector<int64_t> date_, day_;
  std::unique_ptr<PriceColumns> columns_;
};

// ---- the update ----

extern const FunctionDecl kOneDayDecl;
extern const FunctionDecl kUpdateDecl;

// The target date of an update call, as _date2dt gave it.
struct Target {
  Ref date;
  int64_t day = 0;
  Ref iso_text;

  // The day is computed at once; the iso text only when a log line needs it.
  explicit Target(Ref d) : date(std::move(d)), day(days_of_date(date.get())) {}
  const Ref& iso() {
    if (!iso_text) iso_text = strftime_iso(date);
    return iso_text;
  }
};

// The update's date check and code check; false for a code that is not valid, after its
// warning and log line.
bool check_date_and_code(Frame& f, Working& w, PyObject* symbol, Target& target, PyObject* logger) {
  int64_t last = 0;
  // A last result day on or after the target raises before the code check, so a past date is an
  // error even for an invalid code.
  if (w.result().size() > 0 && w.result().last_day(last) && last >= target.day) raise_utf8(PyExc_ValueError, kDatePast);
  // The list of valid codes is fetched from _get_stock_symbols on every check.
  Ref symbols = call(f.global(n__get_stock_symbols));
  if (check_int(PySequence_Contains(symbols.get(), symbol)) == 1) return true;
  Ref msg = concat(str(kInvalidSymbol), symbol);
  warn(f, msg, n_TarnicInvalidSymbol);
  method(logger, n_warning, {refusal_line(target.iso(), "TarnicInvalidSymbol", msg)});
  return false;
}

// The sign of an exact int without converting it: an order beyond int64 is still an order.
int sign_of(PyObject* v) {
  int overflow = 0;
  // An order beyond int64 reports overflow ±1, which is its sign; for example, 2**70 gives 1.
  const long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
  if (x == -1 && !overflow) check_no_error();
  return overflow ? overflow : (x > 0) - (x < 0);
}

// The prices from the last result day (or the target day alone) to the target day, each trading
// day settled in turn; the order applies on the target day only.
void replay(Frame& f, Working& w, PyObject* symbol, PyObject* order, Target& target, PyObject* init_cash,
            PyObject* trade_close, const Settings& s, RunPrices* run_prices) {
  int64_t last_day = 0;
  // has_last is false for an empty result, or when its last row has no day.
  const bool has_last = w.result().size() > 0 && w.result().last_day(last_day);
  PriceRows rows;
  Ref df_close;
  std::unique_ptr<PriceColumns> own_columns;
  if (run_prices) {
    rows = run_prices->rows(has_last, last_day, target.day);
  } else {
    Ref start = has_last ? date_object(last_day) : target.date;
    // Prices are requested from the last result day (or the target day) to the target. The last
    // result day's own row is dropped by read_price_rows.
    df_close = call(f.global(n_daily_stock), {symbol, start, target.date});
    rows = read_price_rows(df_close, has_last, last_day);
  }
  // No replayable row raises kNoPrice before any day is settled.
  if (rows.date.empty()) raise_utf8(PyExc_ValueError, kNoPrice);
  const PriceColumns& columns =
      run_prices ? run_prices->columns() : *(own_columns = std::make_unique<PriceColumns>(df_close, s.use_notadj));

  auto refuse_limit = [&](const char* message, const Name& category, const char* category_name) {
    Ref msg = concat(str(message), symbol);
    warn(f, msg, category);
    method(s.logger, n_warning, {refusal_line(target.iso(), category_name, msg)});
  };

  PyHooks hooks(f, s.logger, s.allow_loan);
  // The code is interned once for every row of this replay.
  const uint32_t sym = w.symbols().intern(symbol);
  bool copied = false;
  for (size_t i = 0; i < rows.date.size(); ++i) {
    // A row without a date raises the same message pandas gives for NaT.
    if (rows.date[i] == bt::kNaT) raise_utf8(PyExc_ValueError, "NaTType does not support date");
    const int64_t day = bt::day_of_ns(rows.date[i]);
    const Py_ssize_t src = rows.source[i];
    const int64_t price_i = columns.closes.at(src);
    // The order as its sign until it is sent: an order dropped on this day is never converted.
    int order_sign = day == target.day ? sign_of(order) : 0;
    // A buy on an upper-limit day and a sell on a lower-limit day are refused with a warning and
    // settled as no order. The opposite direction goes through.
    if (columns.codes.upper(src) && order_sign > 0) {
      refuse_limit(kUpperLimit, n_TarnicUpperLimit, "TarnicUpperLimit");
      order_sign = 0;
    }
    if (columns.codes.lower(src) && order_sign < 0) {
      refuse_limit(kLowerLimit, n_TarnicLowerLimit, "TarnicLowerLimit");
      order_sign = 0;
    }
    // The closing applies only with trade_close true and on the row marked last.
    const bool close_i = truth(trade_close) && rows.last[i];
    // The order is converted only when it is still sent, so a refused order beyond int64 never
    // raises.
    const int64_t order_i = order_sign ? exact_i64(order) : 0;

    // Looked up on every row, so a replacement of the one-day function is honoured for each day.
    Ref one_day = f.global(n__backtest_update_stock_daily);
    if (function_decl(one_day.get()) == &kOneDayDecl) {
      // init_cash must be an exact int on the native path too, as the one-day function's parameter
      // check would require.
      check_exact_int(init_cash, "init_cash");
      w.ensure_books();
      hooks.set_day(day);
      bt::DayReport report;
      // The starting cash counts only before the first row.
      const int64_t cash0 = w.book().last.has_row ? 0 : exact_i64(init_cash);
      // The engine settles the day on the books. The row is appended, the frames are marked stale,
      // and a carried frame is folded.
      bt::Row row = w.book().settle(rows.date[i], sym, order_i, price_i, cash0, close_i, s.costs, hooks, report);
      w.result().append(row);
      w.books_changed();
      w.fold_result();
      hooks.day_line(symbol, order_i, report);
      continue;
    }
    // Replaced by other code: called with frames, on copies of those this update began with.
    w.ensure_frames();
    Ref df_result = w.df_result(), df_position = w.df_position();
    // Only the first replaced call gets copies. Later ones get the frames the replacement
    // returned.
    if (!copied) {
      df_result = method(df_result, n_copy);
      df_position = method(df_position, n_copy);
      copied = true;
    }
    Ref out = call(one_day, {},
                   {{n_symbol, symbol},
                    {n_order, integer(order_i)},
                    {n_date_dt, date_object(day)},
                    {n_price, integer(price_i)},
                    {n_df_result, df_result},
                    {n_df_position, df_position},
                    {n_init_cash, init_cash},
                    {n_trade_close, boolean(close_i)},
                    {n_allow_loan, s.allow_loan},
                    {n_broker_fee_percent, s.broker_fee_percent},
                    {n_exchange_fee_percent, s.exchange_fee_percent},
                    {n_trade_tax_percent, s.trade_tax_percent},
                    {n_slippage_tick, s.slippage_tick},
                    {n_logger, s.logger}});
    Ref pair[2];
    unpack_exact(out.get(), pair, 2);
    // The replacement's frames become the state, and the books are reread from them on the next
    // native day.
    w.set_frames(pair[0], pair[1]);
  }
}

// One visit of a full run: the update called with the run's frames. `w` holds the run's state.
void visit(Frame& f, Working& w, const Settings& s, RunPrices& prices, PyObject* symbol, PyObject* order_obj,
           PyObject* date_ts, bool trade_close, PyObject* init_cash) {
  // A replaced backtest_update_stock_daily is called with frames, and its returned pair becomes
  // the run's state.
  Ref update = f.global(n_backtest_update_stock_daily);
  if (function_decl(update.get()) != &kUpdateDecl) {
    w.ensure_frames();
    Ref out = call(update, {},
                   {{n_symbol, symbol},
                    {n_order, order_obj},
                    {n_date, date_ts},
                    {n_df_result, w.df_result()},
                    {n_df_position, w.df_position()},
                    {n_init_cash, init_cash},
                    {n_trade_close, boolean(trade_close)},
                    {n_allow_loan, s.allow_loan},
                    {n_broker_fee_percent, s.broker_fee_percent},
                    {n_exchange_fee_percent, s.exchange_fee_percent},
                    {n_trade_tax_percent, s.trade_tax_percent},
                    {n_slippage_tick, s.slippage_tick},
                    {n_use_notadj, s.use_notadj},
                    {n_logger, s.logger}});
    Ref pair[2];
    unpack_exact(out.get(), pair, 2);
    w.set_frames(pair[0], pair[1]);
    return;
  }
  // The update's own steps, on the run's books. Its argument check of `order` comes first.
  check_exact_int(order_obj, "order");
  // The visit's date goes through _date2dt, as the update itself would do.
  Target target(call(f.global(n__date2dt), {date_ts}));
  w.ensure_books();
  // A code that is not valid leaves the frames as they were (the update returns copies).
  if (!check_date_and_code(f, w, symbol, target, s.logger)) return;
  // The C++ flag becomes a Python bool, as replay takes trade_close as an object.
  replay(f, w, symbol, order_obj, target, init_cash, trade_close ? Py_True : Py_False, s, &prices);
}

// ---- _backtest_update_stock_daily ----

namespace one_day {
enum Arg : size_t {
  date_dt, symbol, order, price, df_result, df_position, init_cash, trade_close, allow_loan, broker_fee_percent,
  exchange_fee_percent, trade_tax_percent, slippage_tick, logger, kCount
};
// Positional order of the one-day function; date_dt comes first.
const Param params[] = {{"date_dt", "dt.date"},
                        {"symbol", "str", Check::Str},
                        {"order", "int", Check::Int},
                        {"price", "int", Check::Int},
                        {"df_result", "pd.DataFrame"},
                        {"df_position", "pd.DataFrame"},
                        {"init_cash", "int", Check::Int},
                        {"trade_close", "bool"},
                        {"allow_loan", "bool"},
                        {"broker_fee_percent", "float", Check::ToFloat},
                        {"exchange_fee_percent", "float", Check::ToFloat},
                        {"trade_tax_percent", "float", Check::ToFloat},
                        {"slippage_tick", "int", Check::Int},
                        {"logger", "logging.Logger"}};
}  // namespace one_day

Ref one_day_body(Frame& f) {
  using namespace one_day;
  PyObject* date = f[date_dt];
  PyObject* code = f[symbol];
  PyObject* log = f[logger];
  Working w(f);
  // The given frames are read into books at once, since the day is settled on them directly.
  w.set_frames(Ref::borrow(f[df_result]), Ref::borrow(f[df_position]));
  w.ensure_books();
  // No use_notadj here: the one-day function gets its price as an argument and reads no price
  // columns.
  const Settings s(f[allow_loan], f[broker_fee_percent], f[exchange_fee_percent], f[trade_tax_percent],
                   f[slippage_tick], nullptr, log);
  PyHooks hooks(f, log, f[allow_loan]);
  hooks.set_day_object(date);
  const uint32_t sym = w.symbols().intern(code);
  const int64_t order_qty = exact_i64(f[order]);
  const int64_t close = exact_i64(f[price]);
  // The starting cash counts only before the first row.
  const int64_t cash = w.book().last.has_row ? 0 : exact_i64(f[init_cash]);
  const bool close_out = truth(f[trade_close]);
  Ref stamp = call(attr(f.global(n_pd), n_Timestamp), {date});
  // The date's nanosecond value comes from pd.Timestamp(date).value.
  const int64_t date_ns = as_long_long(attr(stamp, n_value));
  bt::DayReport report;
  bt::Row row = w.book().settle(date_ns, sym, order_qty, close, cash, close_out, s.costs, hooks, report);
  w.result().append(row);
  w.books_changed();
  w.fold_result();
  // The frames are rebuilt from the books after the settle and returned as a new pair.
  w.ensure_frames();
  hooks.day_line(code, order_qty, report);
  return tuple({w.df_result(), w.df_position()});
}

const FunctionDecl kOneDayDecl{
    "_backtest_update_stock_daily",
    param_table<one_day::kCount>(one_day::params),
    "tuple[pd.DataFrame, pd.DataFrame]",
    nullptr,
    one_day_body};

// ---- backtest_update_stock_daily ----

Ref make_logger(Frame& f, PyObject* logger, PyObject* logname, PyObject* logpath, PyObject* loglevel) {
  // A given logger is used as it is; otherwise get_logger makes one from name, path and level.
  if (!is_none(logger)) return Ref::borrow(logger);
  return call(f.global(n_get_logger), {logname, logpath, loglevel});
}

// The cost settings default to the module's constants as they stand at import; rates as floats,
// the tick as an int.
Default broker_fee_default() { return Default::global("BACKTEST_BROKER_FEE_PERCENT", Default::Convert::Float); }
// The default is read from the module's constant and converted to float; the tick below is
// converted by __index__.
Default exchange_fee_default() { return Default::global("BACKTEST_EXCHANGE_FEE_PERCENT", Default::Convert::Float); }
Default trade_tax_default() { return Default::global("BACKTEST_TRADE_TAX_PERCENT", Default::Convert::Float); }
Default slippage_default() { return Default::global("BACKTEST_SLIPPAGE_TICK", Default::Convert::Index); }

namespace update {
enum Arg : size_t {
  symbol, order, date, df_result, df_position, init_cash, trade_close, allow_loan, broker_fee_percent,
  exchange_fee_percent, trade_tax_percent, slippage_tick, use_notadj, logger, logname, logpath, loglevel,
  return_logger, kCount
};
// Positional order of the update function; date defaults to None and is passed to _date2dt as it
// stands.
const Param params[] = {{"symbol", "str", Check::Str},
                        {"order", "int", Check::Int, Default::integer(0)},
                        {"date", "DATE_IN", Check::None, Default::none()},
                        {"df_result", "Optional[pd.DataFrame]", Check::None, Default::none()},
                        {"df_position", "Optional[pd.DataFrame]", Check::None, Default::none()},
                        {"init_cash", "int", Check::Int, Default::integer(0)},
                        {"trade_close", "bool", Check::None, Default::boolean(false)},
                        {"allow_loan", "bool", Check::None, Default::boolean(false)},
                        {"broker_fee_percent", "float", Check::ToFloat, broker_fee_default()},
                        {"exchange_fee_percent", "float", Check::ToFloat, exchange_fee_default()},
                        {"trade_tax_percent", "float", Check::ToFloat, trade_tax_default()},
                        {"slippage_tick", "int", Check::Int, slippage_default()},
                        {"use_notadj", "bool", Check::None, Default::boolean(false)},
                        {"logger", "Optional[logging.Logger]", Check::None, Default::none()},
                        {"logname", "Optional[str]", Check::StrOrNone, Default::none()},
                        {"logpath", "Optional[str]", Check::StrOrNone, Default::none()},
                        {"loglevel", "Optional[int]", Check::IntOrNone, Default::none()},
                        {"return_logger", "Optional[bool]", Check::None, Default::boolean(false)}};
}  // namespace update

Ref update_body(Frame& f) {
  PyObject* symbol = f[update::symbol];
  PyObject* df_result = f[update::df_result];
  PyObject* df_position = f[update::df_position];
  Ref logger = make_logger(f, f[update::logger], f[update::logname], f[update::logpath], f[update::loglevel]);
  Target target(call(f.global(n__date2dt), {f[update::date]}));

  Ref result_frame;
  Ref init_cash = Ref::borrow(f[update::init_cash]);
  // None becomes a copy of the empty template, which has no rows, so init_cash stays as passed.
  if (is_none(df_result)) {
    result_frame = method(f.global(n_EMPTY_DF_RESULT), n_copy);
  } else {
    result_frame = Ref::borrow(df_result);
    Py_ssize_t n = PyObject_Length(df_result);
    if (n < 0) throw ErrorAlreadySet{};
    if (n > 0) {
      // A result frame with rows supplies its own starting cash; it must be an exact int or None.
      init_cash = call(f.global(n_calc_init_cash_from_df_result), {df_result});
      if (!PyLong_CheckExact(init_cash.get()) && !is_none(init_cash)) raise_expected("int", init_cash.get());
    }
  }

  Working w(f);
  // Only the result is read at first: the date and code check needs the last day, not the
  // positions.
  w.set_frames(result_frame, Ref());
  w.load_result();
  // For an invalid code the result frame is returned as a copy, and the position frame as a copy
  // or None as given.
  if (!check_date_and_code(f, w, symbol, target, logger.get())) {
    Ref r = method(result_frame, n_copy);
    Ref p = is_none(df_position) ? none() : method(df_position, n_copy);
    return truth(f[update::return_logger]) ? tuple({r, p, logger}) : tuple({r, p});
  }
  // A None position frame becomes a copy of the empty template before the replay.
  w.replace_position_frame(is_none(df_position) ? method(f.global(n_EMPTY_DF_POSITION), n_copy)
                                                : Ref::borrow(df_position));
  const Settings s(f[update::allow_loan], f[update::broker_fee_percent], f[update::exchange_fee_percent],
                   f[update::trade_tax_percent], f[update::slippage_tick], f[update::use_notadj], logger.get());
  // No run prices: replay requests the prices it needs from daily_stock.
  replay(f, w, symbol, f[update::order], target, init_cash.get(), f[update::trade_close], s, nullptr);
  w.ensure_frames();
  if (truth(f[update::return_logger])) return tuple({w.df_result(), w.df_position(), logger});
  return tuple({w.df_result(), w.df_position()});
}

constexpr const char* kUpdateDoc =
    "\n"
    "    단일 주식의 일간기준 백테스트 결과를 하루 단위로 업데이트하는 함수\n"
    "\n"
    "    마지막 결과 행 다음 거래일부터 date까지의 거래일을 하루씩 차례로 처리하여 결과 행을 추가함.\n"
    "    주문은 date 당일에만 적용되고, 그 사이의 거래일은 주문수량 0으로 처리됨.\n"
    "\n"
    "    :param str symbol: 주식 종목 단축코드 (예: \"005930\")\n"
    "    :param int order: date 당일의 주문수량. 양수는 매수, 음수는 매도, 0은 주문 없음. 디폴트는 0\n"
    "    :param DATE_IN date: 업데이트할 날짜. \"20230102\", \"2023-01-02\" 같은 날짜 문자열 등. None이면 오늘\n"
    "    :param Optional[pd.DataFrame] df_result: 이전 날짜까지의 백테스트 결과 데이터프레임. None이면 빈 데이터프레임\n"
    "    :param Optional[pd.DataFrame] df_position: 이전 날짜까지의 포지션 정보 데이터프레임. None이면 빈 데이터프레임\n"
    "    :param int init_cash: 초기 현금. df_result에 행이 있으면 무시하고 df_result에서 구함. 디폴트는 0\n"
    "    :param bool trade_close: True이면 마지막 거래일에 주문수량을 무시하고 보유수량 전부 매도. 디폴트는 False\n"
    "    :param bool allow_loan: True이면 현금이 음수가 되는 매매(융자) 허용. 디폴트는 False\n"
    "    :param float broker_fee_percent: 증권사 수수료율(%). 디폴트는 BACKTEST_BROKER_FEE_PERCENT\n"
    "    :param float exchange_fee_percent: 유관기관 수수료율(%). 디폴트는 BACKTEST_EXCHANGE_FEE_PERCENT\n"
    "    :param float trade_tax_percent: 매도시 증권거래세율(%). 디폴트는 BACKTEST_TRADE_TAX_PERCENT\n"
    "    :param int slippage_tick: 슬리피지 호가단위 수. 디폴트는 BACKTEST_SLIPPAGE_TICK\n"
    "    :param bool use_notadj: True이면 수정전 종가(CLOSE_NOTADJ)로 매매 및 평가. 디폴트는 False\n"
    "    :param Optional[logging.Logger] logger: 로거. None이면 logname, logpath, loglevel로 만든 로거\n"
    "    :param Optional[str] logname: 새 로거의 이름. None이면 \"Tarnic\"\n"
    "    :param Optional[str] logpath: 새 로거의 로그 파일 경로. None이면 파일에 기록하지 않음\n"
    "    :param Optional[int] loglevel: 새 로거의 로그 레벨. None이면 logging.INFO\n"
    "    :param Optional[bool] return_logger: True이면 로거도 반환. 디폴트는 False\n"
    "    :return tuple[pd.DataFrame, pd.DataFrame] | tuple[pd.DataFrame, pd.DataFrame, logging.Logger]:\n"
    "        업데이트된 백테스트 결과 데이터프레임과 포지션 정보 데이터프레임. return_logger가 True이면 로거 포함\n"
    "\n"
    "    ##### 예제 코드\n"
    "    >>> import tarnic as tn\n"
    "    >>> df_result, df_position = tn.backtest_update_stock_daily(\"005930\", 10, \"2023-01-02\", init_cash=1_000_000)\n"
    "    >>> df_result, df_position = tn.backtest_update_stock_daily(\"005930\", -5, \"2023-01-05\", df_result, df_position)\n"
    "    ";

const FunctionDecl kUpdateDecl{
    "backtest_update_stock_daily",
    param_table<update::kCount>(update::params),
    "tuple[pd.DataFrame, pd.DataFrame] | tuple[pd.DataFrame, pd.DataFrame, logging.Logger]",
    kUpdateDoc,
    update_body};

// ---- backtest_stock_daily ----

[[noreturn]] void raise_value(const char* message) { raise_utf8(PyExc_ValueError, message); }

// The column labels must contain the name, by Python ==.
bool has_column(H df, const char* name) {
  Ref cols = attr(df, n_columns);
  return check_int(PySequence_Contains(cols.get(), str(name).get())) == 1;
}

// Raises ValueError(message) with the exception being handled as its context, as a `raise`
// inside an `except` block does.
[[noreturn]] void raise_in_handler(const char* message) {
  PyObject *type, *value, *tb;
  // The exception being handled is fetched and normalised, with its traceback attached to the
  // exception object.
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb) PyException_SetTraceback(value, tb);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  // The new ValueError is set, fetched and normalised, so it exists as an object that can take a
  // context.
  PyErr_SetString(PyExc_ValueError, message);
  PyObject *type2, *value2, *tb2;
  PyErr_Fetch(&type2, &value2, &tb2);
  PyErr_NormalizeException(&type2, &value2, &tb2);
  // The old exception becomes the new one's __context__; SetContext takes over the reference held
  // in value.
  PyException_SetContext(value2, value);  // steals `value`
  PyErr_Restore(type2, value2, tb2);
  throw ErrorAlreadySet{};
}

Ref compare(H a, H b, int op) { return check(PyObject_RichCompare(a.p, b.p, op)); }

void order_frame_run(Frame& f, Working& w, const Settings& s, PyObject* symbol, PyObject* order, PyObject* start_date,
                     PyObject* end_date, PyObject* init_cash, PyObject* close_on_end) {
  Ref pd = f.global(n_pd);
  // The order frame is copied, so the DATE conversion below does not change the caller's frame.
  Ref df_order = method(order, n_copy);
  if (!has_column(df_order, "DATE")) raise_value("날짜 열 'DATE' 없음");
  if (!has_column(df_order, "ORDER")) raise_value("수문수량 열 'ORDER' 없음");
  if (!truth(call(f.global(n_is_integer_dtype), {item(df_order, "ORDER")}))) raise_value("주문수량 열 형식이 정수가 아님");
  // A DATE column that is not datetime64[ns] is converted by pd.to_datetime. A failure raises
  // ValueError with the conversion error as context.
  if (!truth(call(f.global(n_is_datetime64_ns_dtype), {item(df_order, "DATE")}))) {
    try {
      Ref converted = call(attr(pd, n_to_datetime), {item(df_order, "DATE")});
      set_item(df_order, "DATE", converted);
    } catch (const ErrorAlreadySet&) {
      if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
      raise_in_handler("날짜 열 형식이 datetime64[ns] 또는 to_datetime 함수로 변환가능한 문자열이 아님");
    }
  }
  Ref dates = item(df_order, "DATE");
  if (truth(method(method(dates, n_duplicated), n_any))) raise_value("중복된 날짜가 존재");
  Ref weekday = attr(attr(dates, n_dt), n_dayofweek);
  // dayofweek 5 and 6 are Saturday and Sunday; any such order date raises.
  if (truth(method(compare(weekday, integer(5), Py_GE), n_any))) raise_value("주말인 날짜가 존재");

  Ref start, end;
  if (is_none(start_date)) {
    // With no start_date, the earliest order date is used as a "%Y%m%d" text. That needs a
    // datetime64[ns] column.
    if (!truth(call(f.global(n_is_datetime64_ns_dtype), {dates})))
      raise_value("start_date가 None이면 DATE열은 문자열 또는 datetime64[ns]형이어야 함");
    start = method(method(dates, n_min), n_strftime, {str("%Y%m%d")});
  } else {
    start = Ref::borrow(start_date);
  }
  if (is_none(end_date)) {
    if (!truth(call(f.global(n_is_datetime64_ns_dtype), {dates})))
      raise_value("end_date가 None이면 DATE열은 문자열 또는 datetime64[ns]형이어야 함");
    end = method(method(dates, n_max), n_strftime, {str("%Y%m%d")});
  } else {
    end = Ref::borrow(end_date);
  }

  // Prices for the whole range are requested once. RunPrices then serves every visit from them.
  Ref df_price = call(f.global(n_daily_stock), {symbol, start, end});
  RunPrices prices(df_price, s.use_notadj);
  Ref df_close = item(df_price, list_of_str({"DATE", "SYMBOL", "CLOSE"}));
  // No trading day in the range: nothing to take the first and last day from.
  Py_ssize_t nclose = PyObject_Length(df_close.get());
  if (nclose < 0) throw ErrorAlreadySet{};
  if (nclose == 0) raise_value(kNoPrice);
  Ref close_dates = item(df_close, "DATE");
  Ref close_iloc = attr(close_dates, n_iloc);
  // start_ts and end_ts are the first and last trading days returned, not the given dates.
  Ref start_ts = item(close_iloc, integer(0));
  Ref end_ts = item(close_iloc, integer(-1));

  Ref order_dates = item(df_order, "DATE");
  // Orders outside the trading range are dropped. Any remaining date that is not a trading day
  // raises.
  Ref outside = check(PyNumber_Or(compare(order_dates, start_ts, Py_LT).get(), compare(order_dates, end_ts, Py_GT).get()));
  df_order = item(df_order, check(PyNumber_Invert(outside.get())));
  Ref order_set = check(PySet_New(item(df_order, "DATE").get()));
  Ref close_set = check(PySet_New(close_dates.get()));
  Ref date_error = check(PyNumber_Subtract(order_set.get(), close_set.get()));
  if (PySet_GET_SIZE(date_error.get()) > 0) raise_utf8(PyExc_Exception, "주문 데이터프레임에 주문 불가능 날자 포함");

  Ref df = call(attr(pd, n_merge), {df_close, df_order}, {{n_on, str("DATE")}, {n_how, str("left")}});
  // Days without an order get 0. The column is then cast back to int64, since the left merge made
  // it float.
  df = method(df, n_fillna, {integer(0)});
  set_item(df, "ORDER", method(item(df, "ORDER"), n_astype, {str("int64")}));
  Ref df_dates = item(df, "DATE");
  // Visits are the first day, each day with an order, and the last day, with duplicates dropped.
  // For example, days d1..d5 with an order on d3 give visits d1, d3, d5; replay settles the days
  // between.
  Ref df_start_date = item(df, compare(df_dates, start_ts, Py_EQ));
  Ref df_nonzero_order = item(df, compare(item(df, "ORDER"), integer(0), Py_NE));
  Ref df_end_date = item(df, compare(df_dates, end_ts, Py_EQ));
  df = call(attr(pd, n_concat), {list({df_start_date, df_nonzero_order, df_end_date})});
  df = method(method(df, n_drop_duplicates), n_reset_index, {}, {{n_drop, Py_True}});

  Ref stamps = method(item(df, "DATE"), n_tolist);
  Ref orders = method(item(df, "ORDER"), n_tolist);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(stamps.get()); ++i) {
    PyObject* date_i_ts = PyList_GET_ITEM(stamps.get(), i);
    PyObject* order_i = PyList_GET_ITEM(orders.get(), i);
    // The closing applies only on the visit of the last trading day, when close_on_end is true.
    const bool trade_close = truth(close_on_end) && equals(date_i_ts, end_ts);
    visit(f, w, s, prices, symbol, order_i, date_i_ts, trade_close, init_cash);
  }
}

void order_function_run(Frame& f, Working& w, const Settings& s, PyObject* symbol, PyObject* trade_func,
                        PyObject* start_date, PyObject* end_date, PyObject* init_cash, PyObject* close_on_end) {
  // The first five parameter names must be exactly these, in this order; further parameters are
  // allowed.
  Ref signature = call(attr(f.global(n_inspect), n_signature), {trade_func});
  Ref names = check(PySequence_List(method(attr(signature, n_parameters), n_keys).get()));
  if (PyList_GET_SIZE(names.get()) < 5) raise_value("order 함수의 인수개수가 5 미만");
  static const char* const expected[5] = {"symbol", "date", "df_result", "df_position", "logger"};
  static const char* const messages[5] = {
      "order 함수의 첫번째 인수이름이 symbol 아님", "order 함수의 두번째 인수이름이 date 아님",
      "order 함수의 세번째 인수이름이 df_result 아님", "order 함수의 네번째 인수이름이 df_position 아님",
      "order 함수의 다섯번째 인수이름이 logger 아님"};
  for (int k = 0; k < 5; ++k)
    if (!equals(PyList_GET_ITEM(names.get(), k), str(expected[k]))) raise_value(messages[k]);
  if (is_none(start_date) || is_none(end_date)) raise_value("주문정보가 함수인 경우 반드시 날짜 입력");
  Ref start_dt = call(f.global(n__date2dt), {start_date});
  Ref end_dt = call(f.global(n__date2dt), {end_date});
  // Both dates are required and go through _date2dt. A start later than the end raises.
  if (check_int(PyObject_RichCompareBool(start_dt.get(), end_dt.get(), Py_GT)) == 1) raise_value("시작일이 종료일보다 나중");

  Ref df_price = call(f.global(n_daily_stock), {symbol, start_dt, end_dt});
  RunPrices prices(df_price, s.use_notadj);
  Ref date_range = item(df_price, "DATE");
  Ref ns = date_ns(df_price);
  ArrayView<int64_t> days(ns);
  const Py_ssize_t n = days.size();
  // No trading day in the range: no last day to take.
  if (n == 0) raise_value(kNoPrice);
  Ref stamps = method(date_range, n_tolist);
  Ref end_new = date_object(bt::day_of_ns(days[n - 1]));
  // The end becomes the last trading day returned; a change is logged from the old day to the new
  // one.
  if (check_int(PyObject_RichCompareBool(end_new.get(), end_dt.get(), Py_NE)) == 1) {
    Ref line = concat(concat(concat(str("종료일 수정: "), strftime_iso(end_dt)), str(" -> ")), strftime_iso(end_new));
    method(s.logger, n_info, {line});
    end_dt = end_new;
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref date_i = date_object(bt::day_of_ns(days[i]));
    // The order function sees the frames as of the previous trading day. expose marks the books
    // for a check against any change it makes.
    w.expose();
    Ref order_i = call(trade_func, {symbol, date_i, w.df_result(), w.df_position(), s.logger});
    // The closing applies on the day equal to the end, after any change of the end above.
    const bool trade_close =
        truth(close_on_end) && check_int(PyObject_RichCompareBool(date_i.get(), end_dt.get(), Py_EQ)) == 1;
    // The visit gets the price frame's own timestamp for that day as its date.
    visit(f, w, s, prices, symbol, order_i.get(), PyList_GET_ITEM(stamps.get(), i), trade_close, init_cash);
  }
}

// The result frame alone, or a tuple with the position frame, then the logger, as the two flags
// ask.
Ref run_shape(PyObject* return_position, PyObject* return_logger, H df_result, H df_position, H logger) {
  if (truth(return_position)) {
    if (truth(return_logger)) return tuple({df_result, df_position, logger});
    return tuple({df_result, df_position});
  }
  if (truth(return_logger)) return tuple({df_result, logger});
  return Ref::borrow(df_result.p);
}

namespace run {
enum Arg : size_t {
  symbol, order, start_date, end_date, init_cash, close_on_end, allow_loan, broker_fee_percent,
  exchange_fee_percent, trade_tax_percent, slippage_tick, return_position, use_notadj, logger, logname, logpath,
  loglevel, return_logger, kCount
};
const Param params[] = {
    {"symbol", "str", Check::Str},
    {"order", "Union[pd.DataFrame, Callable[[str, dt.date, pd.DataFrame, pd.DataFrame, logging.Logger], int]]"},
    {"start_date", "DATE_IN", Check::None, Default::none()},
    {"end_date", "DATE_IN", Check::None, Default::none()},
    {"init_cash", "int", Check::Int, Default::integer(0)},
    {"close_on_end", "bool", Check::None, Default::boolean(false)},
    {"allow_loan", "bool", Check::None, Default::boolean(false)},
    {"broker_fee_percent", "float", Check::ToFloat, broker_fee_default()},
    {"exchange_fee_percent", "float", Check::ToFloat, exchange_fee_default()},
    {"trade_tax_percent", "float", Check::ToFloat, trade_tax_default()},
    {"slippage_tick", "int", Check::Int, slippage_default()},
    {"return_position", "bool", Check::None, Default::boolean(false)},
    {"use_notadj", "bool", Check::None, Default::boolean(false)},
    {"logger", "Optional[logging.Logger]", Check::None, Default::none()},
    {"logname", "Optional[str]", Check::StrOrNone, Default::none()},
    {"logpath", "Optional[str]", Check::StrOrNone, Default::none()},
    {"loglevel", "Optional[int]", Check::IntOrNone, Default::none()},
    {"return_logger", "Optional[bool]", Check::None, Default::boolean(false)}};
}  // namespace run

Ref run_body(Frame& f) {
  PyObject* symbol = f[run::symbol];
  PyObject* order = f[run::order];
  PyObject* init_cash = f[run::init_cash];
  Ref logger = make_logger(f, f[run::logger], f[run::logname], f[run::logpath], f[run::loglevel]);

  Ref symbols = call(f.global(n__get_stock_symbols));
  // An invalid code warns and logs a line without a date, and returns None in place of each frame.
  if (check_int(PySequence_Contains(symbols.get(), symbol)) == 0) {
    Ref msg = concat(str(kInvalidSymbol), symbol);
    warn(f, msg, n_TarnicInvalidSymbol);
    // The run has no single date: this line has none.
    method(logger, n_warning, {concat(str("<TarnicInvalidSymbol> "), msg)});
    return run_shape(f[run::return_position], f[run::return_logger], Py_None, Py_None, logger);
  }

  // A negative starting cash or negative rate raises before any price is requested; the slippage
  // tick is not checked here.
  if (check_int(PyObject_RichCompareBool(init_cash, integer(0).get(), Py_LT)) == 1) raise_value("초기 현금이 음수");
  if (PyFloat_AS_DOUBLE(f[run::broker_fee_percent]) < 0) raise_value("증권사 수수료율이 음수");
  if (PyFloat_AS_DOUBLE(f[run::exchange_fee_percent]) < 0) raise_value("유관기관 수수료율이 음수");
  if (PyFloat_AS_DOUBLE(f[run::trade_tax_percent]) < 0) raise_value("증권양도세율이 음수");

  Working w(f);
  Ref empty_result = method(f.global(n_EMPTY_DF_RESULT), n_copy);
  Ref empty_position = method(f.global(n_EMPTY_DF_POSITION), n_copy);
  // The run starts from copies of the empty templates.
  w.set_frames(empty_result, empty_position);
  const Settings s(f[run::allow_loan], f[run::broker_fee_percent], f[run::exchange_fee_percent],
                   f[run::trade_tax_percent], f[run::slippage_tick], f[run::use_notadj], logger.get());
  PyObject* close_on_end = f[run::close_on_end];

  Ref data_frame = attr(f.global(n_pd), n_DataFrame);
  // A DataFrame is taken as an order frame before the callable test. Anything else raises
  // ValueError.
  if (check_int(PyObject_IsInstance(order, data_frame.get())) == 1) {
    order_frame_run(f, w, s, symbol, order, f[run::start_date], f[run::end_date], init_cash, close_on_end);
  } else if (PyCallable_Check(order)) {
    order_function_run(f, w, s, symbol, order, f[run::start_date], f[run::end_date], init_cash, close_on_end);
  } else {
    raise_value("order 인수는 데이터프레임이나 함수이어야 함");
  }
  // The frames are built from the books once, at the end of the run.
  w.ensure_frames();
  return run_shape(f[run::return_position], f[run::return_logger], w.df_result(), w.df_position(), logger);
}

constexpr const char* kRunDoc =
    "\n"
    "    단일 주식의 일간기준 백테스트 수행\n"
    "\n"
    "    - 일간 종가 기준 백테스트: 하루에 한 번까지, 그날의 종가에 슬리피지를 반영한 가격으로 체결\n"
    "    - 같은 날 매수와 매도를 함께 할 수 없음\n"
    "    - 실현손익은 선입선출(FIFO) 방식으로 매수 물량을 차감하여 계산\n"
    "    - 상한가 종목은 매수, 하한가 종목은 매도 불가. 공매도 불가\n"
    "    - allow_loan이 False이면 현금이 음수가 되는 매매 불가\n"
    "\n"
    "    :param str symbol: 주식 종목 단축코드 (예: \"005930\")\n"
    "    :param Union[pd.DataFrame, Callable] order: 주문정보. 주문 데이터프레임 또는 주문 함수\n"
    "    :param DATE_IN start_date: 백테스트 시작일. \"20230102\", \"2023-01-02\" 같은 날짜 문자열 등.\n"
    "        주문 데이터프레임을 쓸 때 None이면 가장 이른 주문 날짜. 주문 함수를 쓸 때는 반드시 입력\n"
    "    :param DATE_IN end_date: 백테스트 종료일. 주문 데이터프레임을 쓸 때 None이면 가장 늦은 주문 날짜.\n"
    "        주문 함수를 쓸 때는 반드시 입력\n"
    "    :param int init_cash: 초기 현금. 디폴트는 0\n"
    "    :param bool close_on_end: True이면 마지막 거래일에 주문수량을 무시하고 보유수량 전부 매도. 디폴트는 False\n"
    "    :param bool allow_loan: True이면 현금이 음수가 되는 매매(융자) 허용. 디폴트는 False\n"
    "    :param float broker_fee_percent: 증권사 수수료율(%). 디폴트는 BACKTEST_BROKER_FEE_PERCENT\n"
    "    :param float exchange_fee_percent: 유관기관 수수료율(%). 디폴트는 BACKTEST_EXCHANGE_FEE_PERCENT\n"
    "    :param float trade_tax_percent: 매도시 증권거래세율(%). 디폴트는 BACKTEST_TRADE_TAX_PERCENT\n"
    "    :param int slippage_tick: 슬리피지 호가단위 수. 디폴트는 BACKTEST_SLIPPAGE_TICK\n"
    "    :param bool return_position: True이면 포지션 정보 데이터프레임도 반환. 디폴트는 False\n"
    "    :param bool use_notadj: True이면 수정전 종가(CLOSE_NOTADJ)로 매매 및 평가. 디폴트는 False\n"
    "    :param Optional[logging.Logger] logger: 로거. None이면 logname, logpath, loglevel로 만든 로거\n"
    "    :param Optional[str] logname: 새 로거의 이름. None이면 \"Tarnic\"\n"
    "    :param Optional[str] logpath: 새 로거의 로그 파일 경로. None이면 파일에 기록하지 않음\n"
    "    :param Optional[int] loglevel: 새 로거의 로그 레벨. None이면 logging.INFO\n"
    "    :param Optional[bool] return_logger: True이면 로거도 반환. 디폴트는 False\n"
    "    :return Union[pd.DataFrame, tuple[pd.DataFrame, pd.DataFrame], tuple[pd.DataFrame, logging.Logger], "
    "tuple[pd.DataFrame, pd.DataFrame, logging.Logger]]:\n"
    "        백테스트 결과 데이터프레임. return_position이 True이면 포지션 정보 데이터프레임,\n"
    "        return_logger가 True이면 로거를 차례로 더한 튜플. 종목코드가 유효하지 않으면 데이터프레임 대신 None\n"
    "\n"
    "    주문 데이터프레임의 열 (다른 열은 사용하지 않음)\n"
    "\n"
    "    | 열 이름 | 내용 | 데이터 타입 |\n"
    "    |---|---|---|\n"
    "    | DATE | 주문 날짜 (날짜마다 한 행, 주말 불가) | datetime64[ns] 또는 날짜 문자열 |\n"
    "    | ORDER | 주문수량: 양수는 매수, 음수는 매도 | 정수 |\n"
    "\n"
    "    주문 함수는 아래 다섯 인수를 이 순서로 받아 그날의 주문수량(int)을 반환하는 함수.\n"
    "    거래일마다 그날의 매매 전에 한 번씩 호출됨\n"
    "\n"
    "    | 인수 | 내용 |\n"
    "    |---|---|\n"
    "    | symbol | 주식 종목 단축코드 |\n"
    "    | date | 거래일 (datetime.date) |\n"
    "    | df_result | 이전 거래일까지의 백테스트 결과 데이터프레임 |\n"
    "    | df_position | 이전 거래일까지의 포지션 정보 데이터프레임 |\n"
    "    | logger | 로거 |\n"
    "\n"
    "    백테스트 결과 데이터프레임의 열\n"
    "\n"
    "    | 열 이름 | 내용 | 데이터 타입 |\n"
    "    |---|---|---|\n"
    "    | DATE | 날짜 | datetime64[ns] |\n"
    "    | SYMBOL | 주식 종목 단축코드 | string |\n"
    "    | PRICE | 종가 | int64 |\n"
    "    | ORDER | 주문수량 | int64 |\n"
    "    | QTY | 매매수량: 양수는 매수, 음수는 매도 | int64 |\n"
    "    | TRADE_PRICE | 체결가격 | int64 |\n"
    "    | POSITION | 보유수량 | int64 |\n"
    "    | AVG_PRICE | 평균단가 (선입선출) | float64 |\n"
    "    | FEE | 수수료 (증권사 + 유관기관) | int64 |\n"
    "    | TRADE_TAX | 증권거래세 | int64 |\n"
    "    | SLIPPAGE | 슬리피지 비용 | int64 |\n"
    "    | CASHFLOW | 현금흐름 | int64 |\n"
    "    | CASH | 현금 | int64 |\n"
    "    | HIST_VALUE | 보유주식 매입금액 | int64 |\n"
    "    | STOCK_VALUE | 보유주식 평가금액 | int64 |\n"
    "    | TOTAL_VALUE | 총자산가치 (현금 + 보유주식 평가금액) | int64 |\n"
    "    | REAL_PROFIT | 실현손익 | int64 |\n"
    "    | UNREAL_PROFIT | 평가손익 | int64 |\n"
    "    | PROFIT | 총손익 | int64 |\n"
    "    | HIGHWATERMARK | 최고 총자산가치 | int64 |\n"
    "    | DRAWDOWN | 최고 총자산가치 대비 하락금액 | int64 |\n"
    "\n"
    "    포지션 정보 데이터프레임의 열 (매수 건별 한 행, 오래된 순)\n"
    "\n"
    "    | 열 이름 | 내용 | 데이터 타입 |\n"
    "    |---|---|---|\n"
    "    | DATE | 매수일 | datetime64[ns] |\n"
    "    | SYMBOL | 주식 종목 단축코드 | string |\n"
    "    | QTY | 남은 수량 | int64 |\n"
    "    | TRADE_PRICE | 매수가격 | int64 |\n"
    "    | HIST_VALUE | 남은 수량의 매입금액 | int64 |\n"
    "    | FEE | 남은 수량의 매수 수수료 | int64 |\n"
    "    | NOT_DELETE | 내부 표시 | bool |\n"
    "\n"
    "    ##### 예제 코드\n"
    "    >>> import pandas as pd\n"
    "    >>> import tarnic as tn\n"
    "    >>> df_order = pd.DataFrame({\"DATE\": [\"2023-01-02\", \"2023-01-10\"], \"ORDER\": [10, -10]})\n"
    "    >>> df_result = tn.backtest_stock_daily(\"005930\", df_order, init_cash=1_000_000)\n"
    "    >>>\n"
    "    >>> def trade_func(symbol, date, df_result, df_position, logger):\n"
    "    ...     return 1 if len(df_result) == 0 else 0\n"
    "    ...\n"
    "    >>> df_result, df_position = tn.backtest_stock_daily(\n"
    "    ...     \"005930\", trade_func, \"2023-01-02\", \"2023-01-03\", init_cash=1_000_000, return_position=True\n"
    "    ... )\n"
    "    ";

const FunctionDecl kRunDecl{
    "backtest_stock_daily",
    param_table<run::kCount>(run::params),
    "Union[pd.DataFrame, tuple[pd.DataFrame, pd.DataFrame], tuple[pd.DataFrame, logging.Logger], "
    "tuple[pd.DataFrame, pd.DataFrame, logging.Logger]]",
    kRunDoc,
    run_body};

// ---- module body ----

void exec_solvane(Module& m) {
  // The datetime C API must be loaded before any PyDate call; a failed import raises.
  bt::datetime_api();
  PyDateTime_IMPORT;
  if (!PyDateTimeAPI) throw ErrorAlreadySet{};

  // __all__ names the four public functions; _backtest_update_stock_daily is left out.
  m.set_all({"backtest_stock_daily", "backtest_update_stock_daily", "backtest_plot_stock_daily",
             "backtest_stats_stock_daily"});

  m.import_as("datetime", "dt");
  m.import_as("inspect", "inspect");
  m.import_as("logging", "logging");
  m.import_as("math", "math");
  m.import_as("warnings", "warnings");
  m.from_import("collections", {"OrderedDict"});
  m.from_import("copy", {"copy"});
  m.from_import("typing", {"Callable", "Optional", "Union", "cast"});

  m.import_as("numpy", "np");
  m.import_as("pandas", "pd");
  m.import_as("plotly.graph_objects", "go");

  m.from_import("tarnic._utils", {"_date2dt", "_get_stock_symbols", "_modify_fig_config"});
  m.from_import("tarnic.data.stock.daily", {"daily_stock"});
  m.from_import("tarnic.types", {"DATE_IN", "TarnicInvalidSymbol", "TarnicNotAllowLoan", "TarnicNotAllowShort",
                                 "TarnicUpperLimit", "TarnicLowerLimit"});
  m.from_import("tarnic.utils", {"ticksize"});

  m.from_import("pandas.api.types", {"is_datetime64_ns_dtype", "is_integer_dtype"});
  m.from_import("plotly.subplots", {"make_subplots"});

  // The star imports bring in the module's constants, among them the BACKTEST_* defaults read by
  // the cost parameters.
  m.star_import("tarnic.analysis.stock.backtest.const");
  m.star_import("tarnic.analysis.stock.backtest.ordwork");
  m.from_import("tarnic.analysis.stock.backtest.log", {"get_logger"});
  m.from_import("tarnic.analysis.stock.backtest.utils", {"calc_init_cash_from_df_result"});

  Ref urllib3 = m.import_as("urllib3", "urllib3");
  // urllib3's warnings are switched off when the module is imported.
  method(urllib3, n_disable_warnings);

  // The one-day function is defined first, then the update and the run; each finds the others at
  // call time through the module globals.
  m.def(kOneDayDecl);
  m.def(kUpdateDecl);
  m.def(kRunDecl);
  define_report_functions(m);
}

}  // namespace

TARNIC_MODULE(solvane, exec_solvane)
