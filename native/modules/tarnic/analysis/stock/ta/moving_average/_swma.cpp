// swma: symmetric weighted moving average, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const IndicatorDecl kSwma{
    "swma",
    Style::Append,
    {param::columns({"CLOSE"}),
     // Passed on as given, whatever its type.
     {"asc", "bool", Check::Any, Role::Keyword, Default::boolean(true)},
     param::integer("offset", 0)},
    {"Symmetric Weighted Moving Average (SWMA)",
     {"Symmetric Weighted Moving Average where weights are based on a symmetric"},
     {help::kDf, help::kColumns, ":param bool asc: Recent values weigh more,",
      ":param int offset: How many periods to offset the result,"}}};

}  // namespace

TARNIC_INDICATOR_MODULE(_swma, kSwma)
