// The vocabulary of the column tables: what a data function's frame is made of, column by
// column, and the column_info list (service field code, column name, type) that tells
// format_columns of tarnic.data._core_ how to build it.
#pragma once
#include "tarnic/function.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnic::data {

// The type of a column as its column_info entry names it: the text "string" (pandas' string
// dtype), numpy's int64 or float64, or the classes datetime.datetime and datetime.time, which
// format_columns reads as its rules for DATE and DATETIME and for TIME.
enum class Dtype : uint8_t { Text, Int64, Float64, DateTime, Time };

struct Column {
  std::string code;   // the service field it comes from; empty: a column the service does not send
  std::string name;
  Dtype dtype;
  std::string label;  // its meaning, as the help texts' column tables give it
};

// A frame's columns in their order. Tables are made on first use and kept for the process.
using Columns = std::vector<Column>;

// A new column_info list of `columns`, in their order. The types are the calling module's own
// names (`np`, `datetime`, `time`) as they stand at the call, each looked up on first need.
Ref column_info(Args& args, const Columns& columns);

// The dtype of the built column, as the help texts write it ("str", "int64", "datetime64[ns]").
const char* dtype_text(Dtype dtype);

}  // namespace tarnic::data
