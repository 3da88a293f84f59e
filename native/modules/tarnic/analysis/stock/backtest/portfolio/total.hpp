// The total frame of a portfolio (calc_df_result_total).
#pragma once
#include "portfolio.hpp"

namespace tarnic::portfolio {

// The code of the total rows, "TOTAL".
PyObject* total_code();
// The frame of total rows: the result schema with the code "TOTAL" as plain text.
Ref total_frame_of(bt::Pandas& pd, bt::Ledger total);
// The SYMBOL column of `n` total rows made by pandas, numbered 0..n-1: "TOTAL" as plain text (a
// Series of objects), as in a frame made from the schema on pandas 2; a text set as a scalar, or
// as an array of texts, would be pandas 3's str dtype.
Ref total_codes(Args& args, Py_ssize_t n);

}  // namespace tarnic::portfolio
