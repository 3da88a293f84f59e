// A portfolio run's state read back from the dictionaries of a day, where they are as the books
// hand them out.
#include "state.hpp"

namespace tarnic::portfolio {

bool PortState::load(const Ref& results, const Ref& positions) {
  clear();
  // A frame the books cannot read: the dictionaries' day says what is wrong with it.
  if (!unless_raised(PyExc_Exception, false, [&] { return load_frames(results, positions); })) return false;
  on_books_ = true;
  return true;
}

namespace {

const Name n_index("index"), n_start("start"), n_step("step"), n_name("name"), n_attrs_name("attrs"),
    n_flags_name("flags"), n_allows_duplicate_labels("allows_duplicate_labels"), n_RangeIndex("RangeIndex");

// A frame as the module hands them out: of the class itself, indexed 0..n-1, without names on its
// axes, attrs or flags of its own.
bool plain_frame(Borrowed pd, PyObject* frame_type, PyObject* frame) {
  if (reinterpret_cast<PyObject*>(Py_TYPE(frame)) != frame_type) return false;
  Ref index = attr(frame, n_index);
  if (reinterpret_cast<PyObject*>(Py_TYPE(index.get())) != attr(pd, n_RangeIndex).get()) return false;
  if (!equals(attr(index, n_start), integer(0)) || !equals(attr(index, n_step), integer(1))) return false;
  if (!is_none(attr(index, n_name)) || !is_none(attr(attr(frame, n_columns), n_name))) return false;
  Ref attrs = attr(frame, n_attrs_name);
  if (!PyDict_CheckExact(attrs.get()) || PyDict_GET_SIZE(attrs.get())) return false;
  return attr(attr(frame, n_flags_name), n_allows_duplicate_labels).get() == Py_True;
}

}  // namespace

bool PortState::load_frames(const Ref& results, const Ref& positions) {
  // The dictionaries as the day update returns them: the stocks and then the total in one, the
  // same stocks in the same order in the other, every key a code (str).
  if (!PyDict_CheckExact(results.get()) || !PyDict_CheckExact(positions.get())) return false;
  const Py_ssize_t entries = PyDict_GET_SIZE(results.get());
  if (entries < 1 || PyDict_GET_SIZE(positions.get()) != entries - 1) return false;
  Ref result_items = check(PyDict_Items(results.get()));
  Ref position_items = check(PyDict_Items(positions.get()));
  if (PyList_GET_SIZE(result_items.get()) != entries || PyList_GET_SIZE(position_items.get()) != entries - 1)
    return false;
  PyObject* frame_type = frame_type_.get();
  for (Py_ssize_t i = 0; i < entries; ++i) {
    PyObject* pair = PyList_GET_ITEM(result_items.get(), i);
    PyObject* key = PyTuple_GET_ITEM(pair, 0);
    PyObject* value = PyTuple_GET_ITEM(pair, 1);
    if (!PyUnicode_CheckExact(key) || !plain_frame(pd_, frame_type, value)) return false;
    if ((i == entries - 1) != is_total_key(key)) return false;
    if (i == entries - 1) continue;
    PyObject* position_pair = PyList_GET_ITEM(position_items.get(), i);
    PyObject* position_key = PyTuple_GET_ITEM(position_pair, 0);
    if (!PyUnicode_CheckExact(position_key) || PyUnicode_Compare(position_key, key) != 0) return false;
    check_no_error();
    PyObject* position = PyTuple_GET_ITEM(position_pair, 1);
    if (reinterpret_cast<PyObject*>(Py_TYPE(position)) != frame_type) return false;
  }

  // The total: its dates are the calendar, its first and last rows the cash.
  PyObject* total = PyTuple_GET_ITEM(PyList_GET_ITEM(result_items.get(), entries - 1), 1);
  bt::ResultBook book;
  bt::read_result_frame(pandas_, Ref::borrow(total), book);
  if (book.carried || book.rows.size() == 0 || !bt::dates_ascend(book.rows)) return false;
  calendar_.assign(book.rows.dates(), book.rows.dates() + book.rows.size());
  total_ = std::move(book.rows);
  if (!take_cash_from_total()) return false;
  total_init_ = init_cash_;

  for (Py_ssize_t i = 0; i < entries - 1; ++i) {
    PyObject* pair = PyList_GET_ITEM(result_items.get(), i);
    Ref key = Ref::borrow(PyTuple_GET_ITEM(pair, 0));
    auto s = std::make_unique<StockState>(key, pandas_.sibling());
    s->w.expect_rows(days_);
    s->w.set_frames(Ref::borrow(PyTuple_GET_ITEM(pair, 1)),
                    Ref::borrow(PyTuple_GET_ITEM(PyList_GET_ITEM(position_items.get(), i), 1)));
    s->listed_position = true;
    s->w.ensure_books();
    // Of the result schema, on the calendar's dates, every row of the stock's code; lots of the
    // position schema.
    bt::Ledger& rows = s->w.result().rows;
    if (s->w.result().carried || rows.size() != calendar_.size() || !rows.dates_as_kept(calendar_.data()))
      return false;
    for (size_t r = 0; r < rows.size(); ++r) {
      PyObject* code = rows.symbol(r);
      if (code == key.get()) continue;
      if (!PyUnicode_CheckExact(code) || PyUnicode_Compare(code, key.get()) != 0) return false;
    }
    check_no_error();
    rows.set_symbols(key.get());
    if (!s->w.position_of_schema()) return false;
    s->filled = calendar_.size();
    set_item(index_, key, integer(static_cast<long long>(stocks_.size())));
    stocks_.push_back(std::move(s));
  }
  // With stocks the total is summed again from them on the day.
  if (!stocks_.empty()) total_ = bt::Ledger();
  return true;
}

}  // namespace tarnic::portfolio
