// The datetime C API. <datetime.h> keeps its table in a static pointer of each translation unit:
// every unit that uses the API calls datetime_api() first.
#pragma once
#include "tarnic/ref.hpp"

#include <datetime.h>

namespace tarnic {

[[maybe_unused]] static void datetime_api() {
  if (!PyDateTimeAPI) {
    PyDateTime_IMPORT;
    if (!PyDateTimeAPI) throw ErrorAlreadySet{};
  }
}

}  // namespace tarnic
