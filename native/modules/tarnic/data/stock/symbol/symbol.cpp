// tarnic.data.stock.symbol: the stock and index lists of both markets, fetched once per process
// (every public function is wrapped in functools.cache), and the lookups and searches on them.
#include "tarnic/runtime.hpp"

using namespace tarnic;

namespace {

// Names looked up or passed as keywords; np and int64 serve only to give ADMIN_ISSUE its numpy
// dtype, and the symbol_* names reach the cached wrappers bound in exec_symbol.
const Name n_call_api("call_api"), n_np("np"), n_pd("pd"), n_int64("int64"), n_column_info("column_info"),
    n_sort_key("sort_key"), n_str("str"), n_replace("replace"), n_regex("regex"), n_astype("astype"),
    n_concat("concat"), n_ignore_index("ignore_index"), n_sort_values("sort_values"), n_kind("kind"),
    n_reset_index("reset_index"), n_drop("drop"), n_assign("assign"), n_MARKET("MARKET"), n_match("match"),
    n_na("na"), n_values("values"), n_iloc("iloc"), n_eq("eq"), n_fillna("fillna"), n_loc("loc"),
    n_symbol_kospi_stock("symbol_kospi_stock"), n_symbol_kosdaq_stock("symbol_kosdaq_stock"),
    n_symbol_stock("symbol_stock"), n_symbol_kospi_index("symbol_kospi_index"),
    n_symbol_kosdaq_index("symbol_kosdaq_index"), n_symbol_index("symbol_index");

// The two market labels: written into every row's MARKET, and returned as they are by
// get_stock_market.
constexpr const char* kKospi = "유가증권";
constexpr const char* kKosdaq = "코스닥";

// ---- help texts ----

#define TARNIC_STOCK_COLUMNS_HEAD          \
  "    | 열 이름 | 뜻 | 데이터 타입 |\n"   \
  "    |---|---|---|\n"                    \
  "    | ISIN | ISIN 종목코드 | str |\n"   \
  "    | SYMBOL | 단축 종목코드 | str |\n" \
  "    | NAME | 한글 종목명 | str |\n"     \
  "    | NAME_EN | 영문 종목명 | str |\n"  \
  "    | SEC_TYPE | 증권그룹 | str |\n"    \
  "    | ADMIN_ISSUE | 주식통합시장조치 | int64 |\n"

// Shared by the three stock-list texts, through TARNIC_STOCK_CODE_TABLES, and by the
// get_stock_type text; adjacent string literals join into one, so these macros build each help
// text at compile time.
#define TARNIC_SEC_TYPE_TABLE                                         \
  "    | 유형문자열 | 유형설명 |\n"                                   \
  "    |---|---|\n"                                                    \
  "    | ST | 주권(주식) |\n"                                         \
  "    | EF | 상장지수펀드 (ETF: Exchange Traded Fund) |\n"           \
  "    | EN | 상장지수증권 (ETN: Exchange Traded Note) |\n"           \
  "    | FS | 외국주권 |\n"                                           \
  "    | DR | 주식예탁증서 (DR: Depository Receipt) |\n"              \
  "    | RT | 부동산투자회사 |\n"                                     \
  "    | IF | 사회간접자본투융자회사 |\n"                             \
  "    | MF | 증권투자회사 |\n"                                       \
  "    | SC | 선박투자회사 |\n"

// Starts with a blank line so the code tables sit apart from the column table that comes before
// them.
#define TARNIC_STOCK_CODE_TABLES          \
  "\n"                                     \
  "    SEC_TYPE 증권그룹 값의 의미\n"      \
  "\n" TARNIC_SEC_TYPE_TABLE               \
  "\n"                                     \
  "    ADMIN_ISSUE 주식통합시장조치 값의 의미\n" \
  "\n"                                     \
  "    | 값 | 유형설명 |\n"                \
  "    |---|---|\n"                         \
  "    | 0 | 정상 |\n"                     \
  "    | 10 | 시초가산출 |\n"              \
  "    | 20 | 투자주의 |\n"                \
  "    | 21 | 투자경고 |\n"                \
  "    | 22 | 투자위험 |\n"                \
  "    | 30 | 불성실공시 |\n"              \
  "    | 40 | 투자유의 |\n"                \
  "    | 50 | 관리지정 |\n"                \
  "    | 60 | 거래정지 |\n"                \
  "    | 61 | 거래중단 |\n"                \
  "    | 70 | 정리매매 |\n"                \
  "    | 80 | 단기과열 |\n"                \
  "    | 89 | 공매도금지 |\n"              \
  "    | 91 | 기타 |\n"

// The index column table: three columns, with MARKET added only by the text of both markets.
#define TARNIC_INDEX_COLUMNS_HEAD         \
  "    | 열 이름 | 뜻 | 데이터 타입 |\n"  \
  "    |---|---|---|\n"                   \
  "    | SYMBOL | 지수코드 | str |\n"     \
  "    | NAME | 한글 지수명 | str |\n"    \
  "    | NAME_EN | 영문 지수명 | str |\n"

// `call` must be a string literal, since it is pasted between literals; the expected output, where
// given, follows the macro.
#define TARNIC_EXAMPLE(call)  \
  "\n"                        \
  "    ##### 예제 코드\n"     \
  "\n"                        \
  "    >>> import tarnic as tn\n" \
  "    >>> " call "\n"

// Every help text opens with a newline, indents its lines by four spaces and ends on four spaces,
// so it reads like an indented Python docstring.
const char* const kDocKospiStock =
    "\n"
    "    유가증권시장 종목 목록을 반환하는 함수\n"
    "\n"
    "    - ISIN 종목코드순으로 정렬.\n"
    "    - API URL: /stock/m001/code_info\n"
    "\n"
    "    :return pd.DataFrame: 유가증권시장 종목 목록 데이터프레임\n"
    "\n" TARNIC_STOCK_COLUMNS_HEAD
    "    | MARKET | 시장유형, 모든 행이 \"유가증권\" | str |\n"
    TARNIC_STOCK_CODE_TABLES TARNIC_EXAMPLE("tn.symbol_kospi_stock()") "    ";

// Differs from the KOSPI text only in title, endpoint, return description, MARKET row and example.
const char* const kDocKosdaqStock =
    "\n"
    "    코스닥시장 종목 목록을 반환하는 함수\n"
    "\n"
    "    - ISIN 종목코드순으로 정렬.\n"
    "    - API URL: /stock/m003/code_info\n"
    "\n"
    "    :return pd.DataFrame: 코스닥시장 종목 목록 데이터프레임\n"
    "\n" TARNIC_STOCK_COLUMNS_HEAD
    "    | MARKET | 시장유형, 모든 행이 \"코스닥\" | str |\n"
    TARNIC_STOCK_CODE_TABLES TARNIC_EXAMPLE("tn.symbol_kosdaq_stock()") "    ";

// Names both endpoints, since symbol_stock reads both markets' lists.
const char* const kDocStock =
    "\n"
    "    한국거래소(유가증권시장 및 코스닥시장) 종목 목록을 반환하는 함수\n"
    "\n"
    "    - ISIN 종목코드순으로 정렬.\n"
    "    - API URL: /stock/m001/code_info, /stock/m003/code_info\n"
    "\n"
    "    :return pd.DataFrame: 한국거래소 종목 목록 데이터프레임\n"
    "\n" TARNIC_STOCK_COLUMNS_HEAD
    "    | MARKET | 시장유형 (\"유가증권\" 또는 \"코스닥\") | str |\n"
    TARNIC_STOCK_CODE_TABLES TARNIC_EXAMPLE("tn.symbol_stock()") "    ";

// Index texts carry no code tables and no sorting note: index_list sends no sort key.
const char* const kDocKospiIndex =
    "\n"
    "    유가증권시장 지수 목록을 반환하는 함수\n"
    "\n"
    "    - API URL: /stock/m002/code_info\n"
    "\n"
    "    :return pd.DataFrame: 유가증권시장 지수 목록 데이터프레임\n"
    "\n" TARNIC_INDEX_COLUMNS_HEAD TARNIC_EXAMPLE("tn.symbol_kospi_index()") "    ";

const char* const kDocKosdaqIndex =
    "\n"
    "    코스닥시장 지수 목록을 반환하는 함수\n"
    "\n"
    "    - API URL: /stock/m004/code_info\n"
    "\n"
    "    :return pd.DataFrame: 코스닥시장 지수 목록 데이터프레임\n"
    "\n" TARNIC_INDEX_COLUMNS_HEAD TARNIC_EXAMPLE("tn.symbol_kosdaq_index()") "    ";

// Only the text of both markets adds the MARKET row, as symbol_index is the only index function
// that sets that column.
const char* const kDocIndex =
    "\n"
    "    한국거래소(유가증권시장 및 코스닥시장) 지수 목록을 반환하는 함수\n"
    "\n"
    "    - API URL: /stock/m002/code_info, /stock/m004/code_info\n"
    "\n"
    "    :return pd.DataFrame: 한국거래소 지수 목록 데이터프레임\n"
    "\n" TARNIC_INDEX_COLUMNS_HEAD
    "    | MARKET | 시장 (\"유가증권\" 또는 \"코스닥\") | str |\n"
    TARNIC_EXAMPLE("tn.symbol_index()") "    ";

// The last line before the closing indent is the example's expected output.
const char* const kDocGetStockMarket =
    "\n"
    "    주식 종목의 해당 시장을 나타내는 문자열을 반환하는 함수\n"
    "\n"
    "    :param str symbol: 조회할 종목의 단축 종목코드\n"
    "    :return str: \"유가증권\" 또는 \"코스닥\", 그 외의 경우에는 에러 발생\n"
    TARNIC_EXAMPLE("tn.get_stock_market(\"005930\")")
    "    '유가증권'\n"
    "    ";

// Shows the SEC_TYPE table, the column whose value get_stock_type returns.
const char* const kDocGetStockType =
    "\n"
    "    주식 종목의 상품 증권그룹(유형 코드)를 반환하는 함수\n"
    "\n"
    "    :param str symbol: 조회할 종목의 단축 종목코드\n"
    "    :return str: 주식 종목의 상품 유형 코드\n"
    "\n" TARNIC_SEC_TYPE_TABLE
    TARNIC_EXAMPLE("tn.get_stock_type(\"000250\")")
    "    'ST'\n"
    "    ";

// Tells the user that keywords are regular expressions, in line with the pattern built in
// search_names.
const char* const kDocSearchStock =
    "\n"
    "    주식 종목코드를 검색하는 함수\n"
    "\n"
    "    :param str: 주식 한글이름에 들어가는 문자열, 여러개의 인수를 넣으면 모두 포함된 경우만 검색\n"
    "        검색 문자열은 정규표현식으로 해석됨. 특수문자를 글자 그대로 찾으려면 re.escape()로 감싸서 넣음\n"
    "    :return pd.DataFrame: 검색 문자열을 한글이름에 포함하는 주식 종목코드 데이터프레임\n"
    TARNIC_EXAMPLE("tn.symbol_search_stock(\"한국\", \"금융\")") "    ";

const char* const kDocSearchIndex =
    "\n"
    "    지수 종목코드를 검색하는 함수\n"
    "\n"
    "    :param str: 지수 한글이름에 들어가는 문자열, 여러개의 인수를 넣으면 모두 포함된 경우만 검색\n"
    "        검색 문자열은 정규표현식으로 해석됨. 특수문자를 글자 그대로 찾으려면 re.escape()로 감싸서 넣음\n"
    "    :return pd.DataFrame: 검색 문자열을 한글이름에 포함하는 지수 종목코드 데이터프레임\n"
    TARNIC_EXAMPLE("tn.symbol_search_index(\"동일가중\")") "    ";

// ---- helpers ----

Ref entry(const char* code, const char* name, H type) { return tuple({str(code), str(name), type}); }

// Each entry is a (code, column name, dtype) tuple passed to call_api; ADMIN_ISSUE is numpy int64,
// every other column "string", and MARKET is filled in by stock_list after the call.
Ref stock_column_info(Frame& f) {
  Ref string = str("string");
  Ref int64 = attr(f.global(n_np), n_int64);
  return list({entry("F16012", "ISIN", string), entry("F16013", "SYMBOL", string), entry("F16002", "NAME", string),
               entry("F16004", "NAME_EN", string), entry("F34501", "SEC_TYPE", string),
               entry("F18070", "ADMIN_ISSUE", int64), entry("", "MARKET", string)});
}

// The index list needs no numpy dtype, hence no Frame.
Ref index_column_info() {
  Ref string = str("string");
  return list({entry("F16013", "SYMBOL", string), entry("F16002", "NAME", string), entry("F16004", "NAME_EN", string)});
}

// Korean names are compared and searched without blanks: only U+0020 goes, other whitespace
// stays, and a missing name stays missing.
void strip_name_spaces(PyObject* df) {
  Ref names = item(df, "NAME");
  // regex=False: the blank is matched as literal text.
  Ref stripped = method(attr(names, n_str), n_replace, {str(" "), str("")}, {{n_regex, Py_False}});
  set_item(df, "NAME", stripped);
}

// A fresh 0..n-1 index on a new frame.
Ref renumbered(H df) { return method(df, n_reset_index, {}, {{n_drop, Py_True}}); }

// ignore_index=True renumbers the joined rows 0..n-1, the first frame's rows first.
Ref concat_two(Frame& f, H first, H second) {
  return call(attr(f.global(n_pd), n_concat), {list({first, second})}, {{n_ignore_index, Py_True}});
}

[[noreturn]] void raise_unknown_symbol(PyObject* symbol) {
  // [[noreturn]] lets callers end on this call with no return after it; %S inserts str(symbol).
  raise_text(PyExc_ValueError, "symbol=\"%S\" : 알 수 없는 종목코드입니다", {symbol});
}

// Whether `symbol` equals one of the SYMBOL values of a stock list (exact text equality).
bool lists_symbol(PyObject* df, PyObject* symbol) {
  // `in` on a Series tests index labels, hence the test on .values; a result of 1 means found.
  Ref values = attr(item(df, "SYMBOL"), n_values);
  return check_int(PySequence_Contains(values.get(), symbol)) == 1;
}

// ---- the lists ----

Ref stock_list(Frame& f, const char* url, const char* market) {
  // Requested in ISIN order, with the columns of stock_column_info.
  Ref df = call(f.global(n_call_api), {str(url)}, {{n_column_info, stock_column_info(f)}, {n_sort_key, str("ISIN")}});
  // A scalar spread over all rows, then cast to "string", the dtype stock_column_info gives the
  // other text columns.
  set_item(df, "MARKET", str(market));
  set_item(df, "MARKET", method(item(df, "MARKET"), n_astype, {str("string")}));
  // Stripped here, so the cached frame already holds names without blanks for the searches.
  strip_name_spaces(df.get());
  return df;
}

Ref symbol_kospi_stock_body(Frame& f) { return stock_list(f, "/stock/m001/code_info", kKospi); }
Ref symbol_kosdaq_stock_body(Frame& f) { return stock_list(f, "/stock/m003/code_info", kKosdaq); }

Ref symbol_stock_body(Frame& f) {
  // Both lists come through the cached functions; the concatenated frame is new, so they are left
  // unchanged.
  Ref kospi = call(f.global(n_symbol_kospi_stock));
  Ref kosdaq = call(f.global(n_symbol_kosdaq_stock));
  Ref df = concat_two(f, kospi, kosdaq);
  // Stable, so that a code listed in both markets keeps the KOSPI row first.
  df = method(df, n_sort_values, {str("ISIN")}, {{n_kind, str("stable")}});
  // sort_values keeps the old labels; a fresh 0..n-1 index replaces them.
  return renumbered(df);
}

Ref index_list(Frame& f, const char* url) {
  // No sort key: indices stay in the order the service returns.
  Ref df = call(f.global(n_call_api), {str(url)}, {{n_column_info, index_column_info()}});
  strip_name_spaces(df.get());
  return df;
}

Ref symbol_kospi_index_body(Frame& f) { return index_list(f, "/stock/m002/code_info"); }
Ref symbol_kosdaq_index_body(Frame& f) { return index_list(f, "/stock/m004/code_info"); }

Ref symbol_index_body(Frame& f) {
  // The memoised per-market frames are shared with every caller: MARKET goes on copies
  // (assign returns a new frame), so they keep their three columns.
  Ref kospi = method(call(f.global(n_symbol_kospi_index)), n_assign, {}, {{n_MARKET, str(kKospi)}});
  Ref kosdaq = method(call(f.global(n_symbol_kosdaq_index)), n_assign, {}, {{n_MARKET, str(kKosdaq)}});
  Ref df = concat_two(f, kospi, kosdaq);
  // Selecting the columns fixes their order, MARKET last.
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
// Declared with varargs below, so keyword_list arrives as a tuple of the positional arguments.
const Param params[] = {{"keyword_list", "str"}};
}  // namespace search

// The KOSDAQ list is fetched only when the KOSPI list lacks the code, and a code in both markets
// answers KOSPI.
Ref get_stock_market_body(Frame& f) {
  PyObject* symbol = f[lookup::symbol];
  Ref kospi = call(f.global(n_symbol_kospi_stock));
  if (lists_symbol(kospi.get(), symbol)) return str(kKospi);
  Ref kosdaq = call(f.global(n_symbol_kosdaq_stock));
  if (lists_symbol(kosdaq.get(), symbol)) return str(kKosdaq);
  // Reached when neither list holds the code.
  raise_unknown_symbol(symbol);
}

Ref get_stock_type_body(Frame& f) {
  PyObject* symbol = f[lookup::symbol];
  Ref df = call(f.global(n_symbol_stock));
  // fillna(False) makes missing comparisons False so the mask is purely boolean for .loc.
  Ref mask = method(method(item(df, "SYMBOL"), n_eq, {symbol}), n_fillna, {Py_False});
  Ref rows = item(attr(df, n_loc), mask);
  // Zero rows, or two when a code is in both lists, count as unknown; a failed length gives -1 and
  // also gets here, so any pending error is checked first.
  if (PyObject_Length(rows.get()) != 1) {
    check_no_error();
    raise_unknown_symbol(symbol);
  }
  // First row by position, because .loc keeps the original labels.
  Ref value = item(attr(item(rows, "SEC_TYPE"), n_iloc), integer(0));
  // None for a missing type passes; any other value must be exactly a str.
  if (value.get() != Py_None && !PyUnicode_CheckExact(value.get())) raise_expected("str", value.get());
  return value;
}

// Narrows the list keyword by keyword, so a name must match all of them; zero keywords return the
// list function's frame itself.
Ref search_names(Frame& f, const Name& list_function) {
  PyObject* keywords = f[search::keyword_list];
  Ref df = call(f.global(list_function));
  Ref prefix = str(".*");
  Ref empty_spec = str("");
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(keywords); ++i) {
    Ref keyword = Ref::borrow(PyTuple_GET_ITEM(keywords, i));
    // The keyword is a regular-expression fragment, matched anywhere in the name.
    Ref text = check(PyObject_Format(keyword.get(), empty_spec.get()));
    Ref pattern = check(PyUnicode_Concat(prefix.get(), text.get()));
    pattern = check(PyUnicode_Concat(pattern.get(), prefix.get()));
    // na=False makes a missing name a non-match.
    Ref mask = method(attr(item(df, "NAME"), n_str), n_match, {pattern}, {{n_na, Py_False}});
    mask = method(mask, n_astype, {Ref::borrow(reinterpret_cast<PyObject*>(&PyBool_Type))});
    // Each pass keeps only the matching rows and renumbers them, so the next keyword filters this
    // result.
    df = renumbered(item(attr(df, n_loc), mask));
  }
  return df;
}

// Stocks are searched in symbol_stock, indices in symbol_index, both with their blanks already
// stripped.
Ref symbol_search_stock_body(Frame& f) { return search_names(f, n_symbol_stock); }
Ref symbol_search_index_body(Frame& f) { return search_names(f, n_symbol_index); }

// ---- declarations ----

const FunctionDecl symbol_kospi_stock_decl{"symbol_kospi_stock", {}, "pd.DataFrame", kDocKospiStock,
                                           symbol_kospi_stock_body};
const FunctionDecl symbol_kosdaq_stock_decl{"symbol_kosdaq_stock", {}, "pd.DataFrame", kDocKosdaqStock,
                                            symbol_kosdaq_stock_body};
// Functions without parameters: functools.cache keeps one frame each for the whole process.
const FunctionDecl symbol_stock_decl{"symbol_stock", {}, "pd.DataFrame", kDocStock, symbol_stock_body};
const FunctionDecl symbol_kospi_index_decl{"symbol_kospi_index", {}, "pd.DataFrame", kDocKospiIndex,
                                           symbol_kospi_index_body};
const FunctionDecl symbol_kosdaq_index_decl{"symbol_kosdaq_index", {}, "pd.DataFrame", kDocKosdaqIndex,
                                            symbol_kosdaq_index_body};
const FunctionDecl symbol_index_decl{"symbol_index", {}, "pd.DataFrame", kDocIndex, symbol_index_body};
const FunctionDecl get_stock_market_decl{"get_stock_market", param_table<lookup::kCount>(lookup::params), "str",
                                         kDocGetStockMarket, get_stock_market_body};
const FunctionDecl get_stock_type_decl{"get_stock_type", param_table<lookup::kCount>(lookup::params), "str",
                                       kDocGetStockType,
                                       get_stock_type_body};
const FunctionDecl symbol_search_stock_decl{"symbol_search_stock", param_table<search::kCount>(search::params),
                                            "pd.DataFrame",
                                            kDocSearchStock, symbol_search_stock_body, /*varargs=*/true};
const FunctionDecl symbol_search_index_decl{"symbol_search_index", param_table<search::kCount>(search::params),
                                            "pd.DataFrame",
                                            kDocSearchIndex, symbol_search_index_body, /*varargs=*/true};

// Binds the memoised function under its own name: every caller, inside the module too, goes
// through the same cache.
void def_cached(Module& m, const FunctionDecl& decl) {
  Ref fn = make_function(m.get(), decl);
  // Each cache is keyed by the call's arguments, so a lookup or search is memoised per symbol or
  // keyword tuple, and unhashable arguments raise TypeError.
  m.set(decl.name, call(m.get("cache"), {fn}));
}

void exec_symbol(Module& m) {
  m.set("__module_order__", integer(1));
  m.set_all({"symbol_stock", "symbol_kospi_stock", "symbol_kosdaq_stock", "get_stock_market", "get_stock_type",
             "symbol_search_stock", "symbol_index", "symbol_kospi_index", "symbol_kosdaq_index",
             "symbol_search_index"});
  // cache is imported before the def_cached calls read it; np, pd and call_api only need to be
  // present by the time a body runs.
  m.from_import("functools", {"cache"});
  m.import_as("numpy", "np");
  m.import_as("pandas", "pd");
  m.from_import("tarnic.data._core_", {"call_api"});

  // The order of these bindings is free: bodies look each other up by name only when called.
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
