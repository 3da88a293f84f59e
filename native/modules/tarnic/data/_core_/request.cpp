// call_api: one POST of the form to the service, the whole answer read within its deadline, its
// rows (answer.cpp) turned into a frame and formatted.
#include "core.hpp"

#include "data/frames.hpp"

namespace tarnic::core {

namespace {

const Name n_READ_TIMEOUT("READ_TIMEOUT"), n_CONNECT_TIMEOUT("CONNECT_TIMEOUT"), n_API_URL("API_URL"),
    n_get_api("get_api"), n_post("post"), n_urljoin("urljoin"), n_format_columns("format_columns"), n_data("data"),
    n_timeout("timeout"), n_empty("empty"), n_column_info("column_info"), n_sort_key("sort_key"),
    n_ascending("ascending"), n_preprocessing_1("preprocessing_1"), n_preprocessing_2("preprocessing_2"),
    n_allow_redirects("allow_redirects"), n_stream("stream"), n_close("close"), n_raw("raw"), n_connection("connection");

// A time-out setting in seconds, or None to wait as long as the HTTP client lets it. The socket
// layer and the interpreter's waits take at most threading.TIMEOUT_MAX seconds; beyond it (or
// for inf, NaN, 0 or less) the setting is refused before anything is fetched or sent.
Ref timeout_setting(Args& args, const Name& name) {
  Ref v = args.global(name);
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

// The connection an answer of requests came on, or None (an answer of another kind).
Ref answer_connection(PyObject* response) {
  PyObject* raw = PyObject_GetAttr(response, n_raw.get());
  PyObject* connection = raw ? PyObject_GetAttr(raw, n_connection.get()) : nullptr;
  Py_XDECREF(raw);
  if (connection) return Ref::steal(connection);
  clear_expected(PyExc_AttributeError);
  return Ref::borrow(Py_None);
}

namespace call_api {
enum Arg : size_t { url, payload, column_info, sort_key, ascending, preprocessing_1, preprocessing_2, kCount };
const Param params[] = {
    {"url", "str", Check::Str},
    {"payload", "Dict[str, str]", Check::Dict, Default::empty_dict()},
    {"column_info", "Optional[List[Tuple[str, str, Any]]]", Check::ListOrNone, Default::none()},
    {"sort_key", "Optional[Union[str, List[str]]]", Check::Any, Default::none()},
    {"ascending", "bool", Check::Any, Default::boolean(true)},
    {"preprocessing_1", "Optional[Callable]", Check::Any, Default::none()},
    {"preprocessing_2", "Optional[Callable]", Check::Any, Default::none()}};
}  // namespace call_api

Ref call_api_body(Args& args) {
  PyObject* url = args[call_api::url];
  PyObject* payload = args[call_api::payload];
  PyObject* column_info = args[call_api::column_info];

  check_endpoint(url);
  Ref base = args.global(n_API_URL);
  check_configured(base.get());
  check_base_url(base.get(), false);

  Ref read_timeout = timeout_setting(args, n_READ_TIMEOUT);
  Ref timeout = tuple({timeout_setting(args, n_CONNECT_TIMEOUT), read_timeout});

  Ref creds = call(args.global(n_get_api));
  Ref api[2];
  unpack_exact(creds.get(), api, 2);

  Ref payload_all = dict();
  set_item(payload_all, "cust_id", api[0]);
  set_item(payload_all, "auth_key", api[1]);
  check_int(PyDict_Update(payload_all.get(), payload));

  Ref full_url = call(args.global(n_urljoin), {base, url});
  Ref post = args.global(n_post);
  // One POST only: a 307/308 redirect would post the credentials again to wherever the
  // answer points, plain http or another host included. The body is streamed so that its
  // reading can be bounded as a whole.
  AnswerDeadline deadline(read_timeout.get());
  Ref response = deadline.post([&] {
    return call(post, {full_url},
                {{n_data, payload_all}, {n_timeout, timeout}, {n_allow_redirects, Py_False}, {n_stream, Py_True}});
  });
  // requests hands the connection back to a pool that lives as long as the answer (which a
  // refused answer's error carries on): closed once the body is read, no connection stays open
  // from one call to the next.
  Ref connection = answer_connection(response.get());
  deadline.receive(response.get());
  if (!is_none(connection)) method(connection, n_close);
  Ref results = answer_rows(response.get());
  response = Ref();  // the connection pool goes with it, before the frame is built
  Ref df = data::rows_frame(args, results);
  if (truth(attr(df, n_empty))) raise_utf8(PyExc_ValueError, "데이터 없음");
  if (is_none(column_info)) return df;
  check_rows_have_fields(results.get(), column_info);
  return call(args.global(n_format_columns), {df},
              {{n_column_info, column_info},
               {n_sort_key, args[call_api::sort_key]},
               {n_ascending, args[call_api::ascending]},
               {n_preprocessing_1, args[call_api::preprocessing_1]},
               {n_preprocessing_2, args[call_api::preprocessing_2]}});
}

}  // namespace

const FunctionDecl call_api_decl{"call_api", param_table<call_api::kCount>(call_api::params), "pd.DataFrame",
                                 kCallApiDoc, call_api_body};

}  // namespace tarnic::core
