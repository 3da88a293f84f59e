// The service's answer: its HTTP status and its form (a JSON object whose `success` is true and
// whose `results` are the rows, one object each).
#include "core.hpp"

#include <string>
#include <vector>

namespace tarnic::core {

namespace {

const Name n_json("json"), n_get("get"), n_status_code("status_code"), n_reason("reason"), n_url("url"),
    n_response("response"), n_raise_for_status("raise_for_status");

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

// `results` is an array of objects, one per row.
void check_rows_are_objects(PyObject* results) {
  if (!PyList_Check(results)) raise_malformed("results가 배열이 아님 (%S)", {type_name(results)});
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(results); ++i) {
    PyObject* row = PyList_GET_ITEM(results, i);
    if (!PyDict_Check(row)) raise_malformed("results의 행 %S이 객체가 아님 (%S)", {integer(i), type_name(row)});
  }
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

}  // namespace

Ref answer_rows(PyObject* response) {
  check_status(response);
  Ref answer = method(response, n_json);
  if (!PyDict_Check(answer.get())) raise_malformed("JSON 객체가 아님 (%S)", {type_name(answer.get())});

  Ref success = answer_member(answer.get(), "success");
  if (!truth(success)) {
    Ref message = method(answer, n_get, {str("message")});
    raise_instance(PyExc_Exception, message);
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
    PyObject* row = PyList_GET_ITEM(results, i);
    for (const Field& field : fields) {
      if (!check_int(PyDict_Contains(row, field.code.get())))
        raise_malformed("results의 행 %S에 %S 항목 없음 (%S 열)", {integer(i), field.code, field.column});
    }
  }
}

}  // namespace tarnic::core
