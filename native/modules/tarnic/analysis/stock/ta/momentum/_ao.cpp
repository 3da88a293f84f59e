// ao: Awesome Oscillator, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// Declares ao over HIGH and LOW with fast 5, slow 34 and offset 0, appended to the frame, and its
// help ends with the one-line inplace entry.
const IndicatorDecl kAo{
    "ao",
    Style::Append,
    {param::columns({"HIGH", "LOW"}), param::integer("fast", 5), param::integer("slow", 34),
     param::integer("offset", 0)},
    Help{"Awesome Oscillator (AO)",
         {"The Awesome Oscillator is an indicator used to measure a security's momentum."},
         {help::kDf, help::kColumns, ":param int fast: The short period,", ":param int slow: The long period,",
          ":param int offset: How many periods to offset the result,"}}
        .with_inplace(help::inplace_one_line())};

}  // namespace

// Registers the extension module _ao with kAo as its only indicator.
TARNIC_INDICATOR_MODULE(_ao, kAo)
