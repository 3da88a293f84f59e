#include "backtest/frames/ledger.hpp"

#include "backtest/accounting/dates.hpp"
#include "backtest/frames/by_length.hpp"
#include "backtest/frames/recut.hpp"

#include <algorithm>
#include <cstring>

namespace tarnic::backtest {

uint32_t Symbols::intern(PyObject* value) {
  if (last_ != UINT32_MAX && objects_[last_].get() == value) return last_;
  for (uint32_t i = 0; i < objects_.size(); ++i) {
    PyObject* o = objects_[i].get();
    if (o == value || (PyUnicode_CheckExact(o) && PyUnicode_CheckExact(value) && PyUnicode_Compare(o, value) == 0)) {
      last_ = i;
      return i;
    }
  }
  if (PyErr_Occurred()) throw ErrorAlreadySet{};
  objects_.push_back(Ref::borrow(value));
  if (!PyUnicode_CheckExact(value)) all_str_ = false;
  last_ = static_cast<uint32_t>(objects_.size() - 1);
  return last_;
}

bool ResultBook::last_day(int64_t& day) const {
  const size_t n = rows.size();
  if (dates_seen_ > n) {  // the rows were replaced by fewer
    dates_seen_ = 0;
    latest_date_ = kNaT;
  }
  for (; dates_seen_ < n; ++dates_seen_) latest_date_ = std::max(latest_date_, rows.date(dates_seen_));
  if (latest_date_ != kNaT) {
    // Rows settled here come after every carried row and ascend.
    const int64_t rd = day_of_ns(latest_date_);
    day = carried_day == CarriedDay::known ? std::max(rd, carried_last_day) : rd;
    return true;
  }
  if (carried_day == CarriedDay::known) {
    day = carried_last_day;
    return true;
  }
  return false;
}

void ResultBook::clear() { *this = ResultBook(); }


// ---- ledger ----

void fill_spare_codes(PyObject** codes, size_t from, size_t to) {
  static PyObject* spare = PyUnicode_InternFromString("");  // kept for the process
  if (!spare) throw ErrorAlreadySet{};
  for (size_t i = from; i < to; ++i) {
    if (codes[i] && PyUnicode_CheckExact(codes[i])) continue;
    PyObject* old = codes[i];
    Py_INCREF(spare);
    codes[i] = spare;
    Py_XDECREF(old);
  }
}

namespace {

const Name n_view("view"), n_reshape("reshape"), n_setflags("setflags"), n_write("write");

}  // namespace

// The arrays of a ledger: each owner array with the buffer it is written through, and the shaped
// views that frames' views are cut from. `refs` are the owners' reference counts while nothing
// else holds a view of them.
struct Ledger::Arrays {
  Ref dates, objects, ints, avg;                       // owners, 1-D
  std::unique_ptr<MutableArrayView<int64_t>> date_buf, int_buf;
  std::unique_ptr<MutableArrayView<PyObject*>> obj_buf;
  std::unique_ptr<MutableArrayView<double>> avg_buf;
  Ref dates_2d, ints_2d, avg_2d, objects_2d;           // (1, cap) datetime64[ns], (slots, cap), (1, cap), (1, cap)
  Ref objects_1d;                                      // (cap), a writeable view of the read-only owner
  // dates_2d, ints_2d, avg_2d and objects_2d as read-only views, made on first use (Ledger::views).
  Ref dates_2d_ro, ints_2d_ro, avg_2d_ro, objects_2d_ro;
  Ref bases[2];  // frames over the whole capacity (Ledger::frame_base), None for none
  Py_ssize_t refs[4] = {0, 0, 0, 0};

  void count_refs() {
    const PyObject* owners[4] = {dates.get(), objects.get(), ints.get(), avg.get()};
    for (int i = 0; i < 4; ++i) refs[i] = Py_REFCNT(owners[i]);
  }
  // What was made since `before` holds of the owners counts as theirs.
  void add_refs_since(const Py_ssize_t (&before)[4]) {
    const PyObject* owners[4] = {dates.get(), objects.get(), ints.get(), avg.get()};
    for (int i = 0; i < 4; ++i) refs[i] += Py_REFCNT(owners[i]) - before[i];
  }
  bool unshared(Py_ssize_t views) const {
    const PyObject* owners[4] = {dates.get(), objects.get(), ints.get(), avg.get()};
    for (int i = 0; i < 4; ++i)
      if (Py_REFCNT(owners[i]) != refs[i] + views) return false;
    return true;
  }
};

Ledger::Ledger() = default;
Ledger::~Ledger() = default;
Ledger::Ledger(Ledger&&) noexcept = default;
Ledger& Ledger::operator=(Ledger&&) noexcept = default;

Ledger::Ledger(const Ledger& other) { *this = other; }

Ledger& Ledger::operator=(const Ledger& other) {
  if (this == &other) return *this;
  Ledger copy;
  copy.allocate(other.n_);
  copy.copy_rows(other);
  *this = std::move(copy);
  return *this;
}

void Ledger::allocate(size_t capacity) {
  auto a = std::make_unique<Arrays>();
  const Py_ssize_t cap = static_cast<Py_ssize_t>(capacity);
  Ref cap_obj = check(PyLong_FromSsize_t(cap));
  a->dates = new_array(cap, "int64");
  a->objects = new_array(cap, "object");
  a->ints = new_array(cap * kResultInts, "int64");
  a->avg = new_array(cap, "float64");
  a->date_buf = std::make_unique<MutableArrayView<int64_t>>(a->dates);
  a->obj_buf = std::make_unique<MutableArrayView<PyObject*>>(a->objects);
  a->int_buf = std::make_unique<MutableArrayView<int64_t>>(a->ints);
  a->avg_buf = std::make_unique<MutableArrayView<double>>(a->avg);
  if (a->date_buf->size() != cap || a->obj_buf->size() != cap || a->int_buf->size() != cap * kResultInts ||
      a->avg_buf->size() != cap)
    raise_utf8(PyExc_SystemError, "ledger array of another size");
  a->dates_2d = method(method(a->dates, n_view, {str("M8[ns]")}), n_reshape, {integer(1), cap_obj});
  a->ints_2d = method(a->ints, n_reshape, {integer(kResultInts), cap_obj});
  a->avg_2d = method(a->avg, n_reshape, {integer(1), cap_obj});
  a->objects_2d = method(a->objects, n_reshape, {integer(1), cap_obj});
  a->objects_1d = method(a->objects, n_view);
  // The ledger writes through its buffers; to numpy the owners are read-only, so that a view made
  // read-only (a frame's, handed out with copy-on-write on: HandedOut) cannot be made writeable
  // again. The shaped views above, and the views cut from them, stay writeable.
  for (const Ref* owner : {&a->dates, &a->objects, &a->ints, &a->avg})
    method(*owner, n_setflags, {}, {{n_write, Py_False}});
  a->count_refs();

  int64_t* date = a->date_buf->data();
  PyObject** obj = a->obj_buf->data();
  int64_t* ints = a->int_buf->data();
  double* avg = a->avg_buf->data();
  const size_t n = std::min(n_, capacity);
  if (n) {
    std::memcpy(date, date_, n * sizeof(int64_t));
    for (int k = 0; k < kResultInts; ++k)
      std::memcpy(ints + static_cast<size_t>(k) * capacity, ints_ + static_cast<size_t>(k) * cap_, n * sizeof(int64_t));
    std::memcpy(avg, avg_, n * sizeof(double));
    for (size_t i = 0; i < n; ++i) {
      PyObject* old = obj[i];
      Py_INCREF(obj_[i]);
      obj[i] = obj_[i];
      Py_XDECREF(old);
    }
  }
  arrays_ = std::move(a);
  date_ = date;
  obj_ = obj;
  ints_ = ints;
  avg_ = avg;
  cap_ = capacity;
  n_ = n;
}

void Ledger::reserve(size_t rows) {
  if (arrays_ && rows <= cap_) return;
  allocate(std::max(rows, cap_ + cap_ / 2));
}

void Ledger::append(const Row& row, PyObject* symbol) {
  if (!arrays_ || n_ == cap_) reserve(std::max<size_t>(n_ + 1, 16));
  const size_t i = n_;
  date_[i] = row.date;
  put_code(i, symbol);
  for (int k = 0; k < kResultInts; ++k) ints_[static_cast<size_t>(k) * cap_ + i] = row.ints[k];
  avg_[i] = row.avg_price;
  kept_dates_.push_back(row.date);
  ++n_;
}

void Ledger::put_code(size_t i, PyObject* symbol) {
  PyObject* old = obj_[i];
  Py_INCREF(symbol);
  obj_[i] = symbol;
  Py_XDECREF(old);
  if (!PyUnicode_CheckExact(symbol)) ++non_str_;
}

size_t Ledger::grow(size_t count, const int64_t* dates, PyObject* symbol, uint64_t written) {
  const size_t at = n_;
  if (!count) return at;
  if (count > SIZE_MAX - n_) raise(PyExc_MemoryError, "a ledger of more rows than there is memory for");
  const size_t need = n_ + count;
  if (!arrays_ || need > cap_) reserve(std::max<size_t>(need, 16));
  std::memcpy(date_ + at, dates, count * sizeof(int64_t));
  for (size_t i = at; i < need; ++i) put_code(i, symbol);
  for (int k = 0; k < kResultInts; ++k)
    if (!(written >> k & 1)) std::memset(ints_ + static_cast<size_t>(k) * cap_ + at, 0, count * sizeof(int64_t));
  kept_dates_.insert(kept_dates_.end(), dates, dates + count);
  n_ = need;
  return at;
}

void Ledger::append_from(const Ledger& other, size_t i) {
  Row row;
  row.date = other.date(i);
  row.symbol = 0;
  for (int k = 0; k < kResultInts; ++k) row.ints[k] = other.value(k, i);
  row.avg_price = other.avg_price(i);
  append(row, other.symbol(i));
}

void Ledger::assign(size_t rows, const int64_t* dates, PyObject* const* symbols, const int64_t* const* ints,
                    const double* avg_prices) {
  Ledger fresh;
  fresh.allocate(rows);
  std::memcpy(fresh.date_, dates, rows * sizeof(int64_t));
  for (size_t i = 0; i < rows; ++i) fresh.put_code(i, symbols[i]);
  for (int k = 0; k < kResultInts; ++k) std::memcpy(fresh.ints_ + static_cast<size_t>(k) * rows, ints[k], rows * sizeof(int64_t));
  std::memcpy(fresh.avg_, avg_prices, rows * sizeof(double));
  fresh.kept_dates_.assign(dates, dates + rows);
  fresh.n_ = rows;
  *this = std::move(fresh);
}

Carry Ledger::carry() const {
  Carry c;
  if (n_ == 0) return c;
  c.has_row = true;
  c.cash = value(result_slot(R_CASH), n_ - 1);
  c.total_value = value(result_slot(R_TOTAL_VALUE), n_ - 1);
  c.profit = value(result_slot(R_PROFIT), n_ - 1);
  c.highwatermark = value(result_slot(R_HIGHWATERMARK), n_ - 1);
  return c;
}

Row Ledger::row(size_t i) const {
  Row r;
  r.date = date_[i];
  r.symbol = 0;
  for (int k = 0; k < kResultInts; ++k) r.ints[k] = value(k, i);
  r.avg_price = avg_[i];
  return r;
}

void Ledger::truncate(size_t rows) {
  if (rows >= n_) return;
  for (size_t i = rows; i < n_; ++i)
    if (!PyUnicode_CheckExact(obj_[i])) --non_str_;
  n_ = rows;
  kept_dates_.resize(std::min(kept_dates_.size(), rows));
}

void Ledger::insert(size_t at, const Row& row, PyObject* symbol) {
  // Made anew with the row in its place: rows put in between are rare.
  Ledger grown;
  grown.allocate(std::max<size_t>(n_ + 1, cap_));
  for (size_t i = 0; i < at; ++i) grown.append_from(*this, i);
  grown.append(row, symbol);
  for (size_t i = at; i < n_; ++i) grown.append_from(*this, i);
  *this = std::move(grown);
}

void Ledger::prepend(const std::vector<Row>& front, PyObject* symbol) {
  if (front.empty()) return;
  Ledger grown;
  grown.allocate(std::max(n_ + front.size(), cap_));
  for (const Row& r : front) grown.append(r, symbol);
  for (size_t i = 0; i < n_; ++i) grown.append_from(*this, i);
  *this = std::move(grown);
}

void Ledger::prefetch_owners() const {
  if (!arrays_) return;
  const Arrays& a = *arrays_;
  for (const Ref* r : {&a.dates, &a.objects, &a.ints, &a.avg, &a.dates_2d_ro, &a.ints_2d_ro, &a.avg_2d_ro,
                       &a.objects_2d_ro, &a.objects_1d})
    __builtin_prefetch(r->get());
}

namespace {

// The keys that cut the first `n` rows: of the last length asked, kept for the process (a
// portfolio's stocks are all cut to the calendar's length on a day, and slices and tuples are
// never changed). `key` cuts a shaped view, `cut` a 1-D one.
void cut_keys(size_t n, PyObject*& cut, PyObject*& key) {
  static PyObject* all = PySlice_New(nullptr, nullptr, nullptr);  // kept for the process
  if (!all) throw ErrorAlreadySet{};
  static ByLength cuts, keys;
  cut = cuts.get(n, [](size_t length) {
    Ref stop = check(PyLong_FromSize_t(length));
    return check(PySlice_New(nullptr, stop.get(), nullptr));
  });
  key = keys.get(n, [&](size_t) { return tuple({Ref::borrow(all), Ref::borrow(cut)}); });
}

}  // namespace

void Ledger::read_only_views() const {
  if (!arrays_) const_cast<Ledger*>(this)->allocate(0);
  Arrays& a = *arrays_;
  if (a.dates_2d_ro) return;
  // Views of the (read-only) owners, as the writeable ones are made: read-only as numpy makes
  // them. They are the ledger's own, as the shaped views are.
  Py_ssize_t before[4];
  const PyObject* owners[4] = {a.dates.get(), a.objects.get(), a.ints.get(), a.avg.get()};
  for (int i = 0; i < 4; ++i) before[i] = Py_REFCNT(owners[i]);
  Ref all = check(PySlice_New(nullptr, nullptr, nullptr));
  Ref whole = tuple({all, all});
  Ref dates = item(a.dates_2d, whole), ints = item(a.ints_2d, whole), avg = item(a.avg_2d, whole),
      objects = item(a.objects_2d, whole);
  for (const Ref* view : {&dates, &ints, &avg, &objects}) method(*view, n_setflags, {}, {{n_write, Py_False}});
  a.dates_2d_ro = std::move(dates);
  a.ints_2d_ro = std::move(ints);
  a.avg_2d_ro = std::move(avg);
  a.objects_2d_ro = std::move(objects);
  a.add_refs_since(before);
}

// The view a column is cut from: DATE, SYMBOL, the int64 columns, AVG_PRICE (0 .. 3).
PyObject* Ledger::shaped(int column, bool symbol_rows, bool read_only) const {
  const Arrays& a = *arrays_;
  switch (column) {
    case 0: return (read_only ? a.dates_2d_ro : a.dates_2d).get();
    case 1: return (symbol_rows ? (read_only ? a.objects_2d_ro : a.objects_2d) : a.objects_1d).get();
    case 2: return (read_only ? a.ints_2d_ro : a.ints_2d).get();
    default: return (read_only ? a.avg_2d_ro : a.avg_2d).get();
  }
}

Ref Ledger::cut_view(int column, bool symbol_rows, bool read_only) const {
  if (!arrays_) const_cast<Ledger*>(this)->allocate(0);
  if (read_only) read_only_views();
  PyObject *cut, *key;
  cut_keys(n_, cut, key);
  const Ref flat_key = Ref::borrow(cut), shaped_key = Ref::borrow(key);
  return item(shaped(column, symbol_rows, read_only), column == 1 && !symbol_rows ? flat_key : shaped_key);
}

Ledger::Views Ledger::views(bool symbol_rows, bool read_only) const {
  return Views{cut_view(0, symbol_rows, read_only), cut_view(1, symbol_rows, read_only),
               cut_view(2, symbol_rows, read_only), cut_view(3, symbol_rows, read_only)};
}

bool Ledger::recuttable(PyObject* const (&cut)[4], bool symbol_rows, bool read_only) const {
  if (!arrays_ || !recut::available() || (read_only && !arrays_->dates_2d_ro)) return false;
  for (int i = 0; i < 4; ++i)
    if (cut[i] && !recut::cut_from(cut[i], shaped(i, symbol_rows, read_only))) return false;
  return true;
}

void Ledger::recut(PyObject* const (&cut)[4]) const {
  for (PyObject* view : cut)
    if (view) recut::cut_to(view, static_cast<Py_ssize_t>(n_));
}

Ref Ledger::symbol_view(bool symbol_rows, bool read_only) const { return cut_view(1, symbol_rows, read_only); }

Ledger::Views Ledger::whole_views(bool symbol_rows) const {
  if (!arrays_) const_cast<Ledger*>(this)->allocate(0);
  const Arrays& a = *arrays_;
  return Views{a.dates_2d, symbol_rows ? a.objects_2d : a.objects_1d, a.ints_2d, a.avg_2d};
}

Ref Ledger::frame_base(bool symbol_rows, const std::function<Ref()>& make) const {
  if (!arrays_) const_cast<Ledger*>(this)->allocate(0);
  Arrays& a = *arrays_;
  Ref& slot = a.bases[symbol_rows ? 1 : 0];
  if (!slot) {
    // The rows past those in use hold a plain str each, so that a string array over every row
    // takes the codes as they are (they are written over as rows are appended).
    fill_spare_codes(a.obj_buf->data(), n_, cap_);
    Py_ssize_t before[4];
    const PyObject* owners[4] = {a.dates.get(), a.objects.get(), a.ints.get(), a.avg.get()};
    for (int i = 0; i < 4; ++i) before[i] = Py_REFCNT(owners[i]);
    Ref made = make();
    slot = made ? made : Ref::borrow(Py_None);
    a.add_refs_since(before);
  }
  return slot.get() == Py_None ? Ref() : slot;
}

void Ledger::copy_rows(const Ledger& other, size_t same) {
  if (this == &other) return;
  const size_t n = other.n_;
  if (!arrays_ || cap_ < n) {
    // New arrays with room for the rows to come, as appending would make them.
    n_ = 0;
    same = 0;
    allocate(std::max(n, cap_ + cap_ / 2));
  }
  // The rows both hold are compared first: rows written over only where they differ.
  const size_t both = std::min(n_, n);
  same = std::min(same, both);
  auto copy = [&](void* to, const void* from, size_t width) {
    char* t = static_cast<char*>(to) + same * width;
    const char* f = static_cast<const char*>(from) + same * width;
    const size_t compared = both - same;
    if (compared && std::memcmp(t, f, compared * width) != 0) std::memcpy(t, f, compared * width);
    if (n > both) std::memcpy(t + compared * width, f + compared * width, (n - both) * width);
  };
  if (n) {
    copy(date_, other.date_, sizeof(int64_t));
    for (int k = 0; k < kResultInts; ++k)
      copy(ints_ + static_cast<size_t>(k) * cap_, other.ints_ + static_cast<size_t>(k) * other.cap_, sizeof(int64_t));
    copy(avg_, other.avg_, sizeof(double));
  }
  // Codes by reference, only where they differ.
  const bool same_codes = both > same && std::memcmp(obj_ + same, other.obj_ + same, (both - same) * sizeof(PyObject*)) == 0;
  for (size_t i = same_codes ? both : same; i < n; ++i) {
    if (obj_[i] == other.obj_[i]) continue;
    PyObject* old = obj_[i];
    Py_INCREF(other.obj_[i]);
    obj_[i] = other.obj_[i];
    Py_XDECREF(old);
  }
  if (kept_dates_.size() > same) kept_dates_.resize(same);
  kept_dates_.insert(kept_dates_.end(), other.date_ + kept_dates_.size(), other.date_ + n);
  non_str_ = other.non_str_;
  n_ = n;
}

bool Ledger::dates_as_kept(const int64_t* expected) const {
  if (expected) return n_ == 0 || std::memcmp(date_, expected, n_ * sizeof(int64_t)) == 0;
  return n_ == kept_dates_.size() && (n_ == 0 || std::memcmp(date_, kept_dates_.data(), n_ * sizeof(int64_t)) == 0);
}

bool Ledger::symbols_are(PyObject* symbol) const {
  // Compared a block at a time with a block of the code alone: the library's compare of memory
  // is as fast as the rows can be read, which checks every row of every stock every day.
  constexpr size_t kBlock = 256;
  if (n_ < kBlock) {
    for (size_t i = 0; i < n_; ++i)
      if (obj_[i] != symbol) return false;
    return true;
  }
  PyObject* block[kBlock];
  std::fill(block, block + kBlock, symbol);
  size_t i = 0;
  for (; i + kBlock <= n_; i += kBlock)
    if (std::memcmp(obj_ + i, block, sizeof block) != 0) return false;
  return std::memcmp(obj_ + i, block, (n_ - i) * sizeof(PyObject*)) == 0;
}

void Ledger::set_symbols(PyObject* symbol) {
  for (size_t i = 0; i < n_; ++i) {
    if (obj_[i] == symbol) continue;
    PyObject* old = obj_[i];
    Py_INCREF(symbol);
    obj_[i] = symbol;
    if (old && !PyUnicode_CheckExact(old)) --non_str_;
    if (!PyUnicode_CheckExact(symbol)) ++non_str_;
    Py_XDECREF(old);
  }
}

bool Ledger::unshared(Py_ssize_t views) const { return !arrays_ || arrays_->unshared(views); }

void Ledger::detach() {
  if (arrays_) allocate(cap_);
}

}  // namespace tarnic::backtest
