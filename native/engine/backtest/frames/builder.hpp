// Assembling frames from the arrays the engine hands over, a block at a time (a 2-D array, or a
// 1-D extension array, and the column positions it fills). Two builders stand behind this one
// interface:
//   internals_builder.cpp  pandas' internal constructors: blocks, a block manager and the frame
//                          over it, without copies or re-validation, the way pandas' own readers
//                          build frames. Every internal entry point the building uses is
//                          looked up there: a new pandas means touching that file (the trial
//                          in probe.cpp tells whether it still builds the frames expected).
//   public_builder.cpp     the public DataFrame constructor, on views of the same arrays wherever
//                          it takes them as they are.
// Which one builds is decided once per process at first use (pandas.hpp): the public one when
// the environment sets TARNIC_FRAME_BUILDER=public or the internals fail their trial.
#pragma once
#include "tarnic/call.hpp"

#include <memory>
#include <vector>

namespace tarnic::backtest {

class Pandas;

class FrameBuilder {
 public:
  // A block: a 2-D array (or a 1-D extension array, or, for the public constructor, 1-D column
  // arrays) and the column positions it fills.
  struct Block {
    Ref values;
    Ref placement;  // list of column positions
    bool one_d;     // `values` is one column's 1-D array
  };

  virtual ~FrameBuilder() = default;
  // Whether frames stand on a block manager of their own blocks (which the change checks of
  // handed-out frames read and a frame held alone is grown through).
  virtual bool internals() const = 0;
  // The frame of `nrows` rows and the column index `columns` from `blocks`. `mgr_out` takes its
  // block manager where it has one; without, `columns_out` takes the arrays of its columns, one
  // 1-D array per column, in column order, none copied.
  virtual Ref frame(const Ref& columns, Py_ssize_t nrows, std::vector<Block>& blocks, Ref* mgr_out,
                    std::vector<Ref>* columns_out) = 0;
  // The block of a DATE column from a (1, n) datetime64[ns] view.
  virtual Block dates_block(const Ref& m8, int position) = 0;
  // The block of one column at `position` from its 1-D numpy array (datetime64[ns] for `datetime`).
  virtual Block column_block(const Ref& values, int position, bool datetime) = 0;
  // An array of the "string" dtype: plain str codes (`all_str`) taken as they are, any others
  // copied.
  virtual Ref string_array(Pandas& pd, const Ref& objects, bool all_str) = 0;
  // One block object of a frame on a block manager (with the internals only).
  virtual Ref block(const Block& b) = 0;
  // A DatetimeArray of the dtype of `like` over the datetime64[ns] array `m8`.
  virtual Ref datetime_like(const Ref& like, const Ref& m8) = 0;
};

// The builder through pandas' internal constructors; null when `pd` lacks their entry points.
std::shared_ptr<FrameBuilder> internals_builder(const Ref& pd, const Ref& np);
// The builder through the public constructor.
std::shared_ptr<FrameBuilder> public_builder(const Ref& pd);
// pandas.array(objects, dtype=string_dtype(pd)) (pandas.hpp), copying any codes that are not plain
// str.
Ref public_string_array(const Ref& pd, const Ref& objects, bool all_str);

}  // namespace tarnic::backtest
