// call_api: one POST of the form to the service, the whole answer read within its deadline, and
// the answer turned into a frame.
#include "core.hpp"

#include <string>
#include <vector>

namespace tarnic::core {

namespace {

const Name n_READ_TIMEOUT("READ_TIMEOUT"), n_CONNECT_TIMEOUT("CONNECT_TIMEOUT"), n_API_URL("API_URL"),
    n_get_api("get_api"), n_post("post"), n_urljoin("urljoin"), n_pd("pd"), n_format_columns("format_columns"),
    n_DataFrame("DataFrame"), n_json("json"), n_data("data"), n_timeout("timeout"), n_get("get"), n_empty("empty"),
    n_column_info("column_info"), n_sort_key("sort_key"), n_ascending("ascending"),
    n_preprocessing_1("preprocessing_1"), n_preprocessing_2("preprocessing_2"), n_allow_redirects("allow_redirects");

// A time-out setting in seconds, or None to wait as long as the HTTP client lets it. The socket
// layer and the interpreter's waits take at most threading.TIMEOUT_MAX seconds; beyond it (or
// for inf, NaN, 0 or less) the setting is refused before anything is fetched or sent.
Ref timeout_setting(Frame& f, const Name& name) {
  Ref v = f.global(name);
  if (is_none(v)) return v;
  Ref seconds = check(PyNumber_Float(v.get()));
  Ref longest = attr(import_module("threading"), "TIMEOUT_MAX");
  double value = PyFloat_AS_DOUBLE(seconds.get());
  double limit = PyFloat_AsDouble(longest.get());
  check_no_error();
  if (!(value > 0 && value <= limit))
    raise_text(PyExc_ValueError, "%S 설정이 올바르지 않음: 0보다 크고 %S 이하인 초 수 또는 None 이어야 함 (%R)",
               {str(name.c_str()), longest, v});
  return seconds;
}

// ---- the answer's form ----

constexpr const char* kMalformed = "서비스 응답 형식이 올바르지 않음: ";

[[noreturn]] void raise_malformed(const char* what, std::initializer_list<H> values) {
  raise_text(PyExc_ValueError, (std::string(kMalformed) + what).c_str(), values);
}

Ref type_name(PyObject* obj) { return str(Py_TYPE(obj)->tp_name); }

// A member of the answer object; absent: the answer is malformed.
Ref answer_member(PyObject* answer, const char* name) {
  PyObject* value = PyDict_GetItemWithError(answer, str(name).get());
  if (!value) {
    check_no_error();
    raise_malformed("%S 항목 없음", {str(name)});
  }
  return Ref::borrow(value);
}

// `results` is an array of objects, one per row.
void check_rows_are_objects(PyObject* results) {
  if (!PyList_Check(results)) raise_malformed("results가 배열이 아님 (%S)", {type_name(results)});
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(results); ++i) {
    PyObject* row = PyList_GET_ITEM(results, i);
    if (!PyDict_Check(row)) raise_malformed("results의 행 %S이 객체가 아님 (%S)", {integer(i), type_name(row)});
  }
}

// Every row carries every field that the column table names: a field the service left out
// would otherwise become a column of missing values, or fail far away in the conversion.
// A table that format_columns will refuse is left to it.
void check_rows_have_fields(PyObject* results, PyObject* column_info) {
  struct Field {
    Ref code, column;
  };
  std::vector<Field> fields;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(column_info); ++i) {
    PyObject* entry = PyList_GET_ITEM(column_info, i);
    if (!(PyTuple_Check(entry) || PyList_Check(entry)) || PySequence_Fast_GET_SIZE(entry) != 3) return;
    PyObject* code = PySequence_Fast_GET_ITEM(entry, 0);
    // Only plain texts: they are compared with the answer's keys without running Python code.
    if (PyUnicode_CheckExact(code) && PyUnicode_GET_LENGTH(code) > 0)
      fields.push_back({Ref::borrow(code), Ref::borrow(PySequence_Fast_GET_ITEM(entry, 1))});
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(results); ++i) {
    PyObject* row = PyList_GET_ITEM(results, i);
    for (const Field& field : fields) {
      if (!check_int(PyDict_Contains(row, field.code.get())))
        raise_malformed("results의 행 %S에 %S 항목 없음 (%S 열)", {integer(i), field.code, field.column});
    }
  }
}

const Name n_stream("stream"), n_status_code("status_code"), n_reason("reason"), n_url("url"),
    n_response("response"), n_raise_for_status("raise_for_status"), n_close("close"),
    n_raw("raw"), n_connection("connection");

// The connection an answer of requests came on, or None (an answer of another kind).
Ref answer_connection(PyObject* response) {
  PyObject* raw = PyObject_GetAttr(response, n_raw.get());
  PyObject* connection = raw ? PyObject_GetAttr(raw, n_connection.get()) : nullptr;
  Py_XDECREF(raw);
  if (connection) return Ref::steal(connection);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw ErrorAlreadySet{};
  PyErr_Clear();
  return Ref::borrow(Py_None);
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
  check_configured(base.get());
  check_base_url(base.get(), false);

  Ref read_timeout = timeout_setting(f, n_READ_TIMEOUT);
  Ref timeout = tuple({timeout_setting(f, n_CONNECT_TIMEOUT), read_timeout});

  Ref creds = call(f.global(n_get_api));
  Ref api[2];
  unpack_exact(creds.get(), api, 2);

  Ref payload_all = dict();
  set_item(payload_all, "cust_id", api[0]);
  set_item(payload_all, "auth_key", api[1]);
  check_int(PyDict_Update(payload_all.get(), payload));

  Ref full_url = call(f.global(n_urljoin), {base, url});
  Ref post = f.global(n_post);
  // One POST only: a 307/308 redirect would post the credentials again to wherever the
  // answer points, plain http or another host included. The body is streamed so that its
  // reading can be bounded as a whole.
  Clock::time_point sent = Clock::now();
  Ref response = call(post, {full_url},
                      {{n_data, payload_all}, {n_timeout, timeout}, {n_allow_redirects, Py_False}, {n_stream, Py_True}});
  // requests hands the connection back to a pool that lives as long as the answer (which a
  // refused answer's error carries on): closed once the body is read, no connection stays open
  // from one call to the next.
  Ref connection = answer_connection(response.get());
  receive_answer(response.get(), read_timeout.get(), sent);
  if (!is_none(connection)) method(connection, n_close);
  check_status(response.get());
  Ref answer = method(response, n_json);
  if (!PyDict_Check(answer.get())) raise_malformed("JSON 객체가 아님 (%S)", {type_name(answer.get())});

  Ref success = answer_member(answer.get(), "success");
  if (!truth(success)) {
    Ref message = method(answer, n_get, {str("message")});
    raise_instance(PyExc_Exception, message);
  }
  Ref results = answer_member(answer.get(), "results");
  check_rows_are_objects(results.get());
  Ref df = call(attr(f.global(n_pd), n_DataFrame), {results});
  if (truth(attr(df, n_empty))) raise_utf8(PyExc_ValueError, "데이터 없음");
  if (is_none(column_info)) return df;
  check_rows_have_fields(results.get(), column_info);
  return call(f.global(n_format_columns), {df},
              {{n_column_info, column_info},
               {n_sort_key, f[call_api::sort_key]},
               {n_ascending, f[call_api::ascending]},
               {n_preprocessing_1, f[call_api::preprocessing_1]},
               {n_preprocessing_2, f[call_api::preprocessing_2]}});
}

}  // namespace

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

}  // namespace tarnic::core
