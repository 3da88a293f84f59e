// The service's answer: its HTTP status and its form (a JSON object whose `success` is true and
// whose `results` are the rows, one object each).
#include "core.hpp"

#include <cstring>
#include <string>
#include <vector>

namespace tarnic::core {

namespace {

const Name n_content("content"), n_loads("loads"), n_get("get"), n_status_code("status_code"), n_reason("reason"),
    n_url("url"), n_response("response"), n_raise_for_status("raise_for_status"), n_msg("msg"), n_doc("doc"),
    n_pos("pos");

constexpr const char* kMalformed = "서비스 응답 형식이 올바르지 않음: ";

[[noreturn]] void raise_malformed(const char* what, std::initializer_list<Borrowed> values) {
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

// Row `i` of `results` (a list), held: checking it may run Python code that changes the list.
Ref object_row(PyObject* results, Py_ssize_t i) {
  Ref row = Ref::borrow(PyList_GET_ITEM(results, i));
  if (!PyDict_Check(row.get())) raise_malformed("results의 행 %S이 객체가 아님 (%S)", {integer(i), type_name(row.get())});
  return row;
}

// `results` is an array of objects, one per row.
void check_rows_are_objects(PyObject* results) {
  if (!PyList_Check(results)) raise_malformed("results가 배열이 아님 (%S)", {type_name(results)});
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(results); ++i) object_row(results, i);
}

// The body as JSON, read from its bytes: they must be UTF-8, whatever charset the headers name
// (requests' own reading would decode any other bytes with replacement characters). A leading
// UTF-8 byte order mark is skipped, as JSON readers may. UTF-8 that is not JSON raises the
// JSONDecodeError of requests, with the text that Response.json() gives.
Ref body_json(PyObject* response) {
  Ref content = attr(response, n_content);
  if (is_none(content)) content = check(PyBytes_FromStringAndSize(nullptr, 0));  // an answer without a body
  if (!PyBytes_Check(content.get())) raise_expected("bytes", content.get());
  const char* bytes = PyBytes_AS_STRING(content.get());
  Py_ssize_t size = PyBytes_GET_SIZE(content.get());
  static constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
  constexpr Py_ssize_t kMarkSize = sizeof kByteOrderMark - 1;
  Py_ssize_t skipped = size >= kMarkSize && std::memcmp(bytes, kByteOrderMark, kMarkSize) == 0 ? kMarkSize : 0;
  PyObject* decoded = PyUnicode_DecodeUTF8(bytes + skipped, size - skipped, "strict");
  if (!decoded) {
    if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throw ErrorAlreadySet{};
    SavedError not_utf8;
    Py_ssize_t start = 0;
    if (PyUnicodeDecodeError_GetStart(not_utf8.get(), &start) < 0) throw ErrorAlreadySet{};
    Ref offset = integer(add_i64(start, skipped));
    Ref message = format_text((std::string(kMalformed) + "본문이 UTF-8이 아님 (바이트 위치 %S)").c_str(), {offset});
    raise_from(PyExc_ValueError, message, not_utf8);
  }
  Ref text = Ref::steal(decoded);
  // requests' JSON module (simplejson where it is installed) and its error, as Response.json().
  Ref compat = import_module("requests.compat");
  Ref loads = attr(attr(compat, "json"), n_loads), decode_error = attr(compat, "JSONDecodeError");
  PyObject* answer = PyObject_CallOneArg(loads.get(), text.get());
  if (answer) return Ref::steal(answer);
  if (!PyErr_ExceptionMatches(decode_error.get())) throw ErrorAlreadySet{};
  SavedError not_json;
  Ref requests_error = attr(import_module("requests.exceptions"), "JSONDecodeError");
  Ref error = call(requests_error,
                   {attr(not_json.get(), n_msg), attr(not_json.get(), n_doc), attr(not_json.get(), n_pos)});
  raise_from(requests_error.get(), error, not_json);
}

// What the answer's `success` says. Only the JSON value true is success; a false or empty value
// (false, null, 0, "", [], {}) is a refusal; any other value (the text "false", the number 1)
// is neither.
enum class Success { yes, refused, unclear };

Success success_of(PyObject* success) {
  if (PyBool_Check(success)) return success == Py_True ? Success::yes : Success::refused;
  return truth(success) ? Success::unclear : Success::refused;
}

// A refusal in the service's form raises its `message` (None when it gives none), as any
// refusal does.
[[noreturn]] void raise_refusal(PyObject* answer) {
  Ref message = method(answer, n_get, {str("message")});
  raise_instance(PyExc_Exception, message);
}

// An answer outside 2xx is never data: a refusal in the service's own form (a JSON body with a
// false `success`) raises as any refusal does, a body that is not UTF-8 as a malformed answer,
// anything else (a body that is not JSON, a `success` that is not a refusal) the HTTP client's
// HTTPError.
void check_status(PyObject* response) {
  Ref status = attr(response, n_status_code);
  long long code = as_long_long(status);
  if (code >= 200 && code < 300) return;
  Ref answer;
  try {
    answer = body_json(response);
  } catch (const ErrorAlreadySet&) {
    SavedError failed;
    if (!is_instance(failed.get(), attr(import_module("requests.exceptions"), "JSONDecodeError"))) throw;
    failed.clear();
  }
  if (answer && PyDict_Check(answer.get())) {
    Ref success = Ref::borrow(PyDict_GetItemWithError(answer.get(), str("success").get()));
    check_no_error();
    if (success && success_of(success.get()) == Success::refused) raise_refusal(answer.get());
  }
  // The client's own error and text for 4xx and 5xx, the same error for any other status.
  if (code >= 400 && code < 600) method(response, n_raise_for_status);
  Ref http_error = attr(import_module("requests.exceptions"), "HTTPError");
  Ref message = format_text("%S %S for url: %S", {status, attr(response, n_reason), attr(response, n_url)});
  Ref error = call(http_error, {message}, {{n_response, Ref::borrow(response)}});
  PyErr_SetObject(http_error.get(), error.get());
  throw ErrorAlreadySet{};
}

}  // namespace

Ref answer_rows(PyObject* response) {
  check_status(response);
  Ref answer = body_json(response);
  if (!PyDict_Check(answer.get())) raise_malformed("JSON 객체가 아님 (%S)", {type_name(answer.get())});

  Ref success = answer_member(answer.get(), "success");
  switch (success_of(success.get())) {
    case Success::yes:
      break;
    case Success::refused:
      raise_refusal(answer.get());
    case Success::unclear:
      raise_malformed("success가 불리언이 아님 (%S)", {type_name(success.get())});
  }
  Ref results = answer_member(answer.get(), "results");
  check_rows_are_objects(results.get());
  return results;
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
    // A key's __eq__ runs where its hash meets a code's, and may take the row out of the list.
    const Ref row = object_row(results, i);
    for (const Field& field : fields) {
      if (!check_int(PyDict_Contains(row.get(), field.code.get())))
        raise_malformed("results의 행 %S에 %S 항목 없음 (%S 열)", {integer(i), field.code, field.column});
    }
  }
}

}  // namespace tarnic::core
