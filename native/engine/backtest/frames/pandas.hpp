// Building frames: pandas' entry points and the shared objects of the frames built during one
// call. A frame is assembled from its blocks through pandas' internal constructors (no copy, no
// re-validation of values made here) where those were found, once per process, to build the
// frames the engine expects; else, or when the environment sets TARNIC_FRAME_BUILDER=public,
// through the public constructor, on views of the same arrays wherever it takes them as they are.
#pragma once
#include "tarnic/call.hpp"

#include <utility>
#include <vector>

namespace tarnic::backtest {

class Pandas {
 public:
  // A block: a 2-D array (or a 1-D extension array, or, for the public constructor, 1-D column
  // arrays) and the column positions it fills.
  struct Block {
    Ref values;
    Ref placement;  // list of column positions
    bool one_d;     // `values` is one column's 1-D array
  };

  explicit Pandas(H pd);
  const Ref& pd() const { return pd_; }
  const Ref& result_columns();
  const Ref& position_columns();
  // Whether frames are assembled from their blocks. The first call of the process looks the
  // entry points up and has internals_hold (probe.cpp) try them; a pandas on which they fail
  // gets the public constructor, with a RuntimeWarning once per process.
  bool has_internals();
  bool python_strings();  // the "string" dtype is the python-backed one
  // Without the internals, a frame of the public constructor: one 1-D array per column, in
  // column order, none copied; `columns_out` takes those arrays.
  Ref frame_from_blocks(const Ref& columns, Py_ssize_t nrows, std::vector<Block>& blocks, Ref* mgr_out,
                        std::vector<Ref>* columns_out = nullptr);
  // The block of a DATE column from a (1, n) datetime64[ns] view.
  Block dates_block(const Ref& m8, int position);
  // One block object of a 2-D frame (with the internals only).
  Ref block(const Block& b);
  // The block of one column at `position` from its 1-D numpy array (datetime64[ns] for `datetime`).
  Block column_block(const Ref& values, int position, bool datetime);
  Ref string_array(const Ref& objects, bool all_str);  // an array of the "string" dtype
  Ref datetime_array(const Ref& m8);                    // a DatetimeArray over a datetime64[ns] array
  // A DatetimeArray of the dtype of `like` over the datetime64[ns] array `m8`.
  Ref datetime_like(const Ref& like, const Ref& m8);
  Ref range_index(Py_ssize_t n);

 private:
  bool look_up_internals();
  Ref pd_, np_, result_columns_, position_columns_;
  const Ref& placement(const Ref& positions);

  Ref numpy_block_, datetime_block_, extension_block_, ndarray_type_, datetime_array_type_, string_array_type_;
  Ref make_block_, block_manager_, block_placement_, from_mgr_, datetime_array_new_, string_array_new_,
      string_dtype_, m8_dtype_, range_index_new_, backed_from_;
  std::vector<std::pair<std::vector<long>, Ref>> placements_;
  int internals_ = -1;  // -1 not looked up yet, 0 absent, 1 present
  int python_strings_ = -1;
};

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
