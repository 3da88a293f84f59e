/*
 * Builds the column_info list that format_columns reads from a column table, and gives each
 * dtype's name for the help tables. An EntryTypes lives for one column_info call and caches the
 * type objects it hands out. Each module global (np, datetime, time) and each numpy attribute is
 * fetched at most once per call, and only when the first column needing it appears. A later call
 * looks them all up again.
 */
#include "data/columns.hpp"

#include "tarnic/call.hpp"

namespace tarnic::data {

namespace {

const Name n_np("np"), n_int64("int64"), n_float64("float64"), n_datetime("datetime"), n_time("time");

// The type objects of one column_info list.
class EntryTypes {
  Args& args_;
  Ref text_, np_, int64_, float64_, datetime_, time_;

  // numpy_type fetches the np global itself before the attribute, so int64 and float64 share one
  // lookup of the module.
  const Ref& numpy_type(Ref& slot, const Name& name) {
    if (!np_) np_ = args_.global(n_np);
    if (!slot) slot = attr(np_, name);
    return slot;
  }
  const Ref& global(Ref& slot, const Name& name) {
    if (!slot) slot = args_.global(name);
    return slot;
  }

 public:
  explicit EntryTypes(Args& args) : args_(args) {}

  const Ref& of(Dtype dtype) {
    switch (dtype) {
      case Dtype::Text:
        if (!text_) text_ = str("string");
        return text_;
      case Dtype::Int64:
        return numpy_type(int64_, n_int64);
      case Dtype::Float64:
        return numpy_type(float64_, n_float64);
      case Dtype::DateTime:
        return global(datetime_, n_datetime);
      case Dtype::Time:
        break;
    }
    // Dtype::Time ends here, as does any value outside the enum, with the module's `time` global.
    return global(time_, n_time);
  }
};

}  // namespace

Ref column_info(Args& args, const Columns& columns) {
  EntryTypes types(args);
  Ref list = check(PyList_New(0));
  for (const Column& c : columns) {
    // Each entry is the tuple (code, name, type). A column with an empty code keeps "" as its
    // code.
    Ref entry = tuple({str(c.code), str(c.name), types.of(c.dtype)});
    check_int(PyList_Append(list.get(), entry.get()));
  }
  return list;
}

const char* dtype_text(Dtype dtype) {
  switch (dtype) {
    case Dtype::Text:
      return "str";
    case Dtype::Int64:
      return "int64";
    case Dtype::Float64:
      return "float64";
    case Dtype::DateTime:
      return "datetime64[ns]";
    case Dtype::Time:
      break;
  }
  return "datetime.time";
}

}  // namespace tarnic::data
