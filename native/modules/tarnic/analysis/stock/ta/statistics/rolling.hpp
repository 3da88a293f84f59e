// What the rolling statistics share: `column` (default "CLOSE") and a window of `length` rows,
// the result written under the name pandas_ta gives it (result-name style).
#pragma once
#include "indicator/engine.hpp"

#include <vector>

namespace tarnic::indicator::rolling {

inline const char* const kLengthLine = ":param int length: 윈도우 내 값의 개수. 디폴트 30";

// `column: str = "CLOSE"`, `length: int = length`, then `extra`.
inline std::vector<IndicatorParam> params(long long length, std::vector<IndicatorParam> extra = {}) {
  std::vector<IndicatorParam> out{param::column("column", Default::text("CLOSE")),
                                  param::integer("length", length)};
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// The help text: title, optional description, the parameter lines after df, and the example
// that calls the function on a year of daily prices.
inline Help help(const char* title, std::vector<const char*> description, std::vector<const char*> lines,
                 const char* example_call) {
  Help h;
  h.title = title;
  h.description = std::move(description);
  h.params = {help::kDf};
  h.params.insert(h.params.end(), lines.begin(), lines.end());
  h.example = {help::kExampleImportTn, help::kExampleLoadYear, example_call};
  return h;
}

}  // namespace tarnic::indicator::rolling
