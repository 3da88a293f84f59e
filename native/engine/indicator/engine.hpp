// The indicator engine: every indicator module is a table (IndicatorDecl) run by this engine.
//
// A table names the function, its style, its parameters between `df` (always first) and
// `inplace` (always last, "bool", default False), the pandas_ta function it calls and the lines
// of its help text. The engine builds the module body (docstring, __all__, `pd`, `ta`, the
// function with its defaults made once) and runs every call:
//
//   Append     working frame, input Series, ta.<name>(*series, **keywords),
//              pd.concat([working frame, result], axis=1)  (a new frame; df never written;
//              made by writing the result's columns into the working copy where concat
//              would give that same frame)
//   OutColumn  working frame, ta.<name>(...), written into the working frame under the
//              out-column parameter (None: a default name made from another parameter)
//   ResultName working frame, ta.<name>(...), written under the result's own `.name`
//              (None, as for fewer rows than the window: nothing written)
//   Cross      working frame, up and down crossing flags computed here (crossing.hpp), no
//              pandas_ta; both flag columns are computed before either is written
//
// `pd` and `ta` are looked up in the module namespace at every call, so patching them works.
// A module that departs from its style supplies only the departure as a hook (Hooks).
#pragma once
#include "indicator/quiet.hpp"
#include "tarnic/function.hpp"
#include "tarnic/module.hpp"

#include <initializer_list>
#include <string>
#include <vector>

namespace tarnic::indicator {

enum class Style : uint8_t { Append, OutColumn, ResultName, Cross };

// What the engine does with a parameter's value.
enum class Role : uint8_t {
  Columns,     // list of column names: one input Series per name, in list order
  Column,      // one column name: one input Series (crossing: the first is a, the second b)
  Positional,  // handed to pandas_ta positionally, after the input Series
  Keyword,     // handed to pandas_ta as a keyword (the parameter's name unless renamed)
  OutColumn,   // name of an output column (crossing style: the first is up, the second down)
  Value,       // crossing style: a constant the first series is compared with
};

struct IndicatorParam {
  const char* name;
  const char* annotation;
  Check check;
  Role role;
  Default value;
  Name keyword;  // the pandas_ta keyword (Role::Keyword)

  IndicatorParam(const char* name_, const char* annotation_, Check check_, Role role_, Default value_,
                 const char* keyword_ = nullptr)
      : name(name_), annotation(annotation_), check(check_), role(role_), value(std::move(value_)),
        keyword(keyword_ ? keyword_ : name_) {}
};

// Shorthands for the common parameters.
namespace param {
// `columns: list[str] = [...]`, column-list input.
inline IndicatorParam columns(std::initializer_list<const char*> defaults) {
  return {"columns", "list[str]", Check::List, Role::Columns, Default::columns(defaults)};
}
// `column: str = "CLOSE"`, single-column input.
inline IndicatorParam column(const char* name, Default d) {
  return {name, "str", Check::Str, Role::Column, std::move(d)};
}
// `name: int = v`, passed on as a keyword of the same name.
inline IndicatorParam integer(const char* name, long long v) {
  return {name, "int", Check::Int, Role::Keyword, Default::integer(v)};
}
// `name: float = v`: any real number, passed on as a float keyword.
inline IndicatorParam number(const char* name, double v) {
  return {name, "float", Check::ToFloat, Role::Keyword, Default::number(v)};
}
// `name: str = v`: the name of an output column (v may be required).
inline IndicatorParam out_column(const char* name, Default v) {
  return {name, "str", Check::Str, Role::OutColumn, std::move(v)};
}
// `name: bool = v`: not checked, passed on unchanged as a keyword.
inline IndicatorParam flag(const char* name, bool v) {
  return {name, "bool", Check::Any, Role::Keyword, Default::boolean(v)};
}
// `name: Optional[float] = None`: exactly a float or None, passed on unconverted as the keyword
// `keyword` (the parameter's own name unless given).
inline IndicatorParam optional_number(const char* name, const char* keyword = nullptr) {
  return {name, "Optional[float]", Check::FloatOrNone, Role::Keyword, Default::none(), keyword};
}
// `name: Literal[...] = "v"`: the annotation names the choices; the value is not checked and
// goes on unchanged as a keyword.
inline IndicatorParam choice(const char* name, const char* annotation, const char* v) {
  return {name, annotation, Check::Any, Role::Keyword, Default::text(v)};
}
}  // namespace param

// Texts shared by the help texts of the indicator docstring template.
namespace help {
extern const char* const kDf;           // ":param pd.DataFrame df: ..."
extern const char* const kColumns;      // ":param list[str] columns: ..."
// Stands for kColumns followed by " 디폴트 " and the table's default `columns` list as the help
// texts write it (["HIGH", "LOW", "CLOSE"]): the text is made from the list, so the two agree.
extern const char* const kColumnsWithDefault;
extern const char* const kColumnClose;  // ":param str column: ..." with the default "CLOSE"
extern const char* const kReturn;       // ":return pd.DataFrame: ..."
extern const char* const kExampleHeading;
extern const char* const kExampleImportData;
extern const char* const kExampleImportTa;
extern const char* const kExampleLoad;
extern const char* const kExampleImportTn;   // ">>> import tarnic as tn"
extern const char* const kExampleLoadYear;   // ">>> df = tn.daily_stock("005930", "20220101", "20221231")"

// Entries for `inplace` in the appending style other than the standard one: the two lines of
// texts that name the flag ("inplace=True 이면", or "inplace=True면" when `joined`), and a
// one-line entry that ends with "디폴트는 False.".
std::vector<const char*> inplace_named(bool joined = false);
std::vector<const char*> inplace_one_line();
// A small frame built by hand in the example: pandas imported first.
extern const char* const kExampleImportPd;
}  // namespace help

// The help text. Template layout: title, empty line, description paragraph and an empty line
// (when given), the `params` lines, the inplace entry, the return line and the `outputs` lines
// that name the result's columns, two empty lines, the example heading, an empty line and the
// example lines. `lines`, when given, is the whole text.
// Lines are written with a 4-space indent; a continuation line carries its extra 2 spaces.
struct Help {
  const char* title = nullptr;
  std::vector<const char*> description;
  std::vector<const char*> params;
  std::vector<const char*> inplace = {};  // empty: the style's standard entry
  const char* returns = help::kReturn;
  std::vector<const char*> example = {};  // empty: the standard three lines
  std::vector<const char*> lines = {};    // non-empty: used verbatim instead of the template
  std::vector<const char*> outputs = {};

  static Help verbatim(std::vector<const char*> text) {
    Help h;
    h.lines = std::move(text);
    return h;
  }
  // The later fields, set by name: Help{title, description, params}.with_example({...}).
  Help&& with_inplace(std::vector<const char*> v) && {
    inplace = std::move(v);
    return std::move(*this);
  }
  Help&& with_outputs(std::vector<const char*> v) && {
    outputs = std::move(v);
    return std::move(*this);
  }
  Help&& with_example(std::vector<const char*> v) && {
    example = std::move(v);
    return std::move(*this);
  }
};

struct IndicatorDecl;

// One call in progress: the parsed values, the working frame and the pandas_ta arguments.
struct IndicatorCall {
  Args& parsed;
  const IndicatorDecl& decl;
  Ref df;                         // the working frame
  Ref fn;                         // the pandas_ta function
  std::vector<Ref> args;          // positional arguments: the input Series, then Positional values
  std::vector<const Name*> kwnames;
  std::vector<Ref> kwvalues;

  IndicatorCall(Args& args, const IndicatorDecl& s) : parsed(args), decl(s) {}
  // Parsed value of the table's i-th parameter (df and inplace are not in the table).
  PyObject* value(size_t i) const { return parsed.at(i + 1); }
  PyObject* df_argument() const { return parsed.at(0); }
  PyObject* inplace() const;
};

// Departures from the style, each optional.
struct Hooks {
  // Adjusts args/kwvalues after they are gathered, before pandas_ta is called.
  void (*prepare)(IndicatorCall&) = nullptr;
  // Replaces the pandas_ta call (call_pandas_ta is the default); returns its result.
  Ref (*invoke)(IndicatorCall&) = nullptr;
  // Replaces the whole body after argument parsing; build it from the helpers below.
  Ref (*body)(IndicatorCall&) = nullptr;
};

// Out-column style: the output name used when the out-column parameter is None: `prefix`
// followed by str() of the parameter `from` ("SMA_" and `length` give "SMA_10").
struct OutName {
  const char* prefix = nullptr;
  const char* from = nullptr;
};

// Module body: docstring "<title> 지표" and two line breaks (`title`: the function's name unless
// given), __all__ (unless `all` is false), `from typing import ...` for `typing`, pandas as `pd`,
// pandas_ta as `ta` (unless `pandas_ta` is false), then the function.
struct Layout {
  bool all = true;
  std::vector<const char*> typing = {};
  bool pandas_ta = true;
  const char* title = nullptr;
};

// A keyword handed to pandas_ta on every call with a fixed value, not a parameter of the function
// (the comparison functions pass `asint=False`). Its value is made at each call.
struct FixedKeyword {
  Name keyword;
  Default value;
};

struct IndicatorDecl {
  const char* name;
  Style style;
  std::vector<IndicatorParam> params;  // between df and inplace
  Help help;
  Hooks hooks;
  OutName out_name;
  Layout layout;
  Name ta_function;  // pandas_ta's function (the indicator's name unless given)
  std::vector<FixedKeyword> fixed_keywords;  // passed after the Keyword parameters

  IndicatorDecl(const char* name_, Style style_, std::vector<IndicatorParam> params_, Help help_,
                Hooks hooks_ = {}, OutName out_name_ = {}, Layout layout_ = {},
                const char* ta_function_ = nullptr)
      : name(name_), style(style_), params(std::move(params_)), help(std::move(help_)), hooks(hooks_),
        out_name(out_name_), layout(std::move(layout_)), ta_function(ta_function_ ? ta_function_ : name_) {}

  // The table with `keyword=value` added to every pandas_ta call.
  IndicatorDecl passing(const char* keyword, Default value) && {
    fixed_keywords.push_back({Name(keyword), std::move(value)});
    return std::move(*this);
  }
};

// ---- building blocks of a call (for hooks and custom bodies) ----

// `df` itself when `inplace` is true, else df.copy().
Ref working_frame(IndicatorCall& c);
// Appends to c.args one Series of the working frame per Columns/Column name, in order. Outside
// the crossing style a column of pandas' nullable dtypes or of pyarrow's holding numbers or
// booleans goes as its numpy equivalent (the values pandas_ta gives on that numpy column), one
// of them holding a missing value is refused with a ValueError naming it and its dtype.
void gather_inputs(IndicatorCall& c);
// Appends the Positional values to c.args, the Keyword parameters and then the fixed keywords
// to c.kwnames/kwvalues.
void gather_passed(IndicatorCall& c);
// `ta.<function>` looked up now.
Ref pandas_ta_function(IndicatorCall& c);
// c.fn(*c.args, **kw), with warnings ignored (quiet.hpp)
Ref call_pandas_ta(IndicatorCall& c);
// An `invoke` hook for pandas_ta functions that read their input by the labels 0, 1, ...
// (`close[0]`, `close[i]`): they fail on a frame whose index lacks them (a slice, dates) and
// misread one whose labels are out of order. The inputs go over numbered from 0 and the result
// comes back on the working frame's index.
Ref call_on_positions(IndicatorCall& c);
// The same for any computation: `compute(c)` on the inputs numbered from 0, its result put back
// on the working frame's index.
Ref on_positions(IndicatorCall& c, Ref (*compute)(IndicatorCall&));
// pd.concat([c.df, result], axis=1): a new frame, never c.df or the caller's frame.
Ref append_result(IndicatorCall& c, Borrowed result);

// Runs one call of `decl` on the parsed values.
Ref run_indicator(Args& args, const IndicatorDecl& decl);

// What the module keeps for its function: made on the first load, reused on later loads.
struct IndicatorFunction {
  bool ready = false;
  std::string doc;
  std::string module_doc;
  FunctionDecl decl;
};

void exec_indicator_module(Module& m, const IndicatorDecl& decl, IndicatorFunction& built, Body body);

// The help text of a decl, as __doc__ holds it.
std::string indicator_doc(const IndicatorDecl& decl);

}  // namespace tarnic::indicator

// Declares the extension module `leaf` made of the indicator table `decl`.
#define TARNIC_INDICATOR_MODULE(leaf, decl)                                            \
  static ::tarnic::Ref tarnic_indicator_body_(::tarnic::Args& args) {                  \
    return ::tarnic::indicator::run_indicator(args, decl);                             \
  }                                                                                    \
  static void tarnic_indicator_exec_(::tarnic::Module& m) {                            \
    static ::tarnic::indicator::IndicatorFunction built;                               \
    ::tarnic::indicator::exec_indicator_module(m, decl, built, tarnic_indicator_body_); \
  }                                                                                    \
  TARNIC_MODULE(leaf, tarnic_indicator_exec_)
