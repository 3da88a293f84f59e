// The daily backtest engine of one stock, shared by the single-stock and the portfolio backtests.
//
//   schema.hpp   the result and position columns (one table each) and the slots derived from them
//   dates.hpp    calendar arithmetic and the texts of the log lines
//   book.hpp     the book of one stock (its parcels as a FIFO queue with running totals) and the
//                settlement of a day, without Python objects
//   frames.hpp   what frames are read into: stock codes, the ledger (result rows in numpy arrays
//                that result frames are views of), result book, position dtypes
//   read.hpp     reading result and position frames, every column checked against the row count
//   pandas.hpp   pandas' entry points and the assembly of frames from blocks
//   build.hpp    building result and position frames from the books
//   emitted.hpp  telling whether a handed-out frame was changed or is held elsewhere, and growing
//                a frame that nothing else holds to the next day's rows
//   stepping.hpp stepping one stock to a day with its prices, refusals and log lines (the working
//                pair of frames and books of a stock, the prices of a run)
//   params.hpp   the parameters the backtest functions have in common
//   fill.hpp     filling a stock's rows to a calendar of dates (the portfolio's common calendar)
//   total.hpp    the total rows of stocks on one calendar (the portfolio's total)
//
// A portfolio keeps one Book and ResultBook per stock and settles each stock's days with
// Book::settle; nothing here is specific to one module.
#pragma once
#include "backtest/accounting/book.hpp"
#include "backtest/frames/from_books.hpp"
#include "backtest/accounting/dates.hpp"
#include "backtest/frames/handed_out.hpp"
#include "backtest/accounting/fill.hpp"
#include "backtest/frames/ledger.hpp"
#include "backtest/frames/pandas.hpp"
#include "backtest/params.hpp"
#include "backtest/frames/read.hpp"
#include "backtest/accounting/schema.hpp"
#include "backtest/stepping.hpp"
#include "backtest/accounting/total.hpp"
