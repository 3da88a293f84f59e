// The daily backtest engine of one stock, shared by the single-stock and the portfolio backtests.
//
// The engine's own words:
//   books       what the engine keeps of a stock between days instead of its frames: the Book
//               (parcels and running totals) and the ResultBook (the ledger, or a carried frame)
//   parcel      one lot bought on one day (a row of the position frame); sold first in, first out
//   ledger      the result rows of one stock as numpy-backed columns; result frames built from the
//               books are views of it
//   carried     a result frame kept as it came, because its columns or dtypes are not the schema's;
//               the engine's rows follow it, and the frame built at the end is cast back to it
//   handed out  a frame built from the books and given to user code (an order function, a
//               replaced module function); read back only where it may have been changed
//   shown       what user code was handed on a day (the frames and the dictionaries holding them),
//               as it stands when that code returns: a day goes on from what was shown
//
// accounting/  plain C++ on the books' arrays, no Python objects (calls out go through DayHooks):
//   schema.hpp      the result and position columns (one table each) and the slots derived from them
//   dates.hpp       calendar arithmetic and the texts of the log lines
//   book.hpp        the book of one stock (its parcels as a FIFO queue with running totals) and the
//                   settlement of a day
//   exact.hpp       integer arithmetic beyond int64, with the results Python's integers give
//   fill.hpp        filling a stock's rows to a calendar of dates (the portfolio's common calendar),
//                   on any store of result rows (the ledger)
//   total.hpp       the total rows of stocks on one calendar (the portfolio's total), likewise
// frames/      frames in and out:
//   ledger.hpp      what frames are read into: stock codes, the ledger (result rows in numpy arrays
//                   that result frames are views of), result book, position dtypes
//   positions.hpp   the parcel table that position frames are views of
//   read.hpp        reading result and position frames, every column checked against the row count
//   prices.hpp      reading a price frame: the rows a day replays, closes and limit codes
//   columns.hpp     columns of frames as C++ vectors (the portfolio's frames)
//   pandas.hpp      pandas' entry points, and the choice of the builder frames are assembled by
//   builder.hpp     the interface of the two builders: pandas' internals or the public constructor
//   from_books.hpp  building result and position frames from the books
//   handed_out.hpp  HandedOut: telling whether a handed-out frame was changed or is held elsewhere,
//                   and growing a frame that nothing else holds to the next day's rows
//   record.hpp      the change-check interface: what a handed-out frame stood on when built, read
//                   through pandas' internals (internals_record.cpp) and checked after each call
//   attributes.hpp  reading pandas objects' attributes without their hooks, for those checks
//   frame_pair.hpp  FramePair: the pair of frames handed to an order function, and the books
//                   behind them
// hooks.hpp     the calls out of a settled day: names, settings, refusals, the logger's fast path
// stepping.hpp  stepping one stock to a day with its prices, refusals and log lines
// params.hpp    the parameters the backtest functions have in common
//
// A portfolio keeps one Book and ResultBook per stock and settles each stock's days with
// Book::settle; nothing here is specific to one module.
#pragma once
#include "backtest/accounting/book.hpp"
#include "backtest/accounting/dates.hpp"
#include "backtest/accounting/fill.hpp"
#include "backtest/accounting/schema.hpp"
#include "backtest/accounting/total.hpp"
#include "backtest/frames/columns.hpp"
#include "backtest/frames/frame_pair.hpp"
#include "backtest/frames/from_books.hpp"
#include "backtest/frames/handed_out.hpp"
#include "backtest/frames/ledger.hpp"
#include "backtest/frames/pandas.hpp"
#include "backtest/frames/prices.hpp"
#include "backtest/frames/read.hpp"
#include "backtest/hooks.hpp"
#include "backtest/params.hpp"
#include "backtest/stepping.hpp"
