// Change detection of handed-out frames. A frame built from the books is handed to user code (an
// order function) and read back only when it was changed: it counts as unchanged while it stands
// on the block manager, blocks, axes and block values it was built with and the arrays under them
// still hold the book's values (for a result frame on views of the ledger, while its dates do: the
// rest of what was written through it is in the ledger already). Any doubt counts as a change. A
// frame that nothing but the book holds is handed out again, or grown to the next day's rows,
// instead of a new one being built.
//
// The checks read the frame's own attributes from its instance dictionary and the manager's and
// blocks' through their types' descriptors (attributes.hpp): they run after every call of an
// order function. A frame of the public constructor on views of a ledger or a table counts as
// unchanged while its columns and index are the objects it was built with and each column's
// values are the array it was given (where it starts, its length, step and dtype); it is never
// handed out again.
#pragma once
#include "backtest/frames/attributes.hpp"
#include "backtest/frames/ledger.hpp"
#include "backtest/frames/pandas.hpp"
#include "backtest/frames/positions.hpp"

#include "tarnic/array.hpp"

#include <memory>
#include <vector>

namespace tarnic::backtest {

class Emitted {
 public:
  // The arrays a built frame stands on: dates as int64, SYMBOL objects, the int64 columns (one
  // after the other), and AVG_PRICE (result) or NOT_DELETE (position).
  struct Arrays {
    Ref dates_i8, objects, ints, floats, bools;
  };

  Ref frame;
  bool valid = false;
  bool object_symbols = false;  // its SYMBOL is plain (object) text

  Emitted();
  ~Emitted();
  Emitted(Emitted&&) noexcept;
  Emitted& operator=(Emitted&&) noexcept;

  // Records a built frame; with its block manager (`mgr` non-null) also what the later
  // comparison reads.
  void remember(const Ref& built, const Ref& mgr, Arrays arrays);
  bool unchanged_result(const ResultBook& book, const Symbols& symbols) const;
  // A result frame built on views of a ledger of `rows` rows (from_books.hpp) is recorded with what it
  // stands on. It counts as unchanged while it still stands on those views and its dates are those
  // the ledger kept: whatever else was written through it is in the ledger already.
  // With `symbol_rows`, its SYMBOL block holds the ledger's objects as a (1, n) object array (a
  // total frame) rather than a string array.
  void remember_ledger(const Ref& built, const Ref& mgr, size_t rows, bool symbol_rows = false);
  bool on_ledger() const { return on_ledger_; }
  // The same for a frame of the public constructor, whose columns are `arrays` in column order;
  // `table` says it stands on a parcel table rather than a ledger.
  void remember_public(const Ref& built, const std::vector<Ref>& arrays, size_t rows, bool table);
  // `dates`: what the dates must be, where the caller knows (as many as the rows); else those the
  // ledger kept.
  bool unchanged_ledger(const Ledger& rows, const int64_t* dates = nullptr) const;
  bool unchanged_position(const Parcels& parcels, const Symbols& symbols) const;
  // A position frame built on views of a parcel table (from_books.hpp) is recorded with what it stands
  // on. It counts as unchanged while it still stands on those views and the table still holds
  // the parcels.
  void remember_table(const Ref& built, const Ref& mgr, size_t rows);
  bool on_table() const { return on_table_; }
  bool unchanged_table(const ParcelTable& table, const Parcels& parcels, const Symbols& symbols) const;
  // A frame on a table held alone shows the table rewritten with as many parcels as it has rows;
  // false where its arrays no longer view the table or the number of parcels changed.
  bool resize_to_table(const ParcelTable& table);
  // The reference counts of the recorded frame and of what it stands on (its manager, blocks,
  // block values, axes and index, and its arrays), taken once whoever keeps the frame holds it.
  // `held_alone`, asked right after the frame was found unchanged, tells that nothing else holds
  // any of them, nor a weak reference to the frame, and that it carries no attributes or flags of
  // user code (the frame's own cache of columns let go first): handing the frame out again, or
  // growing it, then cannot be told apart from handing out a new one.
  void count_holders();
  bool held_alone();
  // A frame on a ledger held alone is brought to the ledger's rows: its blocks take new views of
  // the rows and its index the new length, instead of a new frame being built. With
  // `object_symbols` other than the frame's, its SYMBOL block is made anew of that kind (plain
  // objects or pandas' string array), as a frame built now would have it.
  // False, with the frame as it was, where its index no longer keeps its cache as a new one does.
  bool grow(Pandas& pd, const Ledger& rows, bool object_symbols);
  // A frame on a parcel table held alone takes the table's parcels, as many as there are now;
  // false where it no longer stands on the blocks it was built with.
  bool grow(Pandas& pd, const ParcelTable& table);
  void clear();

 private:
  struct Contents;  // typed views of the arrays of a frame built off the books' memory
  // Where a column's values lie: the type of what the frame holds for it, and of the numpy array
  // under that, where it starts, its length, step and dtype.
  struct Span {
    Ref type;
    uintptr_t data = 0;
    Py_ssize_t length = -1, stride = 0;
    Ref typestr;
    bool same(const Span& o) const;
  };
  static bool span_of(PyObject* values, Span& out);
  bool same_public_structure() const;
  // The frame still stands on the manager, blocks, axes and block values it was built with.
  bool same_structure() const;
  // The frame's attributes of user reach (attrs, flags) are as a new frame has them.
  bool plain_attributes() const;
  void record_structure(const Ref& built, const Ref& mgr);
  void record_inner();
  // The common part of remember_ledger and remember_table: false where the frame does not stand
  // on the four blocks a frame of the books has (it is then checked by its structure alone).
  bool remember_views(const Ref& built, const Ref& mgr, size_t rows);
  void set_index_length(size_t rows);
  // The index's cache of what it worked out from its range, a plain dict; null where it is not.
  const Ref& index_cache();
  // The blocks take `values`, in their order, and the index `rows`.
  void take_values(Ref (&values)[4], size_t rows);

  // What the frame stands on, as built.
  PyObject* frame_type_ = nullptr;  // kept alive by `frame`
  Ref dict_;                        // the frame's instance dictionary
  Ref mgr_, blocks_, axes_, columns_, index_, block_values_;
  Ref index_cache_;  // the index's cache of what it worked out from its range
  Reader mgr_blocks_, mgr_axes_;
  std::vector<Reader> block_values_readers_;
  Arrays arrays_;
  std::unique_ptr<Contents> contents_;
  bool checkable_ = false;
  bool on_ledger_ = false;
  bool on_table_ = false;
  bool symbol_rows_ = false;
  bool public_ = false;  // a frame of the public constructor
  std::vector<Span> spans_;
  size_t rows_ = 0;
  // The ndarrays under the four blocks of a frame on a ledger or a table (those under DATE's and
  // SYMBOL's extension arrays, then the int64 block's and AVG_PRICE's or NOT_DELETE's own); empty
  // when they are not plain ndarrays.
  Ref inner_[4];

  // What holds it, once counted.
  std::vector<PyObject*> holders_;  // borrowed: each is kept alive by this record
  std::vector<Py_ssize_t> holder_refs_;
  Ref attrs_, flags_, flags_dict_;
  Ref weak_refs_;  // the frame's weak references (a list) when counted
  Py_ssize_t dict_size_ = 0;
  bool counted_ = false;
  bool grown_ = false;         // grown since counted
  bool same_objects_ = false;  // it stands on the objects counted
};

}  // namespace tarnic::backtest
