// kurtosis: rolling kurtosis of one column, under the result's own name.
#include "rolling.hpp"

using namespace tarnic;

namespace {

const IndicatorDecl kDecl{
    "kurtosis",
    Style::ResultName,
    rolling::params(30),
    rolling::help("이동 첨도 (Rolling Kurtosis)", {}, {help::kColumnClose, rolling::kLengthLine},
                  ">>> tn.kurtosis(df)")};

}  // namespace

TARNIC_INDICATOR_MODULE(_kurtosis, kDecl)
