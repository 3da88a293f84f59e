// tarnic.analysis.stock.backtest.ordwork: corporate actions on a position frame. The functions
// and the module are in module.cpp, their help texts in docs.cpp.
#pragma once
#include "tarnic/runtime.hpp"

namespace tarnic::ordwork {

extern const char* const kSplitDoc;
extern const char* const kMergeDoc;

}  // namespace tarnic::ordwork
