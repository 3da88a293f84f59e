// Building frames: pandas' entry points and the shared objects of the frames built during one
// call. A frame is assembled from its blocks by one of two builders (builder.hpp): through
// pandas' internal constructors (no copy, no re-validation of values made here) where those were
// found, once per process, to build the frames the engine expects; else, or when the environment
// sets TARNIC_FRAME_BUILDER=public, through the public constructor, on views of the same arrays
// wherever it takes them as they are.
#pragma once
#include "backtest/frames/builder.hpp"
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
  // Whether frames are assembled from their blocks. The first call of the process looks the
  // entry points up and has internals_hold (probe.cpp) try them; a pandas on which they fail
  // gets the public constructor, with a RuntimeWarning once per process.
  bool has_internals() { return builder().internals(); }
  // Whether text columns are python-backed string arrays: always, as string_array makes them.
  bool python_strings() const { return true; }
  // A frame from its blocks; `mgr_out` takes its block manager (with the internals), else
  // `columns_out` the arrays of its columns, one per column, in column order, none copied.
  Ref frame_from_blocks(const Ref& columns, Py_ssize_t nrows, std::vector<Block>& blocks, Ref* mgr_out,
                        std::vector<Ref>* columns_out = nullptr) {
    return builder().frame(columns, nrows, blocks, mgr_out, columns_out);
  }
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
  // The builder, chosen at first use by whichever of the siblings builds first.
  struct Chosen {
    std::shared_ptr<FrameBuilder> builder;
  };
  std::shared_ptr<Chosen> chosen_ = std::make_shared<Chosen>();
};

// The text dtype of SYMBOL in the frames the backtests hand out: pandas' "string" as pandas 2
// makes it by default, python-backed with pd.NA for a missing value; named in full, since the
// default of another pandas differs (pandas 3 takes pyarrow where installed). `pd` is pandas.
Ref string_dtype(const Ref& pd);

// Builds frames through `pd`'s internal constructors and tells whether they are what the engine
// and the change detection of handed-out frames take them for (the entry points are looked up).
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
