// stdev: rolling standard deviation of one column, under the result's own name.
#include "moments.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

// pandas_ta's stdev with its default ddof (pandas 2's window moments, see moments.hpp).
Ref stdev(IndicatorCall& c) { return pandas2::ta_stdev(c, c.args.at(0), pandas2::keyword(c, "length"), -1); }

const IndicatorDecl kDecl{
    "stdev",
    Style::ResultName,
    rolling::params(30),
    rolling::help("이동 표준편차 (Rolling Standard Deviation)", {}, {help::kColumnClose, rolling::kLengthLine},
                  ">>> tn.stdev(df)"),
    {nullptr, stdev}};

}  // namespace

TARNIC_INDICATOR_MODULE(_stdev, kDecl)
