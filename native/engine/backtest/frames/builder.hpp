// Assembling frames from the arrays the engine hands over, a block at a time (a 2-D array, or a
// 1-D extension array, and the column positions it fills). Two builders stand behind this one
// interface:
//   internals_builder.cpp  pandas' internal constructors: blocks, a block manager and the frame
//                          over it, without copies or re-validation, the way pandas' own readers
//                          build frames, and grown in place to the next day's rows. Every
//                          internal entry point the building uses is looked up there: a new
//                          pandas means touching that file (the trial in probe.cpp tells whether
//                          it still builds the frames expected).
//   public_builder.cpp     pandas' public API alone: a frame over the whole capacity of the
//                          books' arrays, made once for them by the public constructor on views
//                          of them, and its first rows (a slice, a view) for each frame handed
//                          out, with copy-on-write; without, the constructor on views of the
//                          rows for each.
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
  // A block: a 2-D array (or a 1-D extension array, or a 1-D column array for the public
  // constructor) and the column positions it fills.
  struct Block {
    Ref values;
    Ref placement;  // list of column positions
    bool one_d;     // `values` is one column's 1-D array
    Ref source;     // the numpy array `values` wraps, where it is an array of pandas' own over one
  };

  virtual ~FrameBuilder() noexcept(false) = default;  // as those of subclasses that hold references
  // Whether frames are assembled from their blocks and can be grown in place.
  virtual bool internals() const = 0;
  // The frame of `nrows` rows and the column index `columns` from `blocks`, none of their
  // arrays copied (plain text of the object dtype stays so).
  virtual Ref frame(const Ref& columns, Py_ssize_t nrows, std::vector<Block>& blocks) = 0;
  // A frame over every row of arrays that frames of the books are then cut from (first_rows), on
  // views of them all; null where frames are made anew instead (with the public API only).
  virtual Ref base(const Ref& columns, Py_ssize_t nrows, std::vector<Block>& blocks) = 0;
  // The frame of the first `rows` rows of `base`, on views of its arrays, as a new frame would be.
  virtual Ref first_rows(const Ref& base, Py_ssize_t rows) = 0;
  // The block of a DATE column from a (1, n) datetime64[ns] view.
  virtual Block dates_block(const Ref& m8, int position) = 0;
  // The block of one column at `position` from its 1-D numpy array (datetime64[ns] for `datetime`).
  virtual Block column_block(const Ref& values, int position, bool datetime) = 0;
  // An array of the "string" dtype: plain str codes (`all_str`) taken as they are, any others
  // copied.
  virtual Ref string_array(Pandas& pd, const Ref& objects, bool all_str) = 0;
  // One block object of a frame on a block manager (with the internals only).
  virtual Ref block(const Block& b) = 0;
  // A DatetimeArray of the dtype of `like` over the datetime64[ns] array `m8` (with the internals
  // only).
  virtual Ref datetime_like(const Ref& like, const Ref& m8) = 0;
};

// The builder through pandas' internal constructors; null when `pd` lacks their entry points.
std::shared_ptr<FrameBuilder> internals_builder(const Ref& pd, const Ref& np);
// The builder through the public API.
std::shared_ptr<FrameBuilder> public_builder(const Ref& pd);
// pandas.array(objects, dtype=string_dtype(pd)) (pandas.hpp), copying any codes that are not plain
// str.
Ref public_string_array(const Ref& pd, const Ref& objects, bool all_str);

}  // namespace tarnic::backtest
