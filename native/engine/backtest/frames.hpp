// What the frames of one stock are read into and built from: the table of its stock codes, the
// result book (rows in columns, after a result frame carried as it came) and the position
// frame's dtypes.
#pragma once
#include "backtest/book.hpp"
#include "tarnic/ref.hpp"

#include <cstdint>
#include <vector>

namespace tarnic::backtest {

// Distinct SYMBOL values; rows and parcels keep an index into this table.
class Symbols {
 public:
  uint32_t intern(PyObject* value);
  PyObject* object(uint32_t id) const { return objects_[id].get(); }
  bool all_str() const { return all_str_; }

 private:
  std::vector<Ref> objects_;
  uint32_t last_ = UINT32_MAX;
  bool all_str_ = true;
};

// Everything a settled result frame holds.
class ResultBook {
 public:
  Ledger rows;          // all rows; after `carried` when that is set
  Ref carried;          // a result frame without the exact schema, kept as it came
  Ref carried_dtypes;   // its dtypes, which the built frame is cast back to
  int64_t carried_rows = 0;
  Carry carried_last;   // totals of its last row
  int64_t carried_last_day = 0;  // its latest calendar day (days since 1970)
  bool carried_has_day = false;
  bool carried_missing_date = false;  // a row of it has no DATE

  int64_t size() const { return carried_rows + static_cast<int64_t>(rows.size()); }
  Carry carry() const { return rows.size() ? rows.carry() : carried_last; }
  // Latest calendar day of all rows; false when there is no row with a date.
  bool last_day(int64_t& day) const;
  void append(const Row& row) { rows.append(row); }
  void clear();
};

// What a position frame holds besides its parcels: its dtypes when they differ from the
// schema's (the built frame is cast back to them).
struct PositionDtypes {
  Ref dtypes;
};

}  // namespace tarnic::backtest
