// Everything a module source needs.
#pragma once
#include "tarnic/array.hpp"
#include "tarnic/call.hpp"
#include "tarnic/error.hpp"
#include "tarnic/function.hpp"
#include "tarnic/module.hpp"
#include "tarnic/ref.hpp"
