// tarnic.data.stock.symbol: the functions and the module body (see symbol.hpp).
#include "symbol.hpp"

#include "data/columns.hpp"
#include "data/frames.hpp"
#include "data/tables.hpp"

using namespace tarnic;
using namespace tarnic::symbol;
using data::Market;

namespace {

// The Python names this module looks up or passes as keywords; the symbol_* names are read back
// from the module's globals at call time, so one function reaches another through its cached
// wrapper.
const Name n_call_api("call_api"), n_pd("pd"), n_column_info("column_info"), n_sort_key("sort_key"), n_str("str"),
    n_replace("replace"), n_regex("regex"), n_astype("astype"),
    n_concat("concat"), n_ignore_index("ignore_index"), n_sort_values("sort_values"), n_kind("kind"),
    n_reset_index("reset_index"), n_drop("drop"), n_assign("assign"), n_MARKET("MARKET"), n_match("match"),
    n_na("na"), n_values("values"), n_index("index"), n_iloc("iloc"), n_eq("eq"), n_fillna("fillna"), n_loc("loc"),
    n_symbol_kospi_stock("symbol_kospi_stock"), n_symbol_kosdaq_stock("symbol_kosdaq_stock"),
    n_symbol_stock("symbol_stock"), n_symbol_kospi_index("symbol_kospi_index"),
    n_symbol_kosdaq_index("symbol_kosdaq_index"), n_symbol_index("symbol_index");

// ---- helpers ----

// Korean names are compared and searched without blanks: only U+0020 goes, other whitespace
// stays, and a missing name stays missing.
void strip_name_spaces(PyObject* df) {
  Ref names = item(df, "NAME");
  // regex=False takes the blank as literal text rather than as a pattern.
  Ref stripped = method(attr(names, n_str), n_replace, {str(" "), str("")}, {{n_regex, Py_False}});
  set_item(df, "NAME", stripped);
}

// A fresh 0..n-1 index on a new frame.
Ref renumbered(Borrowed df) { return method(df, n_reset_index, {}, {{n_drop, Py_True}}); }

Ref concat_two(Args& args, Borrowed first, Borrowed second) {
  // ignore_index=True numbers the joined rows 0..n-1 afresh, the first frame's rows first, instead
  // of keeping both frames' own labels.
  return call(attr(args.global(n_pd), n_concat), {list({first, second})}, {{n_ignore_index, Py_True}});
}

[[noreturn]] void raise_unknown_symbol(PyObject* symbol) {
  raise_text(PyExc_ValueError, "symbol=\"%S\" : 알 수 없는 종목코드입니다", {symbol});
}

// Whether `symbol` equals one of the SYMBOL values of a stock list (exact text equality).
bool lists_symbol(PyObject* df, PyObject* symbol) {
  // Tested against .values rather than the Series, since `in` on a Series looks at index labels,
  // not values; a result of 1 means found.
  Ref values = attr(item(df, "SYMBOL"), n_values);
  return check_int(PySequence_Contains(values.get(), symbol)) == 1;
}

// ---- the lists ----

Ref stock_list(Args& args, Market market) {
  Ref columns = data::column_info(args, data::stock_list_columns());
  // The list is requested sorted by ISIN, with its columns from the data layer's stock-list table.
  Ref df = call(args.global(n_call_api), {str(kStockLists[market])},
                {{n_column_info, columns}, {n_sort_key, str("ISIN")}});
  // The market name is set as one value spread over every row, then cast to the data layer's text
  // dtype.
  set_item(df, "MARKET", data::market_name(market));
  set_item(df, "MARKET", method(item(df, "MARKET"), n_astype, {data::text_dtype(args)}));
  // Done before the frame is returned, so the cached list already holds the stripped names that
  // the searches see.
  strip_name_spaces(df.get());
  return df;
}

Ref symbol_kospi_stock_body(Args& args) { return stock_list(args, Market::Kospi); }
Ref symbol_kosdaq_stock_body(Args& args) { return stock_list(args, Market::Kosdaq); }

Ref symbol_stock_body(Args& args) {
  // Both lists come through the module's cached functions; concatenation builds a new frame, so
  // the cached per-market frames are not changed.
  Ref kospi = call(args.global(n_symbol_kospi_stock));
  Ref kosdaq = call(args.global(n_symbol_kosdaq_stock));
  Ref df = concat_two(args, kospi, kosdaq);
  // Stable, so that a code listed in both markets keeps the KOSPI row first.
  df = method(df, n_sort_values, {str("ISIN")}, {{n_kind, str("stable")}});
  return renumbered(df);
}

Ref index_list(Args& args, Market market) {
  // No sort key, unlike the stock lists: the index list keeps the order the service gives.
  Ref df = call(args.global(n_call_api), {str(kIndexLists[market])},
                {{n_column_info, data::column_info(args, data::index_list_columns())}});
  strip_name_spaces(df.get());
  return df;
}

Ref symbol_kospi_index_body(Args& args) { return index_list(args, Market::Kospi); }
Ref symbol_kosdaq_index_body(Args& args) { return index_list(args, Market::Kosdaq); }

Ref symbol_index_body(Args& args) {
  // The memoised per-market frames are shared with every caller: MARKET goes on copies
  // (assign returns a new frame), so they keep their three columns. An object column, as
  // pandas 2 makes it of a text.
  auto with_market = [&args](Borrowed df, Market market) {
    // The column is built on df's own index so that its values line up row by row when assigned.
    Ref market_column = data::object_column(args, data::market_name(market), attr(df, n_index));
    return method(df, n_assign, {}, {{n_MARKET, market_column}});
  };
  Ref kospi = with_market(call(args.global(n_symbol_kospi_index)), Market::Kospi);
  Ref kosdaq = with_market(call(args.global(n_symbol_kosdaq_index)), Market::Kosdaq);
  Ref df = concat_two(args, kospi, kosdaq);
  return item(df, list_of_str({"SYMBOL", "NAME", "NAME_EN", "MARKET"}));
}

// ---- lookups and searches ----

// The lookups take one stock code; the searches collect their keywords (`*keyword_list`).
namespace lookup {
enum Arg : size_t { symbol, kCount };
const Param params[] = {{"symbol", "str", Check::Str}};
}  // namespace lookup
namespace search {
enum Arg : size_t { keyword_list, kCount };
// With varargs set in the declarations below, keyword_list receives the positional arguments as
// one tuple, which search_names walks.
const Param params[] = {{"keyword_list", "str"}};
}  // namespace search

// KOSPI is searched first: a code listed in both markets is reported as KOSPI, and the KOSDAQ list
// is fetched only when the KOSPI one does not hold the code.
Ref get_stock_market_body(Args& args) {
  PyObject* symbol = args[lookup::symbol];
  Ref kospi = call(args.global(n_symbol_kospi_stock));
  if (lists_symbol(kospi.get(), symbol)) return data::market_name(Market::Kospi);
  Ref kosdaq = call(args.global(n_symbol_kosdaq_stock));
  if (lists_symbol(kosdaq.get(), symbol)) return data::market_name(Market::Kosdaq);
  raise_unknown_symbol(symbol);
}

Ref get_stock_type_body(Args& args) {
  PyObject* symbol = args[lookup::symbol];
  Ref df = call(args.global(n_symbol_stock));
  // Each SYMBOL is compared with the code; fillna(False) turns missing comparisons into False so
  // .loc gets a plain boolean mask.
  Ref mask = method(method(item(df, "SYMBOL"), n_eq, {symbol}), n_fillna, {Py_False});
  Ref rows = item(attr(df, n_loc), mask);
  // Exactly one row is required: none, or two for a code in both markets, end in the
  // unknown-symbol error. A failed length is -1 and lands here too, hence the check for a pending
  // error first.
  if (PyObject_Length(rows.get()) != 1) {
    check_no_error();
    raise_unknown_symbol(symbol);
  }
  // .loc keeps the original labels, so the single row is read by position.
  Ref value = item(attr(item(rows, "SEC_TYPE"), n_iloc), integer(0));
  // A missing SEC_TYPE comes back as None; any other value must be exactly a str.
  if (value.get() != Py_None && !PyUnicode_CheckExact(value.get())) raise_expected("str", value.get());
  return value;
}

// Each keyword filters the result of the one before, so a row stays only if its name matches every
// keyword; with no keywords the list function's frame is returned as is.
Ref search_names(Args& args, const Name& list_function) {
  PyObject* keywords = args[search::keyword_list];
  Ref df = call(args.global(list_function));
  Ref prefix = str(".*");
  Ref empty_spec = str("");
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(keywords); ++i) {
    Ref keyword = Ref::borrow(PyTuple_GET_ITEM(keywords, i));
    // The keyword is a regular-expression fragment, matched anywhere in the name.
    Ref text = check(PyObject_Format(keyword.get(), empty_spec.get()));
    Ref pattern = check(PyUnicode_Concat(prefix.get(), text.get()));
    pattern = check(PyUnicode_Concat(pattern.get(), prefix.get()));
    // na=False counts a missing name as no match, and the cast to bool below leaves .loc a plain
    // boolean mask.
    Ref mask = method(attr(item(df, "NAME"), n_str), n_match, {pattern}, {{n_na, Py_False}});
    mask = method(mask, n_astype, {Ref::borrow(reinterpret_cast<PyObject*>(&PyBool_Type))});
    df = renumbered(item(attr(df, n_loc), mask));
  }
  return df;
}

Ref symbol_search_stock_body(Args& args) { return search_names(args, n_symbol_stock); }
Ref symbol_search_index_body(Args& args) { return search_names(args, n_symbol_index); }

// ---- declarations ----

const FunctionDecl symbol_kospi_stock_decl{"symbol_kospi_stock", {}, "pd.DataFrame", stock_list_doc(Market::Kospi),
                                           symbol_kospi_stock_body};
const FunctionDecl symbol_kosdaq_stock_decl{"symbol_kosdaq_stock", {}, "pd.DataFrame", stock_list_doc(Market::Kosdaq),
                                            symbol_kosdaq_stock_body};
const FunctionDecl symbol_stock_decl{"symbol_stock", {}, "pd.DataFrame", stock_lists_doc(), symbol_stock_body};
const FunctionDecl symbol_kospi_index_decl{"symbol_kospi_index", {}, "pd.DataFrame", index_list_doc(Market::Kospi),
                                           symbol_kospi_index_body};
const FunctionDecl symbol_kosdaq_index_decl{"symbol_kosdaq_index", {}, "pd.DataFrame", index_list_doc(Market::Kosdaq),
                                            symbol_kosdaq_index_body};
const FunctionDecl symbol_index_decl{"symbol_index", {}, "pd.DataFrame", index_lists_doc(), symbol_index_body};
const FunctionDecl get_stock_market_decl{"get_stock_market", param_table<lookup::kCount>(lookup::params), "str",
                                         get_stock_market_doc(), get_stock_market_body};
const FunctionDecl get_stock_type_decl{"get_stock_type", param_table<lookup::kCount>(lookup::params), "str",
                                       get_stock_type_doc(),
                                       get_stock_type_body};
const FunctionDecl symbol_search_stock_decl{"symbol_search_stock", param_table<search::kCount>(search::params),
                                            "pd.DataFrame",
                                            search_stock_doc(), symbol_search_stock_body, /*varargs=*/true};
const FunctionDecl symbol_search_index_decl{"symbol_search_index", param_table<search::kCount>(search::params),
                                            "pd.DataFrame",
                                            search_index_doc(), symbol_search_index_body, /*varargs=*/true};

// Binds the memoised function under its own name: every caller, inside the module too, goes
// through the same cache.
void def_cached(Module& m, const FunctionDecl& decl) {
  // functools.cache keys on the arguments, so lookups and searches are memoised per symbol or
  // keyword tuple too, and an unhashable argument raises TypeError.
  Ref fn = make_function(m.get(), decl);
  m.set(decl.name, call(m.get("cache"), {fn}));
}

void exec_symbol(Module& m) {
  m.set("__module_order__", integer(1));
  m.set_all({"symbol_stock", "symbol_kospi_stock", "symbol_kosdaq_stock", "get_stock_market", "get_stock_type",
             "symbol_search_stock", "symbol_index", "symbol_kospi_index", "symbol_kosdaq_index",
             "symbol_search_index"});
  // cache must be imported before the def_cached calls, which read it from the module; pd, np and
  // call_api are read from the globals only when a body runs.
  m.from_import("functools", {"cache"});
  m.import_as("numpy", "np");
  m.import_as("pandas", "pd");
  m.from_import("tarnic.data._core_", {"call_api"});

  def_cached(m, symbol_kospi_stock_decl);
  def_cached(m, symbol_kosdaq_stock_decl);
  def_cached(m, symbol_stock_decl);
  def_cached(m, symbol_kospi_index_decl);
  def_cached(m, symbol_kosdaq_index_decl);
  def_cached(m, symbol_index_decl);
  def_cached(m, get_stock_market_decl);
  def_cached(m, get_stock_type_decl);
  def_cached(m, symbol_search_stock_decl);
  def_cached(m, symbol_search_index_decl);
}

}  // namespace

TARNIC_MODULE(symbol, exec_symbol)
