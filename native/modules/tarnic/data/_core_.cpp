// tarnic.data._core_: the one road to the market data service (call_api) and the formatting
// of its answers into named, typed, ordered columns (format_columns).
#include "tarnic/runtime.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

using namespace tarnic;

namespace {

// Where requests go when no service is configured: a reserved name that never resolves, so an
// unconfigured install sends nothing anywhere.
constexpr const char* kUnconfiguredApiUrl = "https://api.tarnic.invalid";
constexpr double kDefaultConnectTimeout = 10.0;
constexpr double kDefaultReadTimeout = 60.0;

const Name n_API_URL("API_URL"), n_CONNECT_TIMEOUT("CONNECT_TIMEOUT"), n_READ_TIMEOUT("READ_TIMEOUT"),
    n_get_api("get_api"), n_post("post"), n_urljoin("urljoin"), n_pd("pd"), n_format_columns("format_columns"),
    n_DataFrame("DataFrame"), n_json("json"), n_data("data"), n_timeout("timeout"), n_get("get"),
    n_empty("empty"), n_columns("columns"), n_column_info("column_info"), n_sort_key("sort_key"),
    n_ascending("ascending"), n_preprocessing_1("preprocessing_1"), n_preprocessing_2("preprocessing_2"),
    n_rename("rename"), n_astype("astype"), n_sort_values("sort_values"), n_by("by"),
    n_reset_index("reset_index"), n_drop("drop"), n_to_datetime("to_datetime"), n_format("format"),
    n_dt("dt"), n_strftime("strftime"), n_str("str"), n_pad("pad"), n_fillchar("fillchar"),
    n_time("time"), n_datetime("datetime"), n_is_string_dtype("is_string_dtype"),
    n_is_integer_dtype("is_integer_dtype"), n_is_datetime64_any_dtype("is_datetime64_any_dtype"),
    n_dropna("dropna"), n_hostname("hostname"), n_scheme("scheme"), n_path("path"), n_query("query"),
    n_fragment("fragment"), n_urlsplit("urlsplit"), n_username("username"), n_password("password"), n_ip_address("ip_address"),
    n_is_loopback("is_loopback"), n_allow_redirects("allow_redirects");

// Raises `type(*args)` as it is, so that Exception(None) keeps None as its single argument.
[[noreturn]] void raise_instance(PyObject* type, H arg) {
  Ref exc = call(type, {arg});
  PyErr_SetObject(type, exc.get());
  throw ErrorAlreadySet{};
}

// Only an address that is a loopback address, or the name localhost: a name that merely
// begins with "127." ("127.example.com") resolves wherever its owner likes.
bool is_loopback_host(PyObject* host) {
  if (host == Py_None) return false;
  if (!PyUnicode_Check(host)) raise_expected("str", host);
  if (PyUnicode_CompareWithASCIIString(host, "localhost") == 0) return true;
  Ref ip_address = attr(import_module("ipaddress"), n_ip_address);
  PyObject* address = PyObject_CallOneArg(ip_address.get(), host);
  if (!address) {
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw ErrorAlreadySet{};
    PyErr_Clear();
    return false;
  }
  Ref held = Ref::steal(address);
  return truth(attr(held, n_is_loopback));
}

// A text part of a split URL (a str as urlsplit makes it, checked all the same).
Ref url_part(H parts, const Name& name) {
  Ref part = attr(parts, name);
  if (!PyUnicode_Check(part.get())) raise_expected("str", part.get());
  return part;
}

// A base URL may carry credentials only over TLS: https anywhere, plain http only to this
// machine (the bundled development service).
void check_base_url(PyObject* base, bool strict) {
  if (!PyUnicode_Check(base))
    raise_text(PyExc_TypeError, "API_URL은 문자열이어야 함: %R", {base});
  Ref parse = import_module("urllib.parse");
  Ref parts = call(attr(parse, n_urlsplit), {base});
  Ref scheme = url_part(parts, n_scheme);
  Ref host = attr(parts, n_hostname);
  bool https = PyUnicode_CompareWithASCIIString(scheme.get(), "https") == 0;
  bool http = PyUnicode_CompareWithASCIIString(scheme.get(), "http") == 0;
  if (host.get() == Py_None || !(https || (http && is_loopback_host(host.get()))))
    raise_text(PyExc_ValueError, "API_URL은 https 주소여야 함 (http는 이 컴퓨터의 루프백 주소에만 허용): %R",
               {base});
  if (!is_none(attr(parts, n_username)) || !is_none(attr(parts, n_password)))
    raise_utf8(PyExc_ValueError, "API_URL에 사용자 정보를 넣을 수 없음");
  if (strict) {
    bool bare = PyUnicode_GetLength(url_part(parts, n_path).get()) == 0 &&
                PyUnicode_GetLength(url_part(parts, n_query).get()) == 0 &&
                PyUnicode_GetLength(url_part(parts, n_fragment).get()) == 0 &&
                check_int(PyUnicode_Tailmatch(base, str("/").get(), 0, PY_SSIZE_T_MAX, 1)) == 0;
    if (!bare)
      raise_text(PyExc_ValueError, "TARNIC_API_URL은 스킴과 호스트만으로 된 주소여야 함 (끝의 '/' 없이): %R",
                 {base});
  }
}

// The endpoint must be a path on the service host: an absolute or scheme-relative URL would
// send the credentials to another host. Control characters are refused too: the URL parser
// drops tab, CR and LF anywhere, which would turn "/\t/host" into a scheme-relative URL.
void check_endpoint(PyObject* url) {
  Py_ssize_t n = PyUnicode_GetLength(url);
  bool ok = n >= 1 && PyUnicode_ReadChar(url, 0) == '/' && (n == 1 || (PyUnicode_ReadChar(url, 1) != '/' &&
                                                                       PyUnicode_ReadChar(url, 1) != '\\'));
  for (Py_ssize_t i = 0; ok && i < n; ++i) {
    Py_UCS4 c = PyUnicode_ReadChar(url, i);
    ok = c >= 0x20 && c != 0x7f;
  }
  if (!ok) raise_text(PyExc_ValueError, "url은 '/' 하나로 시작하는 API 경로여야 함: %R", {url});
}

// A time-out setting in seconds, or None to wait as long as the HTTP client lets it.
Ref timeout_setting(Frame& f, const Name& name) {
  Ref v = f.global(name);
  if (is_none(v)) return v;
  return check(PyNumber_Float(v.get()));
}

// ---- call_api ----

const Name n_stream("stream"), n_content("content"), n_raw("raw"), n_shutdown("shutdown"),
    n_status_code("status_code"), n_reason("reason"), n_url("url"), n_request("request"), n_response("response"),
    n_raise_for_status("raise_for_status"), n_Timer("Timer"), n_args("args"), n_daemon("daemon"),
    n_start("start"), n_cancel("cancel"), n_close("close");

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The watchdog's work at the deadline: shuts the answer's connection for reading, which ends a
// read in progress. Its own failures do not matter (the answer may be complete and its
// connection handed back by then): the reading side decides what the caller sees.
PyObject* stop_reading(PyObject*, PyObject* response) {
  PyObject* raw = PyObject_GetAttr(response, n_raw.get());
  PyObject* done = raw ? PyObject_CallMethodNoArgs(raw, n_shutdown.get()) : nullptr;
  Py_XDECREF(done);
  Py_XDECREF(raw);
  PyErr_Clear();
  Py_RETURN_NONE;
}

PyMethodDef stop_reading_def = {"stop_reading", stop_reading, METH_O, nullptr};

[[noreturn]] void raise_read_timeout(PyObject* response, PyObject* read_timeout) {
  method(response, n_close);
  Ref read_timeout_error = attr(import_module("requests.exceptions"), "ReadTimeout");
  Ref message = format_text("응답 전체가 READ_TIMEOUT(%S초) 안에 도착하지 않음", {read_timeout});
  Ref error = call(read_timeout_error, {message}, {{n_request, attr(response, n_request)}});
  PyErr_SetObject(read_timeout_error.get(), error.get());
  throw ErrorAlreadySet{};
}

// Reads the whole body of a streamed answer. The HTTP client bounds each socket read only, so a
// service trickling its answer could hold the call far beyond READ_TIMEOUT: the answer must be
// complete READ_TIMEOUT seconds after the request was sent, and a watchdog shuts the connection
// at that moment.
void receive_answer(PyObject* response, PyObject* read_timeout, Clock::time_point sent) {
  double limit = is_none(read_timeout) ? INFINITY : PyFloat_AsDouble(read_timeout);
  check_no_error();
  if (!std::isfinite(limit)) {
    attr(response, n_content);
    return;
  }
  double left = limit - seconds_since(sent);
  if (left > 0) {
    Ref stop = check(PyCFunction_New(&stop_reading_def, nullptr));
    Ref watchdog = call(attr(import_module("threading"), n_Timer), {floating(left), stop},
                        {{n_args, tuple({response})}});
    check_int(PyObject_SetAttr(watchdog.get(), n_daemon.get(), Py_True));
    method(watchdog, n_start);
    Ref content = Ref::steal(PyObject_GetAttr(response, n_content.get()));
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* cancelled = PyObject_CallMethodNoArgs(watchdog.get(), n_cancel.get());
    if (!cancelled) {
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(traceback);
      throw ErrorAlreadySet{};
    }
    Py_DECREF(cancelled);
    bool in_time = seconds_since(sent) < limit;
    if (!content && in_time) {
      PyErr_Restore(type, value, traceback);
      throw ErrorAlreadySet{};
    }
    // Past the deadline a read error only reports the connection the watchdog shut.
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    if (in_time) return;
  }
  raise_read_timeout(response, read_timeout);
}

// An answer outside 2xx is never data: a refusal in the service's own form (a JSON body with a
// false `success`) raises as any refusal does, anything else the HTTP client's HTTPError.
void check_status(PyObject* response) {
  Ref status = attr(response, n_status_code);
  long long code = as_long_long(status);
  if (code >= 200 && code < 300) return;
  PyObject* body = PyObject_CallMethodNoArgs(response, n_json.get());
  if (!body) {
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw ErrorAlreadySet{};
    PyErr_Clear();
  }
  Ref answer = Ref::steal(body);
  if (answer && PyDict_Check(answer.get())) {
    Ref success = Ref::borrow(PyDict_GetItemWithError(answer.get(), str("success").get()));
    check_no_error();
    if (success && !truth(success)) {
      Ref message = method(answer, n_get, {str("message")});
      raise_instance(PyExc_Exception, message);
    }
  }
  // The client's own error and text for 4xx and 5xx, the same error for any other status.
  if (code >= 400 && code < 600) method(response, n_raise_for_status);
  Ref http_error = attr(import_module("requests.exceptions"), "HTTPError");
  Ref message = format_text("%S %S for url: %S", {status, attr(response, n_reason), attr(response, n_url)});
  Ref error = call(http_error, {message}, {{n_response, Ref::borrow(response)}});
  PyErr_SetObject(http_error.get(), error.get());
  throw ErrorAlreadySet{};
}

namespace call_api {
enum Arg : size_t { url, payload, column_info, sort_key, ascending, preprocessing_1, preprocessing_2, kCount };
const Param params[] = {
    {"url", "str", Check::Str},
    {"payload", "Dict[str, str]", Check::Dict, Default::empty_dict()},
    {"column_info", "Optional[List[Tuple[str, str, Any]]]", Check::ListOrNone, Default::none()},
    {"sort_key", "Optional[Union[str, List[str]]]", Check::None, Default::none()},
    {"ascending", "bool", Check::None, Default::boolean(true)},
    {"preprocessing_1", "Optional[Callable]", Check::None, Default::none()},
    {"preprocessing_2", "Optional[Callable]", Check::None, Default::none()}};
}  // namespace call_api

Ref call_api_body(Frame& f) {
  PyObject* url = f[call_api::url];
  PyObject* payload = f[call_api::payload];
  PyObject* column_info = f[call_api::column_info];

  check_endpoint(url);
  Ref base = f.global(n_API_URL);
  check_base_url(base.get(), false);

  Ref creds = call(f.global(n_get_api));
  Ref api[2];
  unpack_exact(creds.get(), api, 2);

  Ref payload_all = dict();
  set_item(payload_all, "cust_id", api[0]);
  set_item(payload_all, "auth_key", api[1]);
  check_int(PyDict_Update(payload_all.get(), payload));

  Ref full_url = call(f.global(n_urljoin), {base, url});
  Ref read_timeout = timeout_setting(f, n_READ_TIMEOUT);
  Ref timeout = tuple({timeout_setting(f, n_CONNECT_TIMEOUT), read_timeout});
  // One POST only: a 307/308 redirect would post the credentials again to wherever the
  // answer points, plain http or another host included. The body is streamed so that its
  // reading can be bounded as a whole.
  Clock::time_point sent = Clock::now();
  Ref response = call(f.global(n_post), {full_url},
                      {{n_data, payload_all}, {n_timeout, timeout}, {n_allow_redirects, Py_False}, {n_stream, Py_True}});
  receive_answer(response.get(), read_timeout.get(), sent);
  check_status(response.get());
  Ref answer = method(response, n_json);

  Ref success = item(answer, "success");
  if (!truth(success)) {
    Ref message = method(answer, n_get, {str("message")});
    raise_instance(PyExc_Exception, message);
  }
  Ref results = item(answer, "results");
  Ref df = call(attr(f.global(n_pd), n_DataFrame), {results});
  if (truth(attr(df, n_empty))) raise_utf8(PyExc_ValueError, "데이터 없음");
  if (is_none(column_info)) return df;
  return call(f.global(n_format_columns), {df},
              {{n_column_info, column_info},
               {n_sort_key, f[call_api::sort_key]},
               {n_ascending, f[call_api::ascending]},
               {n_preprocessing_1, f[call_api::preprocessing_1]},
               {n_preprocessing_2, f[call_api::preprocessing_2]}});
}

const FunctionDecl call_api_decl{
    "call_api",
    param_table<call_api::kCount>(call_api::params),
    "pd.DataFrame",
    "\n"
    "    Tarnic API 호출함수\n"
    "\n"
    "    :param str url: 세부 API 주소\n"
    "    :param Dict[str, str] payload: 입력인수\n"
    "    :param Optional[List[Tuple[str, str, Any]]] column_info: 데이터프레임의 컬럼 정보.\n"
    "        (API 호출결과의 열이름, 새 열이름, 새 데이터 타입) 튜플의 리스트. None이면 호출결과를 그대로 반환\n"
    "    :param Optional[Union[str, List[str]]] sort_key: 정렬 기준 컬럼 이름 문자열 또는 문자열 리스트\n"
    "    :param bool ascending: 정렬 순서, True이면 상승\n"
    "    :param Optional[Callable] preprocessing_1: 1번 전처리\n"
    "    :param Optional[Callable] preprocessing_2: 2번 전처리\n"
    "    :return pd.DataFrame: 데이터프레임\n"
    "    ",
    call_api_body};

// ---- format_columns ----

struct Entry {
  Ref code, name, type;
};

bool is_text_column(Frame& f, PyObject* column) {
  if (!truth(call(f.global(n_is_string_dtype), {column}))) return false;
  // An object column counts as text only when every present value is a str: integers in an
  // object column must not be parsed as nanoseconds since 1970.
  Ref present = method(column, n_dropna);
  Ref values = attr(present, "values");
  Ref it = check(PyObject_GetIter(values.get()));
  while (PyObject* v = PyIter_Next(it.get())) {
    bool s = PyUnicode_Check(v);
    Py_DECREF(v);
    if (!s) return false;
  }
  check_no_error();
  return true;
}

Ref as_text(PyObject* column) { return method(column, n_astype, {Ref::borrow((PyObject*)&PyUnicode_Type)}); }

Ref parse_dates(Frame& f, H texts) { return call(attr(f.global(n_pd), n_to_datetime), {texts}); }

Ref parse_dates_with_format(Frame& f, H texts, const char* fmt) {
  return call(attr(f.global(n_pd), n_to_datetime), {texts}, {{n_format, str(fmt)}});
}

// The DATE column parsed as dates: text as it is, anything else through its text form.
void apply_date_rule(Frame& f, PyObject* df) {
  Ref col = item(df, "DATE");
  Ref texts = is_text_column(f, col.get()) ? col : as_text(col.get());
  set_item(df, "DATE", parse_dates(f, texts));
}

// HHMMSS text of each DATETIME value: the last two digits dropped, left-filled with "0".
Ref time_text(PyObject* datetime_ints) {
  Ref hundred = integer(100);
  Ref div = check(PyNumber_FloorDivide(datetime_ints, hundred.get()));
  Ref text = as_text(div.get());
  return method(attr(text, n_str), n_pad, {integer(6)}, {{n_fillchar, str("0")}});
}

void apply_datetime_rule(Frame& f, PyObject* df) {
  Ref datetime_col = item(df, "DATETIME");
  if (is_text_column(f, datetime_col.get())) {
    datetime_col = method(datetime_col, n_astype, {str("int64")});
  }
  if (!has_column(df, "DATE")) {
    set_item(df, "DATETIME", parse_dates_with_format(f, time_text(datetime_col.get()), "%H%M%S"));
    return;
  }
  Ref date_col = item(df, "DATE");
  if (is_text_column(f, date_col.get())) {
    set_item(df, "DATE", parse_dates(f, date_col));
    date_col = item(df, "DATE");
  }
  Ref date_text;
  if (truth(call(f.global(n_is_datetime64_any_dtype), {date_col}))) {
    date_text = method(attr(date_col, n_dt), n_strftime, {str("%Y%m%d")});
  } else if (truth(call(f.global(n_is_integer_dtype), {date_col}))) {
    Ref dates = parse_dates(f, as_text(date_col.get()));
    date_text = method(attr(dates, n_dt), n_strftime, {str("%Y%m%d")});
  } else {
    raise_instance(PyExc_Exception, str("DATETIME 열을 처리할 수 없음."));
  }
  Ref joined = check(PyNumber_Add(date_text.get(), time_text(datetime_col.get()).get()));
  set_item(df, "DATETIME", parse_dates_with_format(f, joined, "%Y%m%d%H%M%S"));
}

void apply_time_rule(Frame& f, PyObject* df) {
  if (has_column(df, "DATETIME")) {
    Ref col = item(df, "DATETIME");
    if (truth(call(f.global(n_is_datetime64_any_dtype), {col}))) {
      set_item(df, "TIME", attr(attr(col, n_dt), n_time));
      return;
    }
  }
  raise_instance(PyExc_Exception, str("TIME 열을 처리할 수 없음."));
}

namespace format_columns {
enum Arg : size_t { df, column_info, sort_key, ascending, preprocessing_1, preprocessing_2, kCount };
const Param params[] = {{"df", "pd.DataFrame"},
                        {"column_info", "List[Tuple[str, str, Any]]", Check::List},
                        {"sort_key", "Optional[Union[str, List[str]]]", Check::None, Default::none()},
                        {"ascending", "bool", Check::None, Default::boolean(true)},
                        {"preprocessing_1", "Optional[Callable]", Check::None, Default::none()},
                        {"preprocessing_2", "Optional[Callable]", Check::None, Default::none()}};
}  // namespace format_columns

Ref format_columns_body(Frame& f) {
  PyObject* df_in = f[format_columns::df];
  PyObject* column_info = f[format_columns::column_info];
  PyObject* sort_key = f[format_columns::sort_key];
  PyObject* preprocessing_1 = f[format_columns::preprocessing_1];
  PyObject* preprocessing_2 = f[format_columns::preprocessing_2];

  // First pass: every entry unpacks into exactly three items before the frame is touched.
  std::vector<Entry> entries;
  Py_ssize_t n = PyList_GET_SIZE(column_info);
  entries.reserve(static_cast<size_t>(n));
  Ref column_order = check(PyList_New(0));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(column_info); ++i) {
    Ref e = Ref::borrow(PyList_GET_ITEM(column_info, i));
    Ref items[3];
    unpack_exact(e.get(), items, 3);
    entries.push_back({items[0], items[1], items[2]});
    check_int(PyList_Append(column_order.get(), items[1].get()));
  }

  Ref empty_text = str("");
  Ref rename_dict = dict();
  for (const Entry& e : entries)
    if (!equals(e.code, empty_text)) check_int(PyObject_SetItem(rename_dict.get(), e.code.get(), e.name.get()));

  Ref df = method(df_in, n_rename, {}, {{n_columns, rename_dict}});
  if (!is_none(preprocessing_1)) call(preprocessing_1, {df});

  for (const Entry& e : entries)
    if (equals(e.code, empty_text)) set_item(df, e.name, Py_None);

  Ref type_dict = dict();
  for (const Entry& e : entries) check_int(PyObject_SetItem(type_dict.get(), e.name.get(), e.type.get()));

  if (!is_none(preprocessing_2)) call(preprocessing_2, {df});

  Ref type_dict_copy = check(PyDict_Copy(type_dict.get()));
  Ref dt_module = f.global(n_datetime);
  Ref datetime_cls = attr(dt_module, n_datetime);
  Ref time_cls = attr(dt_module, n_time);

  // The rules may run user hooks' frames through pandas: iterate over a snapshot of the items.
  Ref rules = check(PyDict_Items(type_dict.get()));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rules.get()); ++i) {
    Ref pair = Ref::borrow(PyList_GET_ITEM(rules.get(), i));
    PyObject* name = PyTuple_GET_ITEM(pair.get(), 0);
    PyObject* type = PyTuple_GET_ITEM(pair.get(), 1);
    if (equals(type, datetime_cls)) {
      if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "DATE") == 0) {
        apply_date_rule(f, df.get());
      } else if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "DATETIME") == 0) {
        apply_datetime_rule(f, df.get());
      } else {
        raise_instance(PyExc_Exception, str("datetime 형식의 열이름은 DATE 또는 DATETIME 이어야만 함."));
      }
      check_int(PyDict_DelItem(type_dict_copy.get(), name));
    } else if (equals(type, time_cls)) {
      if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "TIME") == 0) {
        apply_time_rule(f, df.get());
      } else {
        raise_instance(PyExc_Exception, str("time 형식의 열이름은 TIME 이어야만 함."));
      }
      check_int(PyDict_DelItem(type_dict_copy.get(), name));
    }
  }

  Ref remaining = check(PyDict_Keys(type_dict_copy.get()));
  Ref cols = attr(df, n_columns);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(remaining.get()); ++i) {
    PyObject* name = PyList_GET_ITEM(remaining.get(), i);
    if (check_int(PySequence_Contains(cols.get(), name)) == 0) set_item(df, name, Py_None);
  }

  df = method(df, n_astype, {type_dict_copy});
  df = item(df, column_order);
  if (!is_none(sort_key)) df = method(df, n_sort_values, {}, {{n_by, sort_key}, {n_ascending, f[format_columns::ascending]}});
  return method(df, n_reset_index, {}, {{n_drop, Py_True}});
}

const FunctionDecl format_columns_decl{
    "format_columns",
    param_table<format_columns::kCount>(format_columns::params),
    "pd.DataFrame",
    "\n"
    "    데이터프레임의 컬럼 이름과 데이터 타입을 변형\n"
    "\n"
    "    :param pd.DataFrame df: 입력 데이터프레임\n"
    "    :param List[Tuple[str, str, Any]] column_info: (API 호출결과의 열이름, 새 열이름, 새 데이터 타입) "
    "튜플을 원소로 가지는 리스트\n"
    "    :param Optional[Union[str, List[str]]] sort_key: 정렬기준이 되는 컬럼 이름 문자열 또는 문자열 리스트,\n"
    "        None이면 정렬하지 않음. 디폴트는 None\n"
    "    :param bool ascending: 정렬 순서.\n"
    "        True 면 증가순, False 면 감소순, 디폴트는 True\n"
    "    :param Optional[Callable] preprocessing_1: 1번 전처리\n"
    "    :param Optional[Callable] preprocessing_2: 2번 전처리\n"
    "    :return pd.DataFrame: 출력 데이터프레임\n"
    "    ",
    format_columns_body};

Ref initial_api_url() {
  const char* configured = std::getenv("TARNIC_API_URL");
  if (!configured || !*configured) return str(kUnconfiguredApiUrl);
  Ref url = str(configured);
  check_base_url(url.get(), true);
  return url;
}

void exec_core(Module& m) {
  m.set_all({"call_api", "format_columns"});
  m.import_as("datetime", "datetime");
  m.import_as("warnings", "warnings");
  m.from_import("collections", {"OrderedDict"});
  m.from_import("typing", {"Any", "Callable", "Dict", "List", "Optional", "Tuple", "Union"});
  m.from_import("urllib.parse", {"urljoin"});
  m.import_as("pandas", "pd");
  m.from_import("tarnic.api", {"get_api"});
  m.from_import("pandas.api.types", {"is_datetime64_any_dtype", "is_integer_dtype", "is_string_dtype"});
  m.from_import("requests", {"post"});

  static const Name n_filterwarnings("filterwarnings");
  method(m.get("warnings"), n_filterwarnings, {str("ignore")});

  m.set("API_URL", initial_api_url());
  // Bounded waits for every request, in seconds; the HTTP client's time-out error reaches the
  // caller unchanged.
  m.set("CONNECT_TIMEOUT", floating(kDefaultConnectTimeout));
  m.set("READ_TIMEOUT", floating(kDefaultReadTimeout));

  m.def(call_api_decl);
  m.def(format_columns_decl);
}

}  // namespace

TARNIC_MODULE(_core_, exec_core)
