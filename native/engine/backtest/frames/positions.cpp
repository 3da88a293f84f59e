#include "backtest/frames/positions.hpp"

#include <algorithm>

namespace tarnic::backtest {

namespace {

const Name n_view("view"), n_reshape("reshape"), n_T("T");

}  // namespace

// The owner arrays of the table, each with the buffer it is written through, and the shaped views
// that frames' views are cut from. `refs` are the owners' reference counts while nothing else
// holds a view of them.
struct ParcelTable::Arrays {
  Ref dates, objects, ints, flags;  // owners, 1-D (ints: four values per parcel)
  MutableArrayView<int64_t> date_buf, int_buf;
  MutableArrayView<PyObject*> obj_buf;
  MutableArrayView<bool> flag_buf;
  Ref dates_2d, ints_2d, flags_2d;  // (1, cap) datetime64[ns], (4, cap) Fortran-ordered, (1, cap)
  Ref base;                         // a frame over the whole capacity (frame_base), None for none
  Py_ssize_t refs[4] = {0, 0, 0, 0};

  explicit Arrays(Py_ssize_t cap)
      : dates(new_array(cap, "int64")), objects(new_array(cap, "object")), ints(new_array(cap * kPositionInts, "int64")),
        flags(new_array(cap, "bool")), date_buf(dates), int_buf(ints), obj_buf(objects), flag_buf(flags) {
    if (date_buf.size() != cap || obj_buf.size() != cap || int_buf.size() != cap * kPositionInts ||
        flag_buf.size() != cap)
      raise_utf8(PyExc_SystemError, "parcel array of another size");
    Ref cap_obj = check(PyLong_FromSsize_t(cap));
    dates_2d = method(method(dates, n_view, {str("M8[ns]")}), n_reshape, {integer(1), cap_obj});
    ints_2d = attr(method(ints, n_reshape, {cap_obj, integer(kPositionInts)}), n_T);
    flags_2d = method(flags, n_reshape, {integer(1), cap_obj});
    const PyObject* owners[4] = {dates.get(), objects.get(), ints.get(), flags.get()};
    for (int i = 0; i < 4; ++i) refs[i] = Py_REFCNT(owners[i]);
  }
  bool unshared(Py_ssize_t views) const {
    const PyObject* owners[4] = {dates.get(), objects.get(), ints.get(), flags.get()};
    for (int i = 0; i < 4; ++i)
      if (Py_REFCNT(owners[i]) != refs[i] + views) return false;
    return true;
  }
  void counts(Py_ssize_t (&out)[4]) const {
    const PyObject* owners[4] = {dates.get(), objects.get(), ints.get(), flags.get()};
    for (int i = 0; i < 4; ++i) out[i] = Py_REFCNT(owners[i]);
  }
};

ParcelTable::ParcelTable() = default;
ParcelTable::~ParcelTable() = default;
ParcelTable::ParcelTable(ParcelTable&&) noexcept = default;
ParcelTable& ParcelTable::operator=(ParcelTable&&) noexcept = default;

void ParcelTable::allocate(size_t capacity) {
  arrays_ = std::make_unique<Arrays>(static_cast<Py_ssize_t>(capacity));
  cap_ = capacity;
  n_ = 0;
}

void ParcelTable::write(const Parcels& parcels, const Symbols& symbols, bool fresh) {
  const size_t n = parcels.size();
  if (!arrays_ || fresh || n > cap_) allocate(std::max<size_t>({n, 8, cap_}));
  Arrays& a = *arrays_;
  int64_t* d = a.date_buf.data();
  int64_t* v = a.int_buf.data();
  PyObject** o = a.obj_buf.data();
  bool* f = a.flag_buf.data();
  for (size_t i = 0; i < n; ++i) {
    const Parcel& p = parcels[i];
    d[i] = p.date;
    int64_t* row = v + i * kPositionInts;
    // In schema order: QTY, TRADE_PRICE, HIST_VALUE, FEE.
    row[0] = p.qty;
    row[1] = p.trade_price;
    row[2] = p.hist_value;
    row[3] = p.fee;
    f[i] = p.not_delete;
    PyObject* code = symbols.object(p.symbol);
    Py_INCREF(code);
    PyObject* old = o[i];
    o[i] = code;
    Py_XDECREF(old);
  }
  n_ = n;
}

bool ParcelTable::holds(const Parcels& parcels, const Symbols& symbols) const {
  if (!arrays_ || parcels.size() != n_) return false;
  const Arrays& a = *arrays_;
  const int64_t* d = a.date_buf.data();
  const int64_t* v = a.int_buf.data();
  PyObject* const* o = a.obj_buf.data();
  // Read as bytes: what numpy code wrote there need not be a valid bool.
  const uint8_t* f = reinterpret_cast<const uint8_t*>(a.flag_buf.data());
  for (size_t i = 0; i < n_; ++i) {
    const Parcel& p = parcels[i];
    const int64_t* row = v + i * kPositionInts;
    if (d[i] != p.date || row[0] != p.qty || row[1] != p.trade_price || row[2] != p.hist_value || row[3] != p.fee ||
        f[i] != (p.not_delete ? 1 : 0) || o[i] != symbols.object(p.symbol))
      return false;
  }
  return true;
}

bool ParcelTable::unshared(Py_ssize_t views) const { return !arrays_ || arrays_->unshared(views); }

ParcelTable::Views ParcelTable::views() const {
  if (!arrays_) const_cast<ParcelTable*>(this)->allocate(8);
  static PyObject* all = PySlice_New(nullptr, nullptr, nullptr);  // kept for the process
  if (!all) throw ErrorAlreadySet{};
  Ref stop = check(PyLong_FromSize_t(n_));
  Ref cut = check(PySlice_New(nullptr, stop.get(), nullptr));
  Ref key = tuple({Ref::borrow(all), cut});
  const Arrays& a = *arrays_;
  return Views{item(a.dates_2d, key), item(a.objects, cut), item(a.ints_2d, key), item(a.flags_2d, key)};
}

ParcelTable::Views ParcelTable::whole_views() const {
  if (!arrays_) const_cast<ParcelTable*>(this)->allocate(8);
  const Arrays& a = *arrays_;
  return Views{a.dates_2d, a.objects, a.ints_2d, a.flags_2d};
}

Ref ParcelTable::frame_base(const std::function<Ref()>& make) const {
  if (!arrays_) const_cast<ParcelTable*>(this)->allocate(8);
  Arrays& a = *arrays_;
  if (!a.base) {
    // The rows past those in use hold a plain str each, as a string array over every row takes them.
    fill_spare_codes(a.obj_buf.data(), n_, cap_);
    Py_ssize_t before[4], after[4];
    a.counts(before);
    Ref made = make();
    a.base = made ? made : Ref::borrow(Py_None);
    a.counts(after);
    // What the frame holds of the owners counts as theirs.
    for (int i = 0; i < 4; ++i) a.refs[i] += after[i] - before[i];
  }
  return a.base.get() == Py_None ? Ref() : a.base;
}

}  // namespace tarnic::backtest
