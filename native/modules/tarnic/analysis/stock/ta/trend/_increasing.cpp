// increasing: whether one column rose over `length` rows, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// The defaults are length 1, strict False and asint True. With asint left at True, the example
// column INC_1 prints 0 and 1 with dtype int64 rather than booleans, and its name carries the
// length. The three description lines explain strict and asint in the help text. They have to
// agree with the flag defaults, which the help also restates in its parameter lines.
const IndicatorDecl kIncreasing{
    "increasing",
    Style::Append,
    {param::column("column", Default::text("CLOSE")), param::integer("length", 1), param::flag("strict", false),
     param::flag("asint", true)},
    Help{"증가 확인",
         {"일정 기간에 걸쳐 값이 증가하는 경우 True를 반환하고, 그렇지 않으면 False를 반환합니다.",
          "kwarg 'strict'가 True인 경우, 기간 동안 지속적으로 증가하는 경우 True를 반환합니다.",
          "kwarg 'asint'를 사용하는 경우 True이면 1을, False이면 0을 반환합니다."},
         {help::kDf, help::kColumnClose, ":param int length: 구간 길이. 디폴트 1",
          ":param bool strict: 단조적 변화. 디폴트 False", ":param bool asint: 정수 반환. 디폴트 True"}}
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.increasing(df)",
                       ">>> df2.INC_1",
                       "0      0",
                       "1      0",
                       "2      0",
                       "3      0",
                       "4      0",
                       "      ..",
                       "241    0",
                       "242    1",
                       "243    0",
                       "244    1",
                       "245    0",
                       "Name: INC_1, Length: 246, dtype: int64"})};

}  // namespace

// The macro takes kIncreasing by name, so the declaration comes first.
TARNIC_INDICATOR_MODULE(_increasing, kIncreasing)
