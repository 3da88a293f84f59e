// aroon: Aroon down, up and oscillator, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// Here scalar is declared with param::integer (100), not param::number. The printed sample has 246
// rows, NaN while the first windows fill, and columns suffixed with the default length 10. Its
// last row agrees with the oscillator being the up line minus the down line: 40.0 - 60.0 = -20.0.
const IndicatorDecl kAroon{
    "aroon",
    Style::Append,
    {param::columns({"HIGH", "LOW"}), param::integer("length", 10), param::integer("scalar", 100)},
    Help{"Aroon 오실레이터 (Aroon Oscillator)",
         {},
         {help::kDf, help::kColumnsWithDefault,
          ":param int length: length 인수. 디폴트 10", ":param int scalar: scalar 인수. 디폴트 100"}}
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.aroon(df)",
                       ">>> print(df2[[\"AROOND_10\", \"AROONU_10\", \"AROONOSC_10\"]])",
                       "     AROOND_10  AROONU_10  AROONOSC_10",
                       "0          NaN        NaN          NaN",
                       "1          NaN        NaN          NaN",
                       "2          NaN        NaN          NaN",
                       "3          NaN        NaN          NaN",
                       "4          NaN        NaN          NaN",
                       "..         ...        ...          ...",
                       "241      100.0        0.0       -100.0",
                       "242       90.0        0.0        -90.0",
                       "243       80.0        0.0        -80.0",
                       "244       70.0        0.0        -70.0",
                       "245       60.0       40.0        -20.0",
                       "",
                       "[246 rows x 3 columns]"})};

}  // namespace

// The macro takes kAroon by name, so the declaration must come first.
TARNIC_INDICATOR_MODULE(_aroon, kAroon)
