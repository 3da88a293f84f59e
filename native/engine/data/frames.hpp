// The parts of the data functions' frames that pandas' defaults would make differently from one
// pandas to the next, each made one way on every pandas: the frames of pandas 2 (text columns
// of pandas' string dtype held in Python objects, or of the object dtype; dates and times in
// datetime64[ns]; column labels in an object Index). pandas 3 infers its `str` dtype for texts
// (pandas 2.3 too, with its future.infer_string option), stores the string dtype in pyarrow
// wherever pyarrow is installed and parses dates to the unit their texts need.
#pragma once
#include "tarnic/function.hpp"

#include <functional>

namespace tarnic::data {

// The service's rows (a list of dicts) as the frame pandas 2 makes of them: a column of texts
// holds the very values in the object dtype (None where the service sent null), every other
// column the dtype pandas infers.
Ref rows_frame(Args& args, Borrowed rows);

// pandas.StringDtype("python"): what the column_info type "string" gives, missing values pd.NA.
Ref text_dtype(Args& args);

// `values` (one value for every row, or an array of the rows' values) as a Series of the object
// dtype on `index`: each value the very object given.
Ref object_column(Args& args, Borrowed values, Borrowed index);

// `dates` (a Series) in datetime64[ns]: exactly the same instants, else ValueError naming
// `column` for a date outside what datetime64[ns] holds. Dates in a time zone (pandas' or
// pyarrow's) are no days of the service's calendar, and have no plain datetime64[ns] that is the
// same on every reading: ValueError naming `column`. Values of another dtype come back as they are.
Ref in_nanoseconds(Borrowed dates, Borrowed column);
// The dates that `parse()` gives (pd.to_datetime of texts) in datetime64[ns], as in_nanoseconds
// gives them; the OutOfBoundsDatetime of pandas 2, whose parsing yields nanoseconds only, becomes
// the same ValueError.
Ref parsed_in_nanoseconds(Borrowed column, const std::function<Ref()>& parse);

}  // namespace tarnic::data
