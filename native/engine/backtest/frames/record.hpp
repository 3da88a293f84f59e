// The change-check interface of handed-out frames (handed_out.hpp): what a frame stood on when it
// was built, read through pandas' internals (internals_record.cpp, the only place besides the
// builders that knows them), and the checks of the frame against that. The checks run after every
// call of an order function: each read is a dictionary lookup or a descriptor call
// (attributes.hpp). Whether they tell pandas' frames right is tried once per process (probe.cpp);
// where they do not, no frame is recorded and every handed-out frame is read back.
//
// Any doubt reads as "not the same".
#pragma once
#include "tarnic/call.hpp"

#include <array>
#include <memory>
#include <vector>

namespace tarnic::backtest {

class FrameRecord {
 public:
  virtual ~FrameRecord() noexcept(false) = default;  // as those of subclasses that hold references

  // The frame still stands on the manager, blocks, axes and block values it was built with.
  virtual bool same_structure() const = 0;
  // Copy-on-write is on, and every block of the frame has a twin over the same values kept here:
  // a write through the frame gives it a block of its own instead of writing into the values, so
  // that a frame that still stands on its blocks shows them as they were built. Made by `seal`.
  virtual bool sealed() const = 0;
  // Gives every block of the frame its twin, where copy-on-write is on; false where it is off.
  // The values of a sealed block are then never written in place through pandas, by the frame or
  // by anything later made of it (a column kept after the frame went): every such write copies.
  virtual bool seal() = 0;
  // A sealed frame's block values, and the arrays under extension values, become read-only.
  // Copy-on-write does not see what is written past pandas' setters (a column's `.array`, values
  // made writeable again, a write while the mode is switched off for the moment): on a frame whose
  // history is not read again such a write fails instead of going unseen. The owners of the
  // memory they view must be read-only too, or numpy lets a view be made writeable again.
  virtual void freeze() = 0;
  // Whether `take_values` makes the values it is given read-only (a frozen frame while it is
  // sealed): values made read-only already spare it the calls.
  virtual bool freezes() const = 0;

  // The reference counts of the frame and of what it stands on (its manager, blocks, block
  // values and the arrays under them, axes), taken once whoever keeps the frame holds it; after a
  // growth (`take_values`) the frame's attributes and weak references are those counted before.
  // `held_alone`, asked right after the frame was found unchanged, tells that nothing else holds
  // any of them, nor a weak reference to the frame, and that it carries no attributes or flags of
  // user code (the frame's own cache of columns let go first): handing the frame out again, or
  // growing it, then cannot be told apart from handing out a new one.
  virtual void count_holders() = 0;
  virtual bool held_alone() = 0;
  // Asks the processor to bring into the cache what the checks read of the frame and its
  // holders: a caller going over many frames asks for the next ones while checking one. Reads
  // nothing it would not read anyway and changes nothing.
  virtual void prefetch() const {}
  // The same for the lists `prefetch` goes over, a stage before it.
  virtual void prefetch_lists() const {}

  // Growing in place (frames of the internals builder): the number of blocks, the values of
  // block `i`, whether the index can take another length as a new one would have it.
  virtual size_t blocks() const = 0;
  virtual Ref block_values(size_t i) const = 0;
  virtual bool index_growable() = 0;
  // Block `i` of the manager becomes `block` (of the same columns); false, with the manager as it
  // was, where the manager does not take it. Its values are not frozen here: `take_values`, which
  // follows, gives every block its values and freezes them.
  virtual bool replace_block(size_t i, const Ref& block) = 0;
  // The blocks take the `count` `values`, in their order, and the index the length `rows`.
  // `freezing`: what `freezes` told the caller who made the values for them, just before (the
  // values are made read-only then). `settled` are arrays among the values, or under them, that
  // freezing would leave as they are: read-only, or of the object dtype (nulls stand for none).
  // Held in place rather than in allocated lists: a portfolio grows every held stock's frame daily.
  using Settled = std::array<PyObject*, 4>;
  virtual void take_values(const Ref* values, size_t count, size_t rows, bool freezing, const Settled& settled) = 0;
  // The ndarrays of the frame's four blocks, in their order, as `take_values` last gave them or
  // the frame was built with: a block's values where they are an ndarray, else the ndarray its
  // extension array stands on, where that array is as one made anew over it would be (no
  // attributes of its own, the dtype it was made with). False where any block is not so.
  virtual bool block_arrays(PyObject* (&arrays)[4]) = 0;
  // Those arrays took the length `rows` in place: the index takes it too, and the frame counts
  // as grown (`take_values`), standing on the same objects as before.
  virtual void took_length(size_t rows) = 0;
};

// The record of `frame`, a frame on a block manager, through pandas' internals; null where it
// cannot be read so. The record holds no reference to the frame itself: whoever keeps the record
// keeps the frame alive while it asks the record anything.
std::unique_ptr<FrameRecord> record_through_internals(const Ref& frame);

// The major version of the pandas module `pd`, as it names itself (0 where it names none).
long major_version(const Ref& pd);

// Whether pandas' copy-on-write mode is on now: always from pandas 3 (whose option is left only to
// warn that setting it does nothing), else as the option says.
bool copy_on_write_on();

// The values of column `pos` of a DataFrame as pandas holds them, through its internals (a new
// reference; null with the error pending where that fails). Installed as the runtime's column
// reader (tarnic/array.hpp) once the internals are found to read frames right.
PyObject* internals_column_values(PyObject* frame, Py_ssize_t pos);

}  // namespace tarnic::backtest
