// The state of a portfolio run on the engine's books: one FramePair (books and frames) per stock
// on the shared cash, the common calendar and the total rows. A run steps its days here while
// the module's functions are its own; the frames of the state are built when somebody is to see
// them (an order function, the caller at the end). A state that other code changed or made is
// read back from its dictionaries where they are as this module makes them; any other is left
// to the day update on the dictionaries.
#pragma once
#include "fill.hpp"
#include "portfolio.hpp"
#include "stretch.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace tarnic::portfolio {

// The single-stock functions as the module found them at import, and the namespace they call
// through: the portfolio steps its stocks on the engine itself while they are still in place.
struct SingleStock {
  Ref update;   // backtest_update_stock_daily
  Ref one_day;  // _backtest_update_stock_daily of its module
  Ref globals;  // the namespace of its module
  Ref date2dt;  // the _date2dt it imported
};
SingleStock single_stock();
void remember_single_stock(const Ref& update);

// A day of the run's calendar as the day update takes it: its timestamp, which a run over an
// order frame makes only where code is to see it, and its nanoseconds where the calendar held
// plain datetime64[ns] values (bt::kNaT otherwise).
class DayStamp {
 public:
  explicit DayStamp(PyObject* stamp) : stamp_(stamp) {}
  // The day `at` of the calendar, whose timestamp `make` gives.
  DayStamp(int64_t ns, const std::function<Ref(Py_ssize_t)>& make, Py_ssize_t at) : ns_(ns), make_(&make), at_(at) {}
  Ref stamp() const { return stamp_ ? Ref::borrow(stamp_) : (*make_)(at_); }
  int64_t ns() const { return ns_; }

 private:
  PyObject* stamp_ = nullptr;  // borrowed from the caller
  int64_t ns_ = bt::kNaT;
  const std::function<Ref(Py_ssize_t)>* make_ = nullptr;
  Py_ssize_t at_ = 0;
};

struct StockState {
  Ref code;
  bt::FramePair w;
  bool listed_position = false;  // the position dictionary holds the code
  // What the stepping replays and what the filling values at, each for the whole run as the
  // function it was asked of (`daily_stock` of the single-stock module, of this module) gave it:
  // asked again once the name holds another function, as the days on the dictionaries ask it
  // every time.
  std::unique_ptr<bt::RunPrices> prices;
  Ref prices_source;
  PriceCloses closes;
  Ref closes_source;
  bool closes_loaded = false;
  size_t filled = 0;  // its rows are the calendar's first `filled` days (and maybe the day's)
  // The first and last rows as the result frame showed them: what the next day reads of a
  // frame standing on the ledger, where writes through the frame land.
  size_t shown_rows = 0;
  bt::Row shown_first{}, shown_last{};
  bool rows_noted = false;  // shown_first and shown_last were noted (the frame was not sealed)
  uint64_t touched_on = 0;  // the last day (PortState's count of days begun) it was stepped on
  Stretch stretch;          // its untouched days not written yet
  StockState(Ref c, bt::Pandas pd);
};

class PortState {
  friend class BooksDay;

 public:
  // `settings`: the single-stock settings of every step (loans allowed); the run's span of days
  // bounds its price requests.
  PortState(Args& args, PyObject* init_cash, PyObject* allow_loan, const bt::Settings& settings, int64_t first_day,
            int64_t last_day, size_t days);

  // An order-frame run: the untouched days of a stock are written in stretches (Stretch).
  void defer_untouched() { defer_untouched_ = true; }
  // The stock-days the run deferred so, as the run's record tells the tests.
  size_t deferred_days() const { return deferred_days_; }
  // The untouched days of every stock written to its rows, as everything that reads the rows
  // or builds frames of them needs.
  void write_stretches();

  // Whether the next day can be stepped here: the module's own functions in place, and every
  // stock on books of the result schema.
  bool fast(Args& args);
  // The dictionaries last handed out are let go by the caller, which makes them anew after the
  // day: the state lets go of them too, and the ledgers whose frames went with them keep their
  // arrays (only those still viewed by something else are copied).
  void let_go_shown();
  // One day on the books, as the day update does it.
  void day(Args& args, PyObject* symbols_and_orders, const DayStamp& date, bool trade_close);

  // The state's dictionaries, their frames built where the books moved on.
  void to_dicts(Ref& results, Ref& positions);
  // The frames handed out by to_dicts are shown again: they are checked again before the books
  // go on.
  void expose();
  // `results` and `positions` hold the state and go to user code now: what holds them and their
  // frames is counted, and the first and last rows of the result frames are noted, for the
  // checks of `unchanged`.
  void count_holders(const Ref& results, const Ref& positions);
  // Whether the dictionaries counted last still hold exactly what the state holds, so that the
  // books may go on from them. Also tells the frames whether anything beyond the dictionaries
  // still holds them: those are then neither grown nor rewritten in place.
  bool unchanged(const Ref& results, const Ref& positions);
  // The state read back from dictionaries; false, with the state unusable, where they are not as
  // this module leaves them (the day is then the dictionaries' to run).
  bool load(const Ref& results, const Ref& positions);
  // to_dicts, count_holders and park, in one pass over the stocks.
  void show(Ref& results, Ref& positions);
  // The dictionaries hold the run: the books let go of everything.
  void clear();
  // While the order function runs, the frames handed out are held weakly (FramePair::park).
  void park();

 private:
  StockState* find(PyObject* code);
  StockState& add(Args& args, const Ref& code);
  bt::RunPrices& prices_of(StockState& s);
  void fill(Args& args, StockState& s, bool from_start, PyObject* logger, PyObject* source = nullptr);
  // fill for the days added at the end of the calendar after the stock's last row, each row
  // simply carried from the one before (or the one day's row was stepped); false, with nothing
  // done, otherwise.
  // `source`: the fill's price source (`daily_stock`) where the caller looked it up since
  // anything was last called; null to have it looked up here.
  bool fill_days_after(Args& args, StockState& s, PyObject* source = nullptr);
  // Whether any of the calendar's days from `from` on needs a row in `rows` (bt::needs_row): the
  // test of fill and of fill_days_after.
  bool needs_filling(const bt::Ledger& rows, size_t from) const;
  // The stock's stretch of untouched days written to its rows, column by column.
  void write_stretch(StockState& s) { s.stretch.write(s.w, s.code.get(), settings_.costs, days_); }
  bool load_frames(const Ref& results, const Ref& positions);
  // The starting cash and the cash of the next day, as the day update takes them from the total.
  bool take_cash_from_total();
  void count_stock_holders(StockState& s);

  Ref pd_;
  Ref frame_type_;  // pandas.DataFrame
  Ref timestamp_type_;  // pandas.Timestamp
  Ref init_cash_arg_;  // the starting cash of the run (an int)
  Ref cur_cash_;       // the cash of the account after the last day
  int64_t init_cash_ = 0;  // the starting cash the next day counts from
  int64_t total_init_ = 0;  // the starting cash the total rows were summed with
  PyObject* allow_loan_;
  const bt::Settings& settings_;
  int64_t first_day_, last_day_;
  size_t days_;  // trading days of the calendar: the rows a stock and the total take room for
  std::vector<std::unique_ptr<StockState>> stocks_;
  Ref index_ = dict();  // code -> position in stocks_
  std::vector<int64_t> calendar_;  // midnights of the state's dates, ascending
  std::vector<int64_t> carried_prices_;  // fill_days_after's closes, its room kept between days
  bt::Ledger total_;
  bool on_books_ = true;  // the total and calendar are the books' (not read from odd frames)
  bool defer_untouched_ = false;
  size_t deferred_days_ = 0;
  uint64_t days_begun_ = 0;  // the days stepped here, counted to tell a day's stepped stocks
  bt::Pandas pandas_;
  // The total frame last handed out, on a copy of the total rows of its own (`total_shown_`):
  // what user code writes to it is let go when the total goes on, as a total made anew would be.
  // Held by nothing else, it takes the next days' rows in place.
  Ref total_frame_;
  bt::Ledger total_shown_;
  bt::HandedOut total_emitted_;
  bool total_growable_ = false;
  // The first rows of the total shown that are known to hold the total's own rows (nothing wrote
  // to them since they were copied): copied again only past those.
  size_t total_same_rows_ = 0;
  // The dictionaries last handed out and their reference counts then.
  Ref results_out_, positions_out_;
  Py_ssize_t results_refs_ = 0, positions_refs_ = 0;

  // The valid codes, asked once a run: of the module (order checks) and of the single-stock
  // update's namespace (its steps).
  bt::KnownCodes order_codes_, step_codes_;
  bt::Parked total_parked_;
  bool lost_ = false;  // a frame handed out was gone when taken back
  // Every stock's frames stand as handed out and are parked, nothing taken back since (show,
  // expose): handing them out again changes nothing.
  bool shown_parked_ = false;
  // `unchanged` found every stock's books current and none carried, and nothing ran since: `fast`
  // need not go over the stocks again.
  bool books_checked_ = false;
  bool unpark();

  void put_total(Ref& results);
  void show_total();
  // Whether the total frame handed out still holds what the next day reads of it: its dates, and
  // the cash of its first and last rows.
  bool total_unchanged(bool reachable);
};

}  // namespace tarnic::portfolio
