// Reading frames into books. A result frame with exactly the result schema (names, order and
// dtypes, every row dated) is read into columns; any other result frame is carried as it came,
// and the rows settled after it are appended to it (from_books.hpp). Every column read is checked to
// hold as many values as the frame has rows.
#pragma once
#include "backtest/frames/ledger.hpp"
#include "backtest/frames/pandas.hpp"

#include <vector>

namespace tarnic::backtest {

// Reads a result frame (any frame with the columns the engine reads).
void read_result_frame(Pandas& pd, Borrowed df, ResultBook& out);
// Reads a position frame; its columns must be those of the schema, in order.
void read_position_frame(Pandas& pd, Symbols& symbols, Borrowed df, Parcels& parcels,
                         PositionDtypes& dtypes);
// Makes `frame`, a result frame of `rows` rows, the carried part of `out`, with the totals of its
// last row and its latest day.
void carry_frame(Ref frame, Py_ssize_t rows, ResultBook& out);

}  // namespace tarnic::backtest
