// tarnic.data.ficc.daily: daily FX swap data, one request per call (nothing is cached). The
// function and the module are in module.cpp, the help texts in docs.cpp.
#pragma once

namespace tarnic::fx {

extern const char* const kModuleDoc;
extern const char* const kDailyFxSwapDoc;

}  // namespace tarnic::fx
