// trix: TRIX and its signal line, appended to the frame.
#include "indicator/engine.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// Declares trix on CLOSE with scalar 100.0 as a float, drift 1 and offset 0, appended to the frame
// with the one-line inplace help.
const IndicatorDecl kTrix{
    "trix",
    Style::Append,
    {param::columns({"CLOSE"}), param::number("scalar", 100.0), param::integer("drift", 1),
     param::integer("offset", 0)},
    Help{"Trix (TRIX)",
         {"TRIX is a momentum oscillator to identify divergences."},
         {help::kDf, help::kColumns, ":param float scalar: How much to magnify,",
          ":param int drift: The difference period,", ":param int offset: How many periods to offset the result,"}}
        .with_inplace(help::inplace_one_line())};

}  // namespace

// Registers the extension module _trix with kTrix.
TARNIC_INDICATOR_MODULE(_trix, kTrix)
