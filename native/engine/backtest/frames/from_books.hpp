// Building frames from books: the result frame of a result book, the position frame of a book's
// parcels, and the rows settled after a carried result frame appended to it.
#pragma once
#include "backtest/frames/handed_out.hpp"
#include "backtest/frames/ledger.hpp"
#include "backtest/frames/pandas.hpp"

#include <vector>

namespace tarnic::backtest {

// With `emitted`, the frame is recorded there for a later change check.
Ref make_result_frame(Pandas& pd, const Symbols& symbols, const ResultBook& book, HandedOut* emitted);
Ref make_position_frame(Pandas& pd, const Symbols& symbols, const Parcels& parcels,
                        const PositionDtypes& dtypes, HandedOut* emitted);
// A frame of `rows` with SYMBOL as plain objects (a portfolio's total), on views of the ledger.
Ref make_object_code_frame(Pandas& pd, const Ledger& rows, HandedOut* emitted);
// Whether the position frame of `parcels` can stand on a parcel table: of the schema's dtypes,
// its codes plain str, in a python-backed string array.
bool position_on_table(Pandas& pd, const Symbols& symbols, const Parcels& parcels, const PositionDtypes& dtypes);
// The position frame on views of `table` (the caller wrote the parcels into it).
Ref make_position_frame(Pandas& pd, const ParcelTable& table, HandedOut* emitted);
// Appends the rows settled after a carried result frame to it, one row at a time (a one-row
// frame of objects concatenated after it, cast back to its dtypes, SYMBOL as text), so that a
// row that does not fit the frame fails on the day it is settled. Nothing for other books.
void fold_carried(Pandas& pd, const Symbols& symbols, ResultBook& book);

}  // namespace tarnic::backtest
