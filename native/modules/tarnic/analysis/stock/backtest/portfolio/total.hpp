// The total frame of a portfolio (calc_df_result_total).
#pragma once
#include "portfolio.hpp"

namespace tarnic::portfolio {

// The code of the total rows, "TOTAL".
PyObject* total_code();
// The frame of total rows: the result schema with the code "TOTAL" as plain text.
Ref total_frame_of(bt::Pandas& pd, bt::Ledger total);

}  // namespace tarnic::portfolio
