// The headers every source of the layers includes, parsed once per build into a precompiled
// header (CMakeLists.txt): the interpreter's, the standard library's and the runtime's own.
#pragma once

#include <Python.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnic/runtime.hpp"
