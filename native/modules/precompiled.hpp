// The headers nearly every module includes, parsed once per build into a precompiled header that
// every module's compilation reuses (CMakeLists.txt): most of a module's compile time went into
// parsing these again. Only what lies below the modules (the interpreter's headers, the standard
// library, the runtime and the engines' public headers); never a module's own header.
#pragma once

#include <Python.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnic/array.hpp"
#include "tarnic/runtime.hpp"

#include "indicator/engine.hpp"
