// zscore: rolling z-score of one column, under the result's own name.
#include "rolling.hpp"

using namespace tarnic;

namespace {

const IndicatorDecl kDecl{
    "zscore",
    Style::ResultName,
    rolling::params(30),
    rolling::help("이동 Z-스코어 (Rolling Z Score)", {"값을 평균과 표준편차로 정규화한 지표"},
                  {help::kColumnClose, rolling::kLengthLine}, ">>> tn.zscore(df)")};

}  // namespace

TARNIC_INDICATOR_MODULE(_zscore, kDecl)
