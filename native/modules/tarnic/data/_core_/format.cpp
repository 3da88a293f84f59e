// format_columns: the service's field codes to named columns, dates and times built, every
// other column converted, the listed columns kept in their order, the rows sorted and renumbered.
#include "core.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace tarnic::core {

namespace {

const Name n_pd("pd"), n_columns("columns"), n_rename("rename"), n_astype("astype"), n_sort_values("sort_values"),
    n_by("by"), n_ascending("ascending"), n_reset_index("reset_index"), n_drop("drop"),
    n_to_datetime("to_datetime"), n_format("format"), n_dt("dt"), n_strftime("strftime"), n_str("str"),
    n_pad("pad"), n_fillchar("fillchar"), n_time("time"), n_datetime("datetime"),
    n_is_string_dtype("is_string_dtype"), n_is_integer_dtype("is_integer_dtype"),
    n_is_datetime64_any_dtype("is_datetime64_any_dtype"), n_dropna("dropna"),
    n_pandas_dtype("pandas_dtype"), n_dtype("dtype"), n_itemsize("itemsize"), n_kind("kind");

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

// Whether `column` is a Series of `kind` (a frame of several columns of one name is not).
bool dtype_kind_is(H column, char kind) {
  if (!has_attr(column, n_dtype)) return false;
  return dtype_kind(column) == kind;
}

// The DATE column parsed as dates: text as it is, anything else through its text form.
void apply_date_rule(Frame& f, PyObject* df) {
  Ref col = item(df, "DATE");
  if (dtype_kind_is(col, 'i')) {
    if (Ref days = days_of(col)) {
      set_item(df, "DATE", midnights_of(days));
      return;
    }
  }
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
  if (Ref days = days_of(date_col)) {
    if (Ref instants = instants_of(days, datetime_col)) {
      set_item(df, "DATETIME", instants);
      return;
    }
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

// ---- integer ranges ----

// The values an integer dtype holds: [lo, hi]. A float fits when its whole part lies in
// [lo_float, hi_float_exclusive): both are powers of two, exact as doubles.
struct IntegerRange {
  bool is_signed;
  int bits;

  int64_t lo() const { return is_signed ? (bits == 64 ? INT64_MIN : -(int64_t{1} << (bits - 1))) : 0; }
  uint64_t hi() const {
    if (is_signed) return (uint64_t{1} << (bits - 1)) - 1;
    return bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
  }
  bool holds(int64_t v) const { return v >= lo() && (v < 0 || static_cast<uint64_t>(v) <= hi()); }
  bool holds(uint64_t v) const { return v <= hi(); }
  bool holds(double v) const {
    double whole = std::trunc(v);
    double top = std::ldexp(1.0, is_signed ? bits - 1 : bits);
    return whole >= (is_signed ? -top : 0.0) && whole < top;
  }
};

// The range of a numpy integer dtype that `type` names; false for any other type (pandas'
// own dtypes included: they refuse what does not fit themselves), and for a type that pandas
// does not know (astype says so).
bool integer_range_of(PyObject* type, IntegerRange* range) {
  Ref types = import_module("pandas.api.types");
  PyObject* dtype = PyObject_CallOneArg(attr(types, n_pandas_dtype).get(), type);
  if (!dtype) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw ErrorAlreadySet{};
    PyErr_Clear();
    return false;
  }
  Ref held = Ref::steal(dtype);
  if (!is_instance(held, attr(import_module("numpy"), n_dtype))) return false;
  Ref kind = attr(held, n_kind);
  bool is_signed = PyUnicode_Check(kind.get()) && PyUnicode_CompareWithASCIIString(kind.get(), "i") == 0;
  bool is_unsigned = PyUnicode_Check(kind.get()) && PyUnicode_CompareWithASCIIString(kind.get(), "u") == 0;
  if (!is_signed && !is_unsigned) return false;
  long long itemsize = as_long_long(attr(held, n_itemsize));
  if (itemsize < 1 || itemsize > 8) return false;
  *range = {is_signed, static_cast<int>(itemsize * 8)};
  return true;
}

struct IntegerColumn {
  Ref code;  // the service's field
  IntegerRange range;
};

[[noreturn]] void raise_out_of_range(PyObject* column, const IntegerColumn& target, H dtype_name, H value) {
  raise_text(PyExc_ValueError, "서비스 응답의 %S 값이 %S 열(%S)의 범위를 벗어남: %S",
             {target.code, column, dtype_name, value});
}

// The values of one column that goes to an integer dtype. NaN, inf, texts and other objects
// are left to astype, which refuses them itself; only a number that would wrap is caught here.
void check_column_range(PyObject* label, H values, const IntegerColumn& target, H dtype_name) {
  const IntegerRange& range = target.range;
  Py_ssize_t n = length(values);
  char kind = dtype_kind(values);
  int source_bits = static_cast<int>(as_long_long(attr(attr(values, n_dtype), n_itemsize))) * 8;
  if (kind == 'b') return;
  if (kind == 'i') {
    if (range.is_signed && range.bits >= source_bits) return;
    ArrayView<int64_t> v(column_array(values, "int64", n, "values"));
    for (Py_ssize_t i = 0; i < n; ++i)
      if (!range.holds(v[i])) raise_out_of_range(label, target, dtype_name, integer(v[i]));
  } else if (kind == 'u') {
    if (range.bits > source_bits || (!range.is_signed && range.bits == source_bits)) return;
    ArrayView<uint64_t> v(column_array(values, "uint64", n, "values"));
    for (Py_ssize_t i = 0; i < n; ++i)
      if (!range.holds(v[i]))
        raise_out_of_range(label, target, dtype_name, check(PyLong_FromUnsignedLongLong(v[i])));
  } else if (kind == 'f') {
    ArrayView<double> v(column_array(values, "float64", n, "values"));
    for (Py_ssize_t i = 0; i < n; ++i)
      if (std::isfinite(v[i]) && !range.holds(v[i])) raise_out_of_range(label, target, dtype_name, floating(v[i]));
  } else if (kind == 'O') {
    ArrayView<PyObject*> v(column_array(values, "object", n, "values"));
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = v[i];
      bool fits = true;
      if (PyFloat_Check(item)) {
        double d = PyFloat_AS_DOUBLE(item);
        fits = !std::isfinite(d) || range.holds(d);
      } else if (PyLong_Check(item)) {
        int overflow = 0;
        long long small = PyLong_AsLongLongAndOverflow(item, &overflow);
        check_no_error();
        if (overflow == 0) {
          fits = range.holds(static_cast<int64_t>(small));
        } else if (overflow > 0 && !range.is_signed && range.bits == 64) {
          unsigned long long big = PyLong_AsUnsignedLongLong(item);
          fits = !(big == static_cast<unsigned long long>(-1) && PyErr_Occurred());
          if (!fits) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw ErrorAlreadySet{};
            PyErr_Clear();
          }
        } else {
          fits = false;
        }
      }
      if (!fits) raise_out_of_range(label, target, dtype_name, Ref::borrow(item));
    }
  }
}

// Every column whose entry asks for a numpy integer dtype holds only numbers of its range:
// astype would wrap the others silently (2**63 and 1e300 to INT64_MIN, 2**64 - 1 to -1).
void check_integer_ranges(PyObject* df, PyObject* conversions, const std::vector<Entry>& entries) {
  Ref targets = dict();  // column name -> its IntegerColumn's position in `columns`
  std::vector<IntegerColumn> columns;
  // The tables name a handful of types many times over: each is resolved once.
  struct Resolved {
    Ref type;
    bool integer;
    IntegerRange range;
  };
  std::vector<Resolved> resolved;
  Ref items = check(PyDict_Items(conversions));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    Ref pair = Ref::borrow(PyList_GET_ITEM(items.get(), i));
    PyObject* type = PyTuple_GET_ITEM(pair.get(), 1);
    const Resolved* known = nullptr;
    for (const Resolved& r : resolved)
      if (r.type.get() == type) known = &r;
    if (!known) {
      Resolved r{Ref::borrow(type), false, {}};
      r.integer = integer_range_of(type, &r.range);
      resolved.push_back(r);
      known = &resolved.back();
    }
    if (!known->integer) continue;
    IntegerRange range = known->range;
    PyObject* name = PyTuple_GET_ITEM(pair.get(), 0);
    // The entry that type_dict kept for the name: the last one.
    Ref code;
    for (const Entry& e : entries)
      if (equals(e.name, name)) code = e.code;
    set_item(targets, name, integer(static_cast<long long>(columns.size())));
    columns.push_back({code, range});
  }
  if (columns.empty()) return;
  // By position: a name given to several columns converts each of them.
  Ref labels = tolist(attr(df, n_columns));
  for (Py_ssize_t pos = 0; pos < PyList_GET_SIZE(labels.get()); ++pos) {
    Ref label = Ref::borrow(PyList_GET_ITEM(labels.get(), pos));
    PyObject* found = PyDict_GetItemWithError(targets.get(), label.get());
    if (!found) {
      check_no_error();
      continue;
    }
    const IntegerColumn& target = columns[static_cast<size_t>(as_long_long(found))];
    Ref dtype_name = str(target.range.is_signed ? "int" : "uint");
    dtype_name = format_text("%S%S", {dtype_name, integer(target.range.bits)});
    check_column_range(label.get(), frame_column(df, pos), target, dtype_name);
  }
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

  check_integer_ranges(df.get(), type_dict_copy.get(), entries);
  df = method(df, n_astype, {type_dict_copy});
  df = item(df, column_order);
  if (!is_none(sort_key)) df = method(df, n_sort_values, {}, {{n_by, sort_key}, {n_ascending, f[format_columns::ascending]}});
  return method(df, n_reset_index, {}, {{n_drop, Py_True}});
}

}  // namespace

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

}  // namespace tarnic::core
