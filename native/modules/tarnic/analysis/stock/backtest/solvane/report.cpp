// The statistics series and the result figure of a result frame. The bodies look np, pd, go,
// make_subplots, _modify_fig_config and OrderedDict up in the module at call time, and the plot
// looks up backtest_stats_stock_daily the same way.
#include "solvane.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace tarnic::solvane {

namespace {


const Name r_np("np"), r_pd("pd"), r_go("go"), r_make_subplots("make_subplots"),
    r_modify_fig_config("_modify_fig_config"), r_OrderedDict("OrderedDict"),
    r_stats_fn("backtest_stats_stock_daily"), r_Series("Series"), r_Scatter("Scatter"), r_Bar("Bar"),
    r_Layout("Layout"), r_iloc("iloc"), r_max("max"), r_min("min"), r_sum("sum"),
    r_mean("mean"), r_std("std"), r_idxmax("idxmax"), r_idxmin("idxmin"), r_pct_change("pct_change"),
    r_replace("replace"), r_dropna("dropna"), r_sqrt("sqrt"), r_ddof("ddof"), r_dt("dt"),
    r_strftime("strftime"), r_values("values"), r_mask("mask"), r_abs("abs"),
    r_update_layout("update_layout"), r_add_trace("add_trace"), r_update_traces("update_traces"),
    r_row("row"), r_col("col"), r_xaxis("xaxis"), r_reset_index("reset_index"), r_drop("drop"),
    r_index("index");

// ---- small helpers ----

Ref column(Borrowed df, const char* name) { return item(df, name); }
Ref at_pos(Borrowed series, Py_ssize_t pos) { return item(attr(series, r_iloc), integer(pos)); }

// The rows given are the period measured, whatever their labels: firsts and lasts are read by
// position, and an empty frame has no period.
void check_rows_given(Py_ssize_t rows) {
  if (rows == 0) raise_utf8(PyExc_ValueError, "df_result에 행이 없음");
}

// The date of the row that `values.<extreme>()` finds (the first one on ties), by position.
Ref date_at(Borrowed date, Borrowed values, const Name& extreme) {
  Ref positional = method(values, r_reset_index, {}, {{r_drop, Py_True}});
  return at_pos(date, as_long_long(method(positional, extreme)));
}

Ref number_op(binaryfunc op, Borrowed a, Borrowed b) { return check(op(a.p, b.p)); }
Ref sub(Borrowed a, Borrowed b) { return number_op(PyNumber_Subtract, a, b); }
Ref add(Borrowed a, Borrowed b) { return number_op(PyNumber_Add, a, b); }
Ref mul(Borrowed a, Borrowed b) { return number_op(PyNumber_Multiply, a, b); }
Ref div(Borrowed a, Borrowed b) { return number_op(PyNumber_TrueDivide, a, b); }
Ref neg(Borrowed a) { return check(PyNumber_Negative(a.p)); }

// `bool(a <op> b)`, without the identity shortcut of RichCompareBool.
bool compare_true(Borrowed a, Borrowed b, int op) { return truth(compare(a, b, op)); }

// A guarded value: `fallback` when computing it raises an ordinary exception. Interrupts and
// exits (BaseException outside Exception) still reach the caller.
template <class Fn>
Ref guarded(Fn&& fn, Ref fallback) {
  return unless_raised(PyExc_Exception, std::move(fallback), std::forward<Fn>(fn));
}

struct KV {
  const char* key;
  Borrowed value;
};

Ref dict_of(std::initializer_list<KV> items) {
  Ref d = dict();
  for (const KV& kv : items) set_item(d, kv.key, kv.value);
  return d;
}

// fn(**items), keywords in the order given.
Ref call_kw(Borrowed fn, std::initializer_list<KV> items) {
  Ref no_args = tuple({});
  Ref kwargs = dict_of(items);
  return call_tuple(fn, no_args, kwargs.get());
}

// format(value, ",")
Ref thousands(Borrowed value) {
  Ref format = str(",");
  return check(PyObject_Format(value.p, format.get()));
}

// ---- backtest_stats_stock_daily ----

}  // namespace

Ref stats_body(Args& args) {
  PyObject* df_result = args[stats_args::df_result];
  PyObject* days_in_year = args[stats_args::days_in_year];

  check_rows_given(length(df_result));
  Ref symbol = to_str(at_pos(column(df_result, "SYMBOL"), 0));
  const bool flag_total = PyUnicode_CompareWithASCIIString(symbol.get(), "TOTAL") == 0;

  Ref stats = call(args.global(r_OrderedDict));
  auto put = [&](const char* key, Borrowed value) { set_item(stats, key, value); };
  auto get = [&](const char* key) { return item(stats, key); };

  Ref date = column(df_result, "DATE");
  Ref price = column(df_result, "PRICE");
  put("START_DATE", at_pos(date, 0));
  put("END_DATE", at_pos(date, -1));
  put("DAYS", check(PyLong_FromSsize_t(length(date))));
  put("START_PRICE", at_pos(price, 0));
  put("END_PRICE", at_pos(price, -1));

  put("BENCHMARK_RETURN", guarded(
                              [&] {
                                Ref start_price = get("START_PRICE");
                                return div(sub(get("END_PRICE"), start_price), start_price);
                              },
                              floating(0.0)));

  Ref cashflow = column(df_result, "CASHFLOW");
  put("INIT_CASH", sub(at_pos(column(df_result, "CASH"), 0), at_pos(cashflow, 0)));

  // A run started without cash buys on loan: its return is measured against the largest
  // single-day outflow (NaN when nothing was ever paid out).
  Ref implied_init_cash;
  if (compare_true(get("INIT_CASH"), integer(0), Py_EQ)) {
    Ref outflows = item(cashflow, compare(cashflow, integer(0), Py_LT));
    implied_init_cash = neg(method(outflows, r_min));
  } else {
    implied_init_cash = get("INIT_CASH");
  }

  Ref total_value = column(df_result, "TOTAL_VALUE");
  Ref profit_col = column(df_result, "PROFIT");
  put("START_VALUE", sub(at_pos(total_value, 0), at_pos(profit_col, 0)));
  put("END_VALUE", at_pos(total_value, -1));
  put("MAX_VALUE", method(total_value, r_max));
  put("MAX_VALUE_DATE", guarded([&] { return date_at(date, total_value, r_idxmax); }, str("")));
  put("MIN_VALUE", method(total_value, r_min));
  put("MIN_VALUE_DATE", guarded([&] { return date_at(date, total_value, r_idxmin); }, str("")));

  Ref profit = at_pos(profit_col, -1);
  put("PROFIT", profit);
  put("TOTAL_RETURN", div(profit, implied_init_cash));
  put("ANNUALIZED_RETURN", div(mul(get("TOTAL_RETURN"), days_in_year), get("DAYS")));

  Ref daily_return = method(total_value, r_pct_change);
  Ref inf = floating(HUGE_VAL);
  daily_return = method(daily_return, r_replace, {list({inf, floating(-HUGE_VAL)}), floating(NAN)});
  daily_return = method(daily_return, r_dropna);
  Ref np = args.global(r_np);
  put("VOLATILITY", mul(method(daily_return, r_std, {}, {{r_ddof, integer(1)}}),
                        method(np, r_sqrt, {days_in_year})));
  put("SHARPE_RATIO", div(get("ANNUALIZED_RETURN"), get("VOLATILITY")));

  put("TOTAL_FEE", method(column(df_result, "FEE"), r_sum));
  put("TOTAL_TRADE_TAX", method(column(df_result, "TRADE_TAX"), r_sum));
  put("TOTAL_SLIPPAGE", method(column(df_result, "SLIPPAGE"), r_sum));
  put("TOTAL_COST", add(add(get("TOTAL_FEE"), get("TOTAL_TRADE_TAX")), get("TOTAL_SLIPPAGE")));

  Ref sell = item(df_result, compare(column(df_result, "QTY"), integer(0), Py_LT));
  Ref sell_real_profit = column(sell, "REAL_PROFIT");
  Ref sell_profit = item(sell, compare(sell_real_profit, integer(0), Py_GT));
  Ref sell_loss = item(sell, compare(sell_real_profit, integer(0), Py_LE));

  if (!flag_total) {
    put("WINNING_TRADE_COUNT", check(PyLong_FromSsize_t(length(sell_profit))));
    put("LOSING_TRADE_COUNT", check(PyLong_FromSsize_t(length(sell_loss))));
    Ref count = add(get("WINNING_TRADE_COUNT"), get("LOSING_TRADE_COUNT"));
    if (compare_true(count, integer(0), Py_GT)) {
      put("WIN_RATE", div(get("WINNING_TRADE_COUNT"), count));
    } else {
      put("WIN_RATE", integer(0));
    }
    Ref win = column(sell_profit, "REAL_PROFIT");
    Ref loss = column(sell_loss, "REAL_PROFIT");
    put("WINNING_PL_SUM", method(win, r_sum));
    put("LOSING_PL_SUM", method(loss, r_sum));
    put("WINNING_PL_AVG", method(win, r_mean));
    put("LOSING_PL_AVG", method(loss, r_mean));
  }

  Ref drawdown = sub(column(df_result, "HIGHWATERMARK"), total_value);
  put("MAXDRAWDOWN", neg(method(drawdown, r_max)));
  put("MAXDRAWDOWN_DATE", guarded([&] { return date_at(date, drawdown, r_idxmax); }, str("")));

  // The names labelled as pandas 2 labels them, in an object Index: pandas 3 would infer its str
  // dtype for them, and the series would differ from one pandas to the next.
  Ref names = check(PyMapping_Keys(stats.get()));
  Ref values = check(PyMapping_Values(stats.get()));
  return call(attr(args.global(r_pd), r_Series), {values}, {{r_index, object_labels_index(names)}});
}

namespace {

// ---- backtest_plot_stock_daily ----

// The panels' sizes in pixels, as the figure is laid out: plotly's own height when the caller
// gives none, less the top and bottom margins, shared by the rows after the spacing between them.
constexpr double kDefaultHeight = 450;  // plotly's
constexpr double kMarginTop = 80, kMarginBottom = 25, kRowSpacing = 0.05;

double figure_height(PyObject* height) {
  if (is_none(height)) return kDefaultHeight;
  const double h = PyLong_AsDouble(height);
  if (h == -1.0 && PyErr_Occurred()) {
    clear_expected(PyExc_OverflowError);
    return HUGE_VAL;  // a height beyond any float: room for anything
  }
  return h;
}

double panel_px(double height, int rows, double share) {
  return std::max(0.0, height - kMarginTop - kMarginBottom) * (1 - kRowSpacing * (rows - 1)) * share;
}

// Labels next to a tick, a bar's end or a marker, in pixels (the layout's 12 px font).
constexpr double kTickLabelGap = 20;   // between two labels of an axis
constexpr double kBarLabelPx = 20;     // a bar's value outside its end
constexpr double kMarkerLabelPx = 30;  // a marker with its text above or below it
constexpr double kRangePad = 1.05;     // above the highest value, as plotly's autorange leaves it

// A value as a finite double, or false (for values the figure can only leave to plotly).
bool finite_value(Borrowed value, double& out) {
  out = PyFloat_AsDouble(value.p);
  if (out == -1.0 && PyErr_Occurred()) {
    clear_expected(PyExc_Exception);
    return false;
  }
  return std::isfinite(out);
}

// The holding axis: whole-share ticks from 0 at a step of 1, 2 or 5 times a power of ten, so
// that the labels of the short holding panel stand apart (a label per share would pile up
// unreadably), with at least one label above 0 while anything is held.
Ref holding_axis(Borrowed position, double panel) {
  Ref top = method(method(position, r_abs), r_max);
  const double largest = PyFloat_AsDouble(top.get());
  if (largest == -1.0) check_no_error();
  const double max_steps = std::max(1.0, std::floor(panel / kTickLabelGap));
  double step = 1;
  // NaN (no rows) compares false: one share a step.
  while (step * max_steps < largest) {
    if (2 * step * max_steps >= largest) {
      step *= 2;
      break;
    }
    if (5 * step * max_steps >= largest) {
      step *= 5;
      break;
    }
    step *= 10;
  }
  Ref axis = dict_of({{"tickformat", str(",d")}, {"tick0", integer(0)}, {"dtick", check(PyLong_FromDouble(step))}});
  // A holding below one step would show the label 0 alone: the axis reaches the first step.
  double lowest;
  if (largest > 0 && largest < step && finite_value(method(position, r_min), lowest) && lowest >= 0)
    set_item(axis, "range", list({floating(0.0), floating(step * kRangePad)}));
  return axis;
}

// The range of a panel from `low` to `high` with room for labels of `top_px` above and
// `bottom_px` below, inside the panel: outside it they would run into the title of the panel
// or of the one below. None for an empty span (left to plotly's autorange).
Ref range_with_room(double low, double high, double top_px, double bottom_px, double panel) {
  if (!(high > low) || !(panel > 0)) return none();
  double top = top_px / panel, bottom = bottom_px / panel;
  // A tiny panel keeps at least half of itself for the values.
  constexpr double kMaxRoom = 0.5;
  if (top + bottom > kMaxRoom) {
    const double scale = kMaxRoom / (top + bottom);
    top *= scale;
    bottom *= scale;
  }
  const double span = (high - low) / (1 - top - bottom);
  return list({floating(low - bottom * span), floating(high + top * span)});
}

// The realised-profit panel: the bars from 0, a label beyond every bar that is not 0.
Ref profit_range(Borrowed real_profit, double panel) {
  double low, high;
  if (!finite_value(method(real_profit, r_min), low) || !finite_value(method(real_profit, r_max), high))
    return none();
  return range_with_room(std::min(low, 0.0), std::max(high, 0.0), high > 0 ? kBarLabelPx : 0,
                         low < 0 ? kBarLabelPx : 0, panel);
}

// The total-value panel: the lines, the final bar, and the markers of the largest value (text
// above) and of the largest drawdown (text below).
Ref total_range(Borrowed total_value, Borrowed highwatermark, Borrowed stats, double panel) {
  double low = HUGE_VAL, high = -HUGE_VAL;
  auto take = [&](Borrowed value) {
    double v;
    if (!finite_value(value, v)) return false;
    low = std::min(low, v);
    high = std::max(high, v);
    return true;
  };
  Ref init_cash = item(stats, "INIT_CASH"), max_value = item(stats, "MAX_VALUE");
  const bool known =
      take(method(total_value, r_min)) && take(method(total_value, r_max)) && take(method(highwatermark, r_min)) &&
      take(method(highwatermark, r_max)) && take(init_cash) && take(add(init_cash, item(stats, "PROFIT"))) &&
      take(max_value) && take(add(max_value, item(stats, "MAXDRAWDOWN")));
  if (!known) return none();
  return range_with_room(low, high, kMarkerLabelPx, kMarkerLabelPx, panel);
}

constexpr const char* kBlack = "#000000";
constexpr const char* kRed = "#DC143C";
constexpr const char* kBlue = "#00008B";

Ref marker_outline() { return dict_of({{"color", str("white")}, {"width", integer(1)}}); }

void add_trace(Borrowed fig, Borrowed trace, long row) {
  method(fig, r_add_trace, {trace}, {{r_row, integer(row)}, {r_col, integer(1)}});
}

// Markers of the trades of one side, at their fill prices.
Ref trade_markers(Borrowed scatter, Borrowed date, Borrowed trade_price, Borrowed side, const char* name, const char* symbol, const char* color) {
  return call_kw(scatter, {{"x", item(date, side)},
                           {"y", item(trade_price, side)},
                           {"mode", str("markers")},
                           {"name", str(name)},
                           {"marker", dict_of({{"symbol", str(symbol)},
                                               {"color", str(color)},
                                               {"size", integer(12)},
                                               {"line", marker_outline()}})}});
}

Ref step_line(const char* color, bool dashed = false) {
  if (dashed) return dict_of({{"shape", str("hv")}, {"color", str(color)}, {"dash", str("dash")}});
  return dict_of({{"shape", str("hv")}, {"color", str(color)}});
}

}  // namespace

Ref plot_body(Args& args) {
  PyObject* df_result = args[plot_args::df_result];
  Ref title = Ref::borrow(args[plot_args::title]);
  PyObject* height = args[plot_args::height];
  PyObject* width = args[plot_args::width];

  check_rows_given(length(df_result));
  Ref symbol = to_str(at_pos(column(df_result, "SYMBOL"), 0));
  Ref date = column(df_result, "DATE");
  Ref dates = attr(method(attr(date, r_dt), r_strftime, {str("%Y-%m-%d")}), r_values);
  Ref start_date = item(dates, integer(0));
  Ref end_date = item(dates, integer(-1));
  if (is_none(title)) {
    title = add(add(add(add(add(str("백테스트 결과: "), symbol), str(", ")), start_date), str("~")), end_date);
  }
  if (!is_none(height) && compare_true(height, integer(0), Py_LE)) raise_utf8(PyExc_ValueError, "height: 양수가 아님");
  if (!is_none(width) && compare_true(width, integer(0), Py_LE)) raise_utf8(PyExc_ValueError, "width: 양수가 아님");

  const bool flag_total = PyUnicode_CompareWithASCIIString(symbol.get(), "TOTAL") == 0;
  const double fig_height = figure_height(height);

  Ref make_subplots = args.global(r_make_subplots);
  Ref fig;
  if (flag_total) {
    fig = call_kw(make_subplots,
                  {{"rows", integer(3)},
                   {"cols", integer(1)},
                   {"shared_xaxes", Py_True},
                   {"vertical_spacing", floating(0.05)},
                   {"row_heights", list({floating(0.3), floating(0.3), floating(0.4)})},
                   {"subplot_titles", tuple({str("잔고가치"), str("실현손익"), str("총자산가치")})}});
  } else {
    fig = call_kw(make_subplots,
                  {{"rows", integer(5)},
                   {"cols", integer(1)},
                   {"shared_xaxes", Py_True},
                   {"vertical_spacing", floating(0.05)},
                   {"row_heights", list({floating(0.2), floating(0.1), floating(0.2), floating(0.2), floating(0.3)})},
                   {"subplot_titles", tuple({str("가격"), str("잔고수량"), str("잔고가치"), str("실현손익"),
                                             str("총자산가치")})}});
  }

  Ref go = args.global(r_go);
  Ref int_format = dict_of({{"tickformat", str(",d")}});
  Ref bottom_axis = dict_of({{"showticklabels", Py_True},
                             {"tickformat", str("%Y-%m-%d")},
                             {"hoverformat", str("%Y-%m-%d")}});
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
                          {"hovermode", str("x unified")},
                          {"uniformtext_minsize", integer(12)},
                          {"uniformtext_mode", str("show")},
                          {"xaxis1", top_axis}});
  auto thousands_axis = [] { return dict_of({{"tickformat", str(",d")}}); };
  if (flag_total) {
    set_item(settings, "xaxis3", bottom_axis);
    set_item(settings, "yaxis", int_format);
    set_item(settings, "yaxis2", thousands_axis());
    set_item(settings, "yaxis3", thousands_axis());
  } else {
    set_item(settings, "xaxis5", bottom_axis);
    set_item(settings, "yaxis", int_format);
    set_item(settings, "yaxis2", holding_axis(column(df_result, "POSITION"), panel_px(fig_height, 5, 0.1)));
    set_item(settings, "yaxis3", thousands_axis());
    set_item(settings, "yaxis4", thousands_axis());
    set_item(settings, "yaxis5", thousands_axis());
  }
  Ref layout = call_tuple(attr(go, r_Layout), tuple({}), settings.get());
  method(fig, r_update_layout, {layout});

  const long row_stock_value = flag_total ? 1 : 3;
  const long row_real_profit = flag_total ? 2 : 4;
  const long row_total_value = flag_total ? 3 : 5;
  Ref scatter = attr(go, r_Scatter);
  Ref bar = attr(go, r_Bar);
  Ref position = column(df_result, "POSITION");

  if (!flag_total) {
    Ref trace_price = call_kw(scatter, {{"x", date},
                                        {"y", column(df_result, "PRICE")},
                                        {"mode", str("lines")},
                                        {"name", str("가격")},
                                        {"marker", dict_of({{"color", str(kBlack)}})}});
    add_trace(fig, trace_price, 1);

    Ref qty = column(df_result, "QTY");
    Ref trade_price = column(df_result, "TRADE_PRICE");
    Ref buys = compare(qty, integer(0), Py_GT), sells = compare(qty, integer(0), Py_LT);
    add_trace(fig, trade_markers(scatter, date, trade_price, buys, "매수", "triangle-up", kRed), 1);
    add_trace(fig, trade_markers(scatter, date, trade_price, sells, "매도", "triangle-down", kBlue), 1);

    Ref trace_position = call_kw(scatter, {{"x", date},
                                           {"y", position},
                                           {"mode", str("lines")},
                                           {"name", str("잔고수량")},
                                           {"line", step_line(kBlack)},
                                           {"fill", str("tozeroy")},
                                           {"fillcolor", str("lightgray")}});
    add_trace(fig, trace_position, 2);
  }

  // NaN where nothing is held, so the line breaks instead of running along zero.
  Ref stock_value = method(column(df_result, "STOCK_VALUE"), r_mask, {compare(position, integer(0), Py_EQ)});
  Ref trace_stock_value = call_kw(scatter, {{"x", date},
                                            {"y", stock_value},
                                            {"mode", str("lines")},
                                            {"name", str("잔고가치")},
                                            {"line", step_line(kBlack)}});
  add_trace(fig, trace_stock_value, row_stock_value);

  Ref real_profit = column(df_result, "REAL_PROFIT");
  Ref values = tolist(real_profit);
  const Py_ssize_t n = PyList_GET_SIZE(values.get());
  Ref labels = check(PyList_New(n));
  Ref colors = check(PyList_New(n));
  Ref zero = integer(0), empty = str(""), red = str(kRed), blue = str(kBlue);
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref v = Ref::borrow(PyList_GET_ITEM(values.get(), i));
    Ref label = compare_true(v, zero, Py_EQ) ? empty : thousands(v);
    PyList_SET_ITEM(labels.get(), i, label.release());
    Ref color = compare_true(v, zero, Py_GT) ? red : blue;
    PyList_SET_ITEM(colors.get(), i, color.release());
  }
  Ref trace_real_profit = call_kw(bar, {{"x", date},
                                        {"y", real_profit},
                                        {"name", str("실현손익")},
                                        {"text", labels},
                                        {"textposition", str("outside")},
                                        {"width", integer(432000000)},  // five days, in ms
                                        {"marker", dict_of({{"color", colors}})},
                                        {"cliponaxis", Py_False}});
  add_trace(fig, trace_real_profit, row_real_profit);

  Ref trace_total_value = call_kw(scatter, {{"x", date},
                                            {"y", column(df_result, "TOTAL_VALUE")},
                                            {"mode", str("lines")},
                                            {"name", str("총자산가치")},
                                            {"line", step_line(kBlack)}});
  add_trace(fig, trace_total_value, row_total_value);
  Ref trace_high_watermark = call_kw(scatter, {{"x", date},
                                               {"y", column(df_result, "HIGHWATERMARK")},
                                               {"mode", str("lines")},
                                               {"name", str("최고자산가치")},
                                               {"line", step_line(kRed, true)}});
  add_trace(fig, trace_high_watermark, row_total_value);

  Ref stats = call(args.global(r_stats_fn), {df_result});
  Ref profit = item(stats, "PROFIT");
  Ref last_color = compare_true(profit, zero, Py_GT) ? red : blue;
  Ref last_label = add(str(compare_true(profit, zero, Py_GE) ? "최종수익: " : "최종손실: "), thousands(profit));
  Ref trace_last_profit = call_kw(bar, {{"x", list({item(stats, "END_DATE")})},
                                        {"y", list({profit})},
                                        {"base", list({item(stats, "INIT_CASH")})},
                                        {"name", str("최종손익")},
                                        {"width", integer(864000000)},  // ten days, in ms
                                        {"marker", dict_of({{"color", list({last_color})}})},
                                        {"text", list({last_label})},
                                        {"textposition", str("outside")},
                                        {"cliponaxis", Py_False}});
  add_trace(fig, trace_last_profit, row_total_value);

  Ref max_value = item(stats, "MAX_VALUE");
  Ref max_drawdown = item(stats, "MAXDRAWDOWN");
  Ref trace_stats = call_kw(
      scatter,
      {{"x", list({item(stats, "MAX_VALUE_DATE"), item(stats, "MAXDRAWDOWN_DATE")})},
       {"y", list({max_value, add(max_value, max_drawdown)})},
       {"mode", str("markers+text")},
       {"name", str("")},
       {"marker", dict_of({{"symbol", list({str("triangle-up"), str("triangle-down")})},
                           {"color", list({red, blue})},
                           {"size", integer(12)},
                           {"line", marker_outline()}})},
       {"text", list({add(str("최고자산가치: "), thousands(max_value)), add(str("MDD: "), thousands(max_drawdown))})},
       {"textposition", list({str("top center"), str("bottom center")})},
       {"cliponaxis", Py_False}});
  add_trace(fig, trace_stats, row_total_value);

  // Room inside their panels for the labels of the bars and markers.
  const int rows = flag_total ? 3 : 5;
  const double profit_px = panel_px(fig_height, rows, flag_total ? 0.3 : 0.2);
  const double total_px = panel_px(fig_height, rows, flag_total ? 0.4 : 0.3);
  Ref profit_axis = guarded([&] { return profit_range(real_profit, profit_px); }, none());
  Ref total_axis = guarded(
      [&] { return total_range(column(df_result, "TOTAL_VALUE"), column(df_result, "HIGHWATERMARK"), stats, total_px); },
      none());
  Ref ranges = dict();
  if (!is_none(profit_axis))
    set_item(ranges, flag_total ? "yaxis2" : "yaxis4", dict_of({{"range", profit_axis}}));
  if (!is_none(total_axis))
    set_item(ranges, flag_total ? "yaxis3" : "yaxis5", dict_of({{"range", total_axis}}));
  if (PyDict_GET_SIZE(ranges.get()) > 0) method(fig, r_update_layout, {ranges});

  method(fig, r_update_traces, {}, {{r_xaxis, str(flag_total ? "x3" : "x5")}});
  return call(args.global(r_modify_fig_config), {fig});
}

}  // namespace tarnic::solvane
