// Building frames: pandas' entry points and the shared objects of the frames built during one
// call. A frame is assembled from its blocks by one of two builders (builder.hpp): through
// pandas' internal constructors (no copy, no re-validation of values made here) where those were
// found, once per process, to build the frames the engine expects; else, or when the environment
// sets TARNIC_FRAME_BUILDER=public, through the public API, on views of the same arrays. Frames
// handed to user code are recorded for their change checks (record.hpp) where pandas' internals
// were found to read frames right, whichever builder made them.
#pragma once
#include "backtest/frames/builder.hpp"
#include "backtest/frames/record.hpp"
#include "tarnic/call.hpp"

#include <memory>
#include <vector>

namespace tarnic::backtest {

class Pandas {
 public:
  using Block = FrameBuilder::Block;

  explicit Pandas(Borrowed pd);
  // Another for the frames of another stock of the same run: the way frames are built is taken
  // over once chosen; the column labels are its own, as every frame's are no other stock's.
  Pandas sibling() const {
    Pandas other(pd_);
    other.chosen_ = chosen_;
    return other;
  }
  const Ref& pd() const { return pd_; }
  const Ref& result_columns();
  const Ref& position_columns();
  // Whether frames are assembled from their blocks. The first call of the process has the trial
  // (probe.cpp) try pandas' internals: records_hold their reading of frames, then, with the entry
  // points found, internals_hold their building; a pandas on which the building fails gets the
  // public API, with a RuntimeWarning once per process.
  bool has_internals() { return builder().internals(); }
  // The record of a handed-out frame (record.hpp); null where frames are not read so.
  std::unique_ptr<FrameRecord> record(const Ref& frame);
  // Whether text columns are python-backed string arrays: always, as string_array makes them.
  bool python_strings() const { return true; }
  // A frame from its blocks, none of their arrays copied.
  Ref frame_from_blocks(const Ref& columns, Py_ssize_t nrows, std::vector<Block>& blocks) {
    return builder().frame(columns, nrows, blocks);
  }
  // With the public API: a frame over every row of the blocks' arrays (null where frames are made
  // anew instead), and the frame of its first rows (builder.hpp).
  Ref base_frame(const Ref& columns, Py_ssize_t nrows, std::vector<Block>& blocks) {
    return builder().base(columns, nrows, blocks);
  }
  Ref first_rows(const Ref& base, Py_ssize_t rows) { return builder().first_rows(base, rows); }
  // The block of a DATE column from a (1, n) datetime64[ns] view.
  Block dates_block(const Ref& m8, int position) { return builder().dates_block(m8, position); }
  // One block object of a 2-D frame (with the internals only).
  Ref block(const Block& b) { return builder().block(b); }
  // The block of one column at `position` from its 1-D numpy array (datetime64[ns] for `datetime`).
  Block column_block(const Ref& values, int position, bool datetime) {
    return builder().column_block(values, position, datetime);
  }
  // An array of the text dtype of SYMBOL (string_dtype below).
  Ref string_array(const Ref& objects, bool all_str) { return builder().string_array(*this, objects, all_str); }
  // A DatetimeArray of the dtype of `like` over the datetime64[ns] array `m8`.
  Ref datetime_like(const Ref& like, const Ref& m8) { return builder().datetime_like(like, m8); }

 private:
  FrameBuilder& builder() {
    if (!chosen_->builder) choose_builder();
    return *chosen_->builder;
  }
  void choose_builder();

  Ref pd_, np_, result_columns_, position_columns_;
  // The builder, chosen at first use by whichever of the siblings builds first, and whether
  // frames are recorded through pandas' internals.
  struct Chosen {
    std::shared_ptr<FrameBuilder> builder;
    bool records = false;
  };
  std::shared_ptr<Chosen> chosen_ = std::make_shared<Chosen>();
};

// The text dtype of SYMBOL in the frames the backtests hand out: pandas' "string" as pandas 2
// makes it by default, python-backed with pd.NA for a missing value; named in full, since the
// default of another pandas differs (pandas 3 takes pyarrow where installed). `pd` is pandas.
Ref string_dtype(const Ref& pd);

// The trial (probe.cpp), with `pd` building through the public API and recording: whether the
// records of handed-out frames tell them right.
bool records_hold(Pandas& pd);
// With `pd` building through pandas' internal constructors: whether they build the frames the
// engine and the change detection of handed-out frames take them for.
bool internals_hold(Pandas& pd);

// The list of column positions, as a block placement takes it.
Ref positions_list(std::initializer_list<int> positions);
template <class Positions>
Ref positions_list(const Positions& positions) {
  Ref list = check(PyList_New(0));
  for (int i = 0; i < Positions::size(); ++i) check_int(PyList_Append(list.get(), integer(positions[i]).get()));
  return list;
}

}  // namespace tarnic::backtest
