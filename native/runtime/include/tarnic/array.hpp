// Column arrays through the buffer protocol: numpy arrays are made and converted by calling
// numpy and pandas through the interpreter, so the build does not depend on numpy's C ABI.
#pragma once
#include "tarnic/call.hpp"

#include <cstdint>
#include <type_traits>

namespace tarnic {

namespace detail {
// Acquires a C-contiguous 1-D buffer of `itemsize`-byte elements whose format is one of
// `formats`; throws TypeError otherwise.
void acquire_buffer(PyObject* array, Py_buffer* view, int flags, Py_ssize_t itemsize,
                    const char* formats);
template <class T>
constexpr const char* formats_of() {
  if constexpr (std::is_same_v<T, double>) return "d";
  else if constexpr (std::is_same_v<T, int64_t>) return "lq";
  else if constexpr (std::is_same_v<T, uint64_t>) return "LQ";
  else if constexpr (std::is_same_v<T, bool>) return "?";
  else if constexpr (std::is_same_v<T, int8_t>) return "b";
  else static_assert(sizeof(T) == 0, "unsupported element type");
}
}  // namespace detail

// A column as a numpy array of a given dtype ("int64", "uint64", "float64", "bool"); datetime64
// columns come as their int64 nanosecond values. No copy where pandas can give a view.
Ref column_array(H series, const char* dtype);
// numpy.empty(n, dtype)
Ref new_array(Py_ssize_t n, const char* dtype);

template <class T, bool Writable>
class BasicArrayView {
  Ref owner_;
  Py_buffer view_{};
  bool held_ = false;

 public:
  BasicArrayView() = default;
  explicit BasicArrayView(Ref array) : owner_(std::move(array)) {
    detail::acquire_buffer(owner_.get(), &view_,
                           Writable ? (PyBUF_WRITABLE | PyBUF_FORMAT | PyBUF_C_CONTIGUOUS)
                                    : (PyBUF_FORMAT | PyBUF_C_CONTIGUOUS),
                           sizeof(T), detail::formats_of<T>());
    held_ = true;
  }
  BasicArrayView(const BasicArrayView&) = delete;
  BasicArrayView& operator=(const BasicArrayView&) = delete;
  BasicArrayView(BasicArrayView&& o) noexcept : owner_(std::move(o.owner_)), view_(o.view_), held_(o.held_) {
    o.held_ = false;
  }
  ~BasicArrayView() {
    if (held_) PyBuffer_Release(&view_);
  }
  Py_ssize_t size() const { return held_ ? view_.len / static_cast<Py_ssize_t>(sizeof(T)) : 0; }
  using Ptr = std::conditional_t<Writable, T*, const T*>;
  Ptr data() const { return static_cast<Ptr>(view_.buf); }
  auto& operator[](Py_ssize_t i) const { return data()[i]; }
  const Ref& array() const { return owner_; }
};

template <class T>
using ArrayView = BasicArrayView<T, false>;
template <class T>
using MutableArrayView = BasicArrayView<T, true>;

// Reads a frame column or Series as a read-only typed view.
template <class T>
ArrayView<T> read_column(H series, const char* dtype) {
  return ArrayView<T>(column_array(series, dtype));
}

}  // namespace tarnic
