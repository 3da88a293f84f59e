#include "indicator/engine.hpp"

#include "indicator/crossing.hpp"
#include "tarnic/array.hpp"

namespace tarnic::indicator {

namespace help {
const char* const kDf = ":param pd.DataFrame df: 가격 데이터를 포함한 pandas 데이터프레임";
const char* const kColumns = ":param list[str] columns: 입력 컬럼들의 이름 문자열 리스트.";
const char* const kColumnsWithDefault = ":param list[str] columns: (the default list of the table)";
const char* const kColumnClose = ":param str column: 입력 컬럼의 이름 문자열. 디폴트 \"CLOSE\"";
const char* const kReturn = ":return pd.DataFrame: 계산된 데이터 컬럼이 포함된 pandas 데이터프레임";
const char* const kExampleHeading = "##### 예제 코드";
const char* const kExampleImportData = ">>> from tarnic.data import daily_stock";
const char* const kExampleImportTa = ">>> from tarnic.analysis.stock.ta import *";
const char* const kExampleLoad = ">>> df = daily_stock(\"005930\")";
const char* const kExampleImportTn = ">>> import tarnic as tn";
const char* const kExampleLoadYear = ">>> df = tn.daily_stock(\"005930\", \"20220101\", \"20221231\")";

std::vector<const char*> inplace_named(bool joined) {
  if (joined)
    return {":param bool inplace: inplace=True면 입력 데이터프레임을 복사하지 않고 그대로 읽음. 디폴트 False",
            "  inplace=False면 복사본을 읽음. 결과는 항상 새 데이터프레임으로 반환되며 입력 데이터프레임은 바뀌지 않음"};
  return {":param bool inplace: inplace=True 이면 입력 데이터프레임을 복사하지 않고 그대로 읽음. 디폴트 False",
          "  inplace=False 이면 복사본을 읽음. 결과는 항상 새 데이터프레임으로 반환되며 입력 데이터프레임은 바뀌지 않음"};
}

std::vector<const char*> inplace_one_line() {
  return {":param bool inplace: True면 입력 데이터프레임을 복사하지 않고 그대로 읽고, False면 복사본을 읽음. "
          "결과는 항상 새 데이터프레임으로 반환되며 입력 데이터프레임은 바뀌지 않음. 디폴트는 False."};
}
const char* const kExampleImportPd = ">>> import pandas as pd";
}  // namespace help

namespace {

const Name n_pd("pd"), n_ta("ta"), n_copy("copy"), n_concat("concat"), n_axis("axis"), n_name("name"),
    n_Series("Series"), n_index("index"), n_reset_index("reset_index"), n_drop("drop"),
    n_set_axis("set_axis"), n_DataFrame("DataFrame"), n_Index("Index"), n_columns("columns"), n_dtype("dtype"),
    n_names("names"), n_equals("equals"), n_attrs("attrs"), n_flags("flags"),
    n_allows_duplicate_labels("allows_duplicate_labels"), n_object_code("O"), n_RangeIndex("RangeIndex"),
    n_start("start"), n_step("step"), n_numpy_dtype("numpy_dtype"), n_kind("kind"), n_hasnans("hasnans"),
    n_astype("astype");

// The standard inplace entry of each style: what the flag does there.
std::vector<const char*> standard_inplace(Style style) {
  switch (style) {
    case Style::Append:
      return {":param bool inplace: True면 입력 데이터프레임을 복사하지 않고 그대로 읽음. 디폴트 False",
              "  False면 복사본을 읽음. 결과는 항상 새 데이터프레임으로 반환되며 입력 데이터프레임은 바뀌지 않음"};
    case Style::OutColumn:
    case Style::ResultName:
      return {":param bool inplace: True면 계산 결과 컬럼을 입력 데이터프레임에 직접 추가. 디폴트 False",
              "  False면 입력 데이터프레임의 복사본에 추가하여 반환"};
    case Style::Cross:
      return {":param bool inplace: True면 교차 컬럼들을 입력 데이터프레임에 직접 추가. 디폴트 False",
              "  False면 입력 데이터프레임의 복사본에 추가하여 반환"};
  }
  return {};
}

bool is_exactly(Borrowed obj, Borrowed type) { return reinterpret_cast<PyObject*>(Py_TYPE(obj.p)) == type.p; }

// Whether the two indexes are the same rows to concat: the very object, or equal labels of one
// dtype under the same names, which concat's union gives back as the frame's own index.
bool same_rows(Borrowed frame_index, Borrowed result_index) {
  if (frame_index.p == result_index.p) return true;
  return equals(attr(frame_index, n_dtype), attr(result_index, n_dtype)) &&
         equals(attr(frame_index, n_names), attr(result_index, n_names)) &&
         truth(method(frame_index, n_equals, {result_index}));
}

// Whether the index numbers the rows 0, 1, ... without a name, as reset_index(drop=True) does.
bool numbered_from_zero(Borrowed pd, Borrowed index) {
  return is_exactly(index, attr(pd, n_RangeIndex)) && is_none(attr(index, n_name)) &&
         equals(attr(index, n_start), integer(0)) && equals(attr(index, n_step), integer(1));
}

// The parameter of `role` that comes `nth` among those of that role; -1 if absent.
long find_role(const IndicatorDecl& s, Role role, int nth = 0) {
  for (size_t i = 0; i < s.params.size(); ++i)
    if (s.params[i].role == role && nth-- == 0) return static_cast<long>(i);
  return -1;
}

// help::kColumnsWithDefault written out: kColumns, " 디폴트 " and ["A", "B", ...].
std::string columns_with_default(const IndicatorDecl& s) {
  long i = find_role(s, Role::Columns);
  if (i < 0 || s.params[static_cast<size_t>(i)].value.kind != Default::Kind::StrList)
    raise(PyExc_SystemError, "%s: no default column list to state", s.name);
  std::string line = std::string(help::kColumns) + " 디폴트 [";
  const std::vector<const char*>& names = s.params[static_cast<size_t>(i)].value.list;
  for (size_t k = 0; k < names.size(); ++k) {
    if (k) line += ", ";
    line += '"';
    line += names[k];
    line += '"';
  }
  return line + "]";
}

std::vector<std::string> help_lines(const IndicatorDecl& s) {
  const Help& h = s.help;
  if (!h.lines.empty()) return {h.lines.begin(), h.lines.end()};
  std::vector<std::string> out;
  out.push_back(h.title);
  out.push_back("");
  if (!h.description.empty()) {
    out.insert(out.end(), h.description.begin(), h.description.end());
    out.push_back("");
  }
  for (const char* line : h.params)
    out.push_back(line == help::kColumnsWithDefault ? columns_with_default(s) : std::string(line));
  std::vector<const char*> inplace = h.inplace.empty() ? standard_inplace(s.style) : h.inplace;
  out.insert(out.end(), inplace.begin(), inplace.end());
  out.push_back(h.returns);
  out.insert(out.end(), h.outputs.begin(), h.outputs.end());
  out.push_back("");
  out.push_back("");
  out.push_back(help::kExampleHeading);
  out.push_back("");
  if (h.example.empty()) {
    out.push_back(help::kExampleImportData);
    out.push_back(help::kExampleImportTa);
    out.push_back(help::kExampleLoad);
  } else {
    out.insert(out.end(), h.example.begin(), h.example.end());
  }
  return out;
}

size_t param_index(const IndicatorDecl& s, const char* name) {
  for (size_t i = 0; i < s.params.size(); ++i)
    if (std::string(s.params[i].name) == name) return i;
  raise(PyExc_SystemError, "%s: no parameter '%s'", s.name, name);
}

// ---- styles ----

Ref run_append(IndicatorCall& c) {
  // A column list is read into its Series first, so a missing column fails before pandas_ta is
  // looked up; a single column is read as the call's argument, after the lookup.
  if (find_role(c.decl, Role::Columns) < 0) c.fn = pandas_ta_function(c);
  gather_inputs(c);
  gather_passed(c);
  if (!c.fn) c.fn = pandas_ta_function(c);
  if (c.decl.hooks.prepare) c.decl.hooks.prepare(c);
  Ref out = c.decl.hooks.invoke ? c.decl.hooks.invoke(c) : call_pandas_ta(c);
  return append_result(c, out);
}

Ref default_out_name(IndicatorCall& c) {
  const OutName& o = c.decl.out_name;
  if (!o.prefix) return none();
  PyObject* from = c.value(param_index(c.decl, o.from));
  return check(PyUnicode_FromFormat("%s%S", o.prefix, from));
}

Ref run_out_column(IndicatorCall& c) {
  long out_i = find_role(c.decl, Role::OutColumn);
  if (out_i < 0) raise(PyExc_SystemError, "%s: no output column parameter", c.decl.name);
  Ref out_name = Ref::borrow(c.value(static_cast<size_t>(out_i)));
  if (is_none(out_name)) out_name = default_out_name(c);
  c.fn = pandas_ta_function(c);
  gather_inputs(c);
  gather_passed(c);
  if (c.decl.hooks.prepare) c.decl.hooks.prepare(c);
  Ref out = c.decl.hooks.invoke ? c.decl.hooks.invoke(c) : call_pandas_ta(c);
  set_item(c.df, out_name, out);
  return c.df;
}

Ref run_result_name(IndicatorCall& c) {
  c.fn = pandas_ta_function(c);
  gather_inputs(c);
  gather_passed(c);
  if (c.decl.hooks.prepare) c.decl.hooks.prepare(c);
  Ref out = c.decl.hooks.invoke ? c.decl.hooks.invoke(c) : call_pandas_ta(c);
  // pandas_ta gives None for fewer rows than the window: the frame comes back without the
  // column, as the appending style gives it back.
  if (is_none(out)) return c.df;
  Ref label = attr(out, n_name);
  set_item(c.df, label, out);
  return c.df;
}

// The second series of a crossing: the working frame's second column, else the constant
// `value` as a float Series on the first series' index.
Ref second_series(IndicatorCall& c, Borrowed first) {
  if (c.args.size() > 1) return c.args[1];
  long value_i = find_role(c.decl, Role::Value);
  if (value_i < 0) raise(PyExc_SystemError, "%s: nothing to compare with", c.decl.name);
  Ref series_type = attr(c.parsed.global(n_pd), n_Series);
  return call(series_type, {c.value(static_cast<size_t>(value_i))}, {{n_index, attr(first, n_index)}});
}

Ref run_cross(IndicatorCall& c) {
  long up_i = find_role(c.decl, Role::OutColumn, 0);
  long down_i = find_role(c.decl, Role::OutColumn, 1);
  if (up_i < 0 || down_i < 0) raise(PyExc_SystemError, "%s: output columns missing", c.decl.name);
  gather_inputs(c);
  if (c.args.empty()) raise(PyExc_SystemError, "%s: no input column", c.decl.name);
  Ref a = c.args[0];
  Ref b = second_series(c, a);

  // Both columns are made before either is written: a failure leaves the frame as it was, and
  // an output name that is also an input column cannot change the input of the down flags.
  CrossingFlags flags = crossing_flags(a, b);
  Ref series_type = attr(c.parsed.global(n_pd), n_Series);
  Ref index = attr(a, n_index);
  Ref up = call(series_type, {flags.up}, {{n_index, index}});
  Ref down = call(series_type, {flags.down}, {{n_index, index}});
  set_item(c.df, c.value(static_cast<size_t>(up_i)), up);
  set_item(c.df, c.value(static_cast<size_t>(down_i)), down);
  return c.df;
}

}  // namespace

PyObject* IndicatorCall::inplace() const { return parsed.at(decl.params.size() + 1); }

Ref working_frame(IndicatorCall& c) {
  if (truth(c.inplace())) return Ref::borrow(c.df_argument());
  // Labelled as the caller's frame is: run_indicator puts the labels pandas 2 gives in place
  // once, after the columns went in (pandas 3 inserts a label into its str Index faster than
  // into an object one, and a relabelling costs nothing where they are objects already).
  return method(c.df_argument(), n_copy);
}

namespace {

// numpy.dtype, imported once and kept for the process (as the interpreter keeps numpy).
PyTypeObject* numpy_dtype_type() {
  static PyObject* type = nullptr;
  if (!type) {
    Ref found = attr(import_module("numpy"), n_dtype);
    if (!PyType_Check(found.get())) raise_utf8(PyExc_TypeError, "numpy.dtype is not a type");
    type = found.release();
  }
  return reinterpret_cast<PyTypeObject*>(type);
}

// The column `label` (the Series `series`) as pandas_ta is to read it. pandas_ta is written for
// numpy columns: on pandas' nullable dtypes (Int64, Float64, boolean) and on pyarrow's it fails
// inside pandas (`int(NA)`, a comparison's result without `.any()`, floats written into an
// Int64 copy) or, on some pandas, computes other values without a word (ewm over pyarrow
// integers). Such a column of numbers or booleans goes to it as its numpy equivalent
// (dtype.numpy_dtype), on which pandas_ta gives the values it gives on that numpy column. One
// holding a missing value is refused: an integer column has no numpy equivalent then, and one
// rule serves every such dtype. Anything else (numpy columns, texts, dates, the frame that a
// repeated name selects) goes on as it is.
Ref numpy_input(Borrowed series, Borrowed label) {
  Ref dtype = unless_raised(PyExc_AttributeError, Ref(), [&] { return attr(series, n_dtype); });
  if (!dtype || PyObject_TypeCheck(dtype.get(), numpy_dtype_type())) return Ref::borrow(series.p);
  Ref numpy_dtype = unless_raised(PyExc_AttributeError, Ref(), [&] { return attr(dtype, n_numpy_dtype); });
  if (!numpy_dtype || !PyObject_TypeCheck(numpy_dtype.get(), numpy_dtype_type())) return Ref::borrow(series.p);
  Ref kind = attr(numpy_dtype, n_kind);
  if (!PyUnicode_Check(kind.get()) || PyUnicode_GetLength(kind.get()) != 1) return Ref::borrow(series.p);
  const Py_UCS4 k = PyUnicode_READ_CHAR(kind.get(), 0);
  if (k != 'i' && k != 'u' && k != 'f' && k != 'b') return Ref::borrow(series.p);
  if (truth(attr(series, n_hasnans)))
    raise(PyExc_ValueError,
          "column %R of dtype %S holds missing values: the indicators take a column of this dtype only "
          "without them",
          label.p, dtype.get());
  return method(series, n_astype, {numpy_dtype});
}

// One input Series of the call: the column itself for the crossing style, which reads any
// dtype by its own rule and calls no pandas_ta; else numpy_input.
Ref input_series(IndicatorCall& c, Borrowed label) {
  Ref series = item(c.df, label);
  if (c.decl.style == Style::Cross) return series;
  return numpy_input(series, label);
}

}  // namespace

void gather_inputs(IndicatorCall& c) {
  for (size_t i = 0; i < c.decl.params.size(); ++i) {
    Role role = c.decl.params[i].role;
    if (role == Role::Column) {
      c.args.push_back(input_series(c, c.value(i)));
    } else if (role == Role::Columns) {
      // A snapshot: a list changed by a __getitem__ of the frame cannot move the loop.
      Ref names = check(PySequence_Tuple(c.value(i)));
      for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(names.get()); ++k)
        c.args.push_back(input_series(c, PyTuple_GET_ITEM(names.get(), k)));
    }
  }
}

void gather_passed(IndicatorCall& c) {
  for (size_t i = 0; i < c.decl.params.size(); ++i) {
    const IndicatorParam& p = c.decl.params[i];
    if (p.role == Role::Positional) {
      c.args.push_back(Ref::borrow(c.value(i)));
    } else if (p.role == Role::Keyword) {
      c.kwnames.push_back(&p.keyword);
      c.kwvalues.push_back(Ref::borrow(c.value(i)));
    }
  }
  for (const FixedKeyword& k : c.decl.fixed_keywords) {
    // Made without a module: a fixed value is a constant, never a module attribute.
    if (k.value.kind == Default::Kind::Global || !k.value.given())
      raise(PyExc_SystemError, "%s: fixed keyword '%s' has no constant value", c.decl.name, k.keyword.c_str());
    c.kwnames.push_back(&k.keyword);
    c.kwvalues.push_back(k.value.build(nullptr));
  }
}

Ref pandas_ta_function(IndicatorCall& c) { return attr(c.parsed.global(n_ta), c.decl.ta_function); }

Ref call_pandas_ta(IndicatorCall& c) {
  const size_t nargs = c.args.size();
  const size_t nkw = c.kwvalues.size();
  std::vector<PyObject*> slots(1 + nargs + nkw);
  for (size_t k = 0; k < nargs; ++k) slots[1 + k] = c.args[k].get();
  Ref kwnames;
  if (nkw) {
    kwnames = check(PyTuple_New(static_cast<Py_ssize_t>(nkw)));
    for (size_t k = 0; k < nkw; ++k) {
      PyObject* n = c.kwnames[k]->get();
      Py_INCREF(n);
      PyTuple_SET_ITEM(kwnames.get(), static_cast<Py_ssize_t>(k), n);
      slots[1 + nargs + k] = c.kwvalues[k].get();
    }
  }
  return with_warnings_ignored([&] {
    return check(PyObject_Vectorcall(c.fn.get(), slots.data() + 1, nargs | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                     kwnames.get()));
  });
}

Ref call_on_positions(IndicatorCall& c) { return on_positions(c, call_pandas_ta); }

Ref on_positions(IndicatorCall& c, Ref (*compute)(IndicatorCall&)) {
  Ref frame_index = attr(c.df, n_index);
  // Each relabelling copies the data: skipped where the labels would come out the same.
  if (!numbered_from_zero(c.parsed.global(n_pd), frame_index))
    for (Ref& series : c.args) series = method(series, n_reset_index, {}, {{n_drop, Py_True}});
  Ref out = compute(c);
  if (is_none(out)) return out;  // too few rows: nothing to line up
  // On the frame's rows already, the result joins the frame as it would once relabelled.
  if (same_rows(frame_index, attr(out, n_index))) return out;
  return method(out, n_set_axis, {frame_index});
}

namespace {

// The names of the columns that pd.concat([frame, result], axis=1) adds after the frame's own
// with nothing else changed, or an empty Ref when concat may do more. Then writing them into a
// copy of the frame makes the same frame without concat's second copy of it. That holds for
// the usual case: a Series or frame (exact types) of new, distinct text names on the frame's
// rows, joined to a frame of exact type, with an unnamed columns index of objects or of pandas'
// str dtype (made objects when the call ends, as concat's would be) and no attrs.
// Anything else is left to concat: other rows (concat aligns them), a name the frame holds
// (concat repeats it), names that are no text (concat numbers an unnamed Series), subclasses,
// attrs and flags (concat merges them).
Ref new_column_names(Borrowed pd, Borrowed frame, Borrowed result, bool& series) {
  Ref frame_type = attr(pd, n_DataFrame);
  if (!is_exactly(frame, frame_type)) return {};
  Ref names;
  series = is_exactly(result, attr(pd, n_Series));
  if (series)
    names = tuple({attr(result, n_name)});
  else if (is_exactly(result, frame_type))
    names = check(PySequence_Tuple(attr(result, n_columns).get()));
  else
    return {};
  if (!truth(attr(attr(result, n_flags), n_allows_duplicate_labels))) return {};

  Ref attrs = attr(frame, n_attrs);
  if (!PyDict_CheckExact(attrs.get()) || PyDict_GET_SIZE(attrs.get()) != 0) return {};
  Ref columns = attr(frame, n_columns);
  if (!is_exactly(columns, attr(pd, n_Index)) || !is_none(attr(columns, n_name)) ||
      !(equals(attr(columns, n_dtype), n_object_code.get()) || str_labels(frame)))
    return {};
  const Py_ssize_t count = PyTuple_GET_SIZE(names.get());
  for (Py_ssize_t k = 0; k < count; ++k) {
    PyObject* name = PyTuple_GET_ITEM(names.get(), k);  // held by `names`
    if (!PyUnicode_CheckExact(name) || contains(columns, name)) return {};
  }
  if (count > 1 && PySet_GET_SIZE(check(PySet_New(names.get())).get()) != count) return {};
  if (!same_rows(attr(frame, n_index), attr(result, n_index))) return {};
  return names;
}

}  // namespace

Ref append_result(IndicatorCall& c, Borrowed result) {
  Ref pd = c.parsed.global(n_pd);
  bool series = false;
  if (Ref names = new_column_names(pd, c.df, result, series)) {
    // In place the caller's frame is only read: the columns go into a copy of it, as concat's.
    Ref target = c.df.get() == c.df_argument() ? method(c.df, n_copy) : c.df;
    for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(names.get()); ++k) {
      PyObject* name = PyTuple_GET_ITEM(names.get(), k);
      set_item(target, name, series ? Ref::borrow(result.p) : item(result, name));
    }
    return target;
  }
  Ref concat = attr(pd, n_concat);
  return call(concat, {list({c.df, result})}, {{n_axis, integer(1)}});
}

namespace {

Ref run_style(IndicatorCall& c) {
  if (c.decl.hooks.body) return c.decl.hooks.body(c);
  c.df = working_frame(c);
  switch (c.decl.style) {
    case Style::Append:
      return run_append(c);
    case Style::OutColumn:
      return run_out_column(c);
    case Style::ResultName:
      return run_result_name(c);
    case Style::Cross:
      return run_cross(c);
  }
  raise_utf8(PyExc_SystemError, "unknown indicator style");
}

}  // namespace

Ref run_indicator(Args& args, const IndicatorDecl& decl) {
  IndicatorCall c(args, decl);
  Ref out = run_style(c);
  // The labels of the frame handed back as pandas 2 gives them (an object Index), also where the
  // caller's frame was made the pandas 3 way: put in place here alone, once per call.
  labels_as_objects(out);
  return out;
}

std::string indicator_doc(const IndicatorDecl& decl) {
  std::string doc = "\n";
  for (const std::string& line : help_lines(decl)) {
    if (!line.empty()) {
      doc += "    ";
      doc += line;
    }
    doc += "\n";
  }
  doc += "    ";
  return doc;
}

void exec_indicator_module(Module& m, const IndicatorDecl& decl, IndicatorFunction& built, Body body) {
  if (!built.ready) {
    built.doc = indicator_doc(decl);
    built.module_doc = std::string(decl.layout.title ? decl.layout.title : decl.name) + " 지표\n\n";
    FunctionDecl& fs = built.decl;
    fs.name = decl.name;
    fs.params.clear();
    fs.params.push_back({"df", "pd.DataFrame"});
    for (const IndicatorParam& p : decl.params) fs.params.push_back({p.name, p.annotation, p.check, p.value});
    fs.params.push_back({"inplace", "bool", Check::Any, Default::boolean(false)});
    fs.return_annotation = "pd.DataFrame";
    fs.doc = built.doc.c_str();
    fs.body = body;
    built.ready = true;
  }

  m.set_doc(built.module_doc.c_str());
  if (decl.layout.all) m.set_all({decl.name});
  for (const char* name : decl.layout.typing) m.from_import("typing", {name});
  m.import_as("pandas", "pd");
  // pandas_ta warns as it is imported (on pandas 3.1, of a Timestamp attribute it reads)
  if (decl.layout.pandas_ta) with_warnings_ignored([&] { return m.import_as("pandas_ta", "ta"); });

  m.def(built.decl);
}

}  // namespace tarnic::indicator
