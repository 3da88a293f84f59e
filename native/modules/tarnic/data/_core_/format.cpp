// format_columns: the service's field codes to named columns, dates and times built, every
// other column converted, the listed columns kept in their order, the rows sorted and renumbered.
#include "core.hpp"

#include "data/frames.hpp"
#include "tarnic/array.hpp"

#include <vector>

namespace tarnic::core {

namespace {

const Name n_pd("pd"), n_columns("columns"), n_rename("rename"), n_astype("astype"), n_sort_values("sort_values"),
    n_by("by"), n_ascending("ascending"), n_reset_index("reset_index"), n_drop("drop"),
    n_to_datetime("to_datetime"), n_format("format"), n_dt("dt"), n_strftime("strftime"), n_str("str"),
    n_pad("pad"), n_fillchar("fillchar"), n_time("time"), n_datetime("datetime"),
    n_is_string_dtype("is_string_dtype"), n_is_integer_dtype("is_integer_dtype"),
    n_is_datetime64_any_dtype("is_datetime64_any_dtype"), n_dropna("dropna"), n_dtype("dtype"), n_get_loc("get_loc"),
    n_insert("insert"), n_isna("isna"), n_any("any"), n_map("map"), n_where("where"), n_StringDtype("StringDtype"),
    n_na_value("na_value");

// df[name] = value. Assigned, a column of another dtype is split out of the block it shares with
// columns of its own dtype, which pandas 3 does through numpy's hashed unique: that gives the GIL
// up inside C++ frames that cannot be unwound, and a daemon thread ended there at finalization
// aborts the process. Taken out and put back in at its place instead, the column becomes a block
// of its own: the same columns, in the same order, with the same values. A new label, one that
// several columns hold, or one that is not a text, is assigned as before.
void assign_column(PyObject* df, Borrowed name, Borrowed value) {
  Ref loc;
  if (PyUnicode_Check(name.p))
    loc = unless_raised(PyExc_KeyError, Ref(), [&] { return method(attr(df, n_columns), n_get_loc, {name}); });
  if (!loc || !PyLong_CheckExact(loc.get())) {
    set_item(df, name, value);
    return;
  }
  check_int(PyObject_DelItem(df, name.p));
  method(df, n_insert, {loc, name, value});
}
void assign_column(PyObject* df, const char* name, Borrowed value) { assign_column(df, str(name), value); }

bool is_text_column(Args& args, PyObject* column) {
  if (!truth(call(args.global(n_is_string_dtype), {column}))) return false;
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

// Whether `column` is a Series of `kind` (a frame of several columns of one name is not).
bool dtype_kind_is(Borrowed column, char kind) {
  if (!has_attr(column, n_dtype)) return false;
  return dtype_kind(column) == kind;
}

Ref as_text(PyObject* column) { return method(column, n_astype, {Ref::borrow((PyObject*)&PyUnicode_Type)}); }

// The texts of the column `column` parsed as dates, in datetime64[ns] on every pandas.
Ref parse_dates(Args& args, Borrowed texts, const char* column) {
  return data::parsed_in_nanoseconds(str(column),
                                     [&] { return call(attr(args.global(n_pd), n_to_datetime), {texts}); });
}

Ref parse_dates_with_format(Args& args, Borrowed texts, const char* fmt, const char* column) {
  return data::parsed_in_nanoseconds(
      str(column), [&] { return call(attr(args.global(n_pd), n_to_datetime), {texts}, {{n_format, str(fmt)}}); });
}

// Whether `column` is a Series of numpy's datetime64 (of any unit; no time zone).
bool is_plain_datetime(Borrowed column) {
  return dtype_kind_is(column, 'M') && is_instance(attr(column, n_dtype), attr(import_module("numpy"), n_dtype));
}

// The DATE column parsed as dates: text as it is, anything else through its text form; datetimes
// of any unit are taken exactly as they are (the text form gives the same instants).
void apply_date_rule(Args& args, PyObject* df) {
  Ref col = item(df, "DATE");
  if (dtype_kind_is(col, 'i')) {
    if (Ref days = days_of(col)) {
      assign_column(df, "DATE", midnights_of(days));
      return;
    }
  }
  if (is_plain_datetime(col)) {
    assign_column(df, "DATE", data::in_nanoseconds(col, str("DATE")));
    return;
  }
  Ref texts = is_text_column(args, col.get()) ? col : as_text(col.get());
  assign_column(df, "DATE", parse_dates(args, texts, "DATE"));
}

// HHMMSS text of each DATETIME value: the last two digits dropped, left-filled with "0".
Ref time_text(PyObject* datetime_ints) {
  Ref hundred = integer(100);
  Ref div = check(PyNumber_FloorDivide(datetime_ints, hundred.get()));
  Ref text = as_text(div.get());
  return method(attr(text, n_str), n_pad, {integer(6)}, {{n_fillchar, str("0")}});
}

void apply_datetime_rule(Args& args, PyObject* df) {
  Ref datetime_col = item(df, "DATETIME");
  if (is_text_column(args, datetime_col.get())) {
    datetime_col = method(datetime_col, n_astype, {str("int64")});
  }
  if (!has_column(df, "DATE")) {
    assign_column(df, "DATETIME", parse_dates_with_format(args, time_text(datetime_col.get()), "%H%M%S", "DATETIME"));
    return;
  }
  Ref date_col = item(df, "DATE");
  if (is_text_column(args, date_col.get())) {
    assign_column(df, "DATE", parse_dates(args, date_col, "DATE"));
    date_col = item(df, "DATE");
  } else {
    // datetimes of any unit at nanoseconds, dates in a time zone refused; anything else as it is
    date_col = data::in_nanoseconds(date_col, str("DATE"));
  }
  if (Ref days = days_of(date_col)) {
    if (Ref instants = instants_of(days, datetime_col)) {
      assign_column(df, "DATETIME", instants);
      return;
    }
  }
  Ref date_text;
  if (truth(call(args.global(n_is_datetime64_any_dtype), {date_col}))) {
    date_text = method(attr(date_col, n_dt), n_strftime, {str("%Y%m%d")});
  } else if (truth(call(args.global(n_is_integer_dtype), {date_col}))) {
    Ref dates = parse_dates(args, as_text(date_col.get()), "DATE");
    date_text = method(attr(dates, n_dt), n_strftime, {str("%Y%m%d")});
  } else {
    raise_instance(PyExc_Exception, str("DATETIME 열을 처리할 수 없음."));
  }
  Ref joined = check(PyNumber_Add(date_text.get(), time_text(datetime_col.get()).get()));
  assign_column(df, "DATETIME", parse_dates_with_format(args, joined, "%Y%m%d%H%M%S", "DATETIME"));
}

void apply_time_rule(Args& args, PyObject* df) {
  if (has_column(df, "DATETIME")) {
    Ref col = item(df, "DATETIME");
    if (truth(call(args.global(n_is_datetime64_any_dtype), {col}))) {
      assign_column(df, "TIME", attr(attr(col, n_dt), n_time));
      return;
    }
  }
  raise_instance(PyExc_Exception, str("TIME 열을 처리할 수 없음."));
}

// Whether `type`, a column_info type, is `cls` (str or object): the class, or its name as text.
bool names_type(PyObject* type, PyTypeObject* cls) {
  if (type == reinterpret_cast<PyObject*>(cls)) return true;
  return PyUnicode_CheckExact(type) && PyUnicode_CompareWithASCIIString(type, cls->tp_name) == 0;
}

PyObject* object_class() { return reinterpret_cast<PyObject*>(&PyBaseObject_Type); }
PyObject* str_class() { return reinterpret_cast<PyObject*>(&PyUnicode_Type); }

// The column as pandas 2 holds the same texts: pandas 3 (and pandas 2.3 inferring it) holds texts
// in its str dtype, a missing one (the service's None) as NaN; pandas 2 in the object dtype, as
// None. Any other column as it is.
Ref pandas2_texts(Borrowed column) {
  Ref dtype = attr(column, n_dtype);
  if (!is_instance(dtype, attr(import_module("pandas"), n_StringDtype)) || !PyFloat_Check(attr(dtype, n_na_value).get()))
    return Ref::borrow(column.p);
  Ref present = check(PyNumber_Invert(method(column, n_isna).get()));
  return method(method(column, n_astype, {Ref::borrow(object_class())}), n_where, {present, Ref::borrow(Py_None)});
}

// The column `name` typed str or object as pandas 2 makes it, on every pandas; false, the frame
// left alone, for anything but one column of that name (astype takes it). Typed str: an object
// column of texts, each present value as pandas' astype(str) writes it, each missing one as str()
// writes the value held ("None", "nan", "<NA>", "NaT"), where pandas 3 (and pandas 2.3 inferring
// its str dtype) would make a column of its str dtype that keeps them missing. Typed object: the
// values pandas 2 holds.
bool pandas2_column(PyObject* df, PyObject* name, bool as_str) {
  Ref column = item(df, name);
  if (!is_instance(column, attr(import_module("pandas"), "Series"))) return false;
  if (!as_str) {
    Ref values = pandas2_texts(column);
    if (values.get() == column.get()) return false;
    assign_column(df, Borrowed(name), values);
    return true;
  }
  column = pandas2_texts(column);
  Ref object_type = Ref::borrow(object_class()), str_type = Ref::borrow(str_class());
  Ref texts = method(method(column, n_astype, {str_type}), n_astype, {object_type});
  Ref missing = method(column, n_isna);
  if (truth(method(missing, n_any))) {
    Ref held = method(method(column, n_astype, {object_type}), n_map, {str_type});
    texts = method(texts, n_where, {check(PyNumber_Invert(missing.get())), held});
  }
  assign_column(df, Borrowed(name), texts);
  return true;
}

namespace format_columns {
enum Arg : size_t { df, column_info, sort_key, ascending, preprocessing_1, preprocessing_2, kCount };
const Param params[] = {{"df", "pd.DataFrame"},
                        {"column_info", "List[Tuple[str, str, Any]]", Check::List},
                        {"sort_key", "Optional[Union[str, List[str]]]", Check::Any, Default::none()},
                        {"ascending", "bool", Check::Any, Default::boolean(true)},
                        {"preprocessing_1", "Optional[Callable]", Check::Any, Default::none()},
                        {"preprocessing_2", "Optional[Callable]", Check::Any, Default::none()}};
}  // namespace format_columns

Ref format_columns_body(Args& args) {
  PyObject* df_in = args[format_columns::df];
  PyObject* column_info = args[format_columns::column_info];
  PyObject* sort_key = args[format_columns::sort_key];
  PyObject* preprocessing_1 = args[format_columns::preprocessing_1];
  PyObject* preprocessing_2 = args[format_columns::preprocessing_2];

  // First pass: every entry unpacks into exactly three items before the frame is touched.
  std::vector<ColumnEntry> entries;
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
  for (const ColumnEntry& e : entries)
    if (!equals(e.code, empty_text)) check_int(PyObject_SetItem(rename_dict.get(), e.code.get(), e.name.get()));

  Ref df = method(df_in, n_rename, {}, {{n_columns, rename_dict}});
  if (!is_none(preprocessing_1)) call(preprocessing_1, {df});

  for (const ColumnEntry& e : entries)
    if (equals(e.code, empty_text)) assign_column(df.get(), e.name, Py_None);

  // The type "string" is pandas' string dtype as pandas 2 makes it: its Python storage.
  Ref type_dict = dict();
  Ref string_type = str("string"), text_type;
  for (const ColumnEntry& e : entries) {
    Ref type = e.type;
    if (PyUnicode_Check(type.get()) && equals(type, string_type)) {
      if (!text_type) text_type = data::text_dtype(args);
      type = text_type;
    }
    check_int(PyObject_SetItem(type_dict.get(), e.name.get(), type.get()));
  }

  if (!is_none(preprocessing_2)) call(preprocessing_2, {df});

  Ref type_dict_copy = check(PyDict_Copy(type_dict.get()));
  Ref dt_module = args.global(n_datetime);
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
        apply_date_rule(args, df.get());
      } else if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "DATETIME") == 0) {
        apply_datetime_rule(args, df.get());
      } else {
        raise_instance(PyExc_Exception, str("datetime 형식의 열이름은 DATE 또는 DATETIME 이어야만 함."));
      }
      check_int(PyDict_DelItem(type_dict_copy.get(), name));
    } else if (equals(type, time_cls)) {
      if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "TIME") == 0) {
        apply_time_rule(args, df.get());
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

  // Columns typed str or object, made alike on every pandas; astype leaves them as they are.
  Ref conversions = check(PyDict_Items(type_dict_copy.get()));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(conversions.get()); ++i) {
    PyObject* pair = PyList_GET_ITEM(conversions.get(), i);
    const bool as_str = names_type(PyTuple_GET_ITEM(pair, 1), &PyUnicode_Type);
    if (!as_str && !names_type(PyTuple_GET_ITEM(pair, 1), &PyBaseObject_Type)) continue;
    Ref name = Ref::borrow(PyTuple_GET_ITEM(pair, 0));
    if (pandas2_column(df.get(), name.get(), as_str))
      check_int(PyDict_SetItem(type_dict_copy.get(), name.get(), object_class()));
  }

  check_integer_ranges(df.get(), type_dict_copy.get(), entries);
  df = method(df, n_astype, {type_dict_copy});
  df = item(df, column_order);
  if (!is_none(sort_key)) df = method(df, n_sort_values, {}, {{n_by, sort_key}, {n_ascending, args[format_columns::ascending]}});
  df = method(df, n_reset_index, {}, {{n_drop, Py_True}});
  labels_as_objects(df, /*any_text_dtype=*/true);
  return df;
}

}  // namespace

const FunctionDecl format_columns_decl{"format_columns", param_table<format_columns::kCount>(format_columns::params),
                                       "pd.DataFrame", kFormatColumnsDoc, format_columns_body};

}  // namespace tarnic::core
