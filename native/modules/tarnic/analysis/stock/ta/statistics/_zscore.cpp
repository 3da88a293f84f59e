// zscore: rolling z-score of one column, under the result's own name.
#include "moments.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const Name n_sma("sma"), n_length("length");

// pandas_ta's zscore: (close - sma(close, length)) / stdev(close, length), named ZS_<length>, a
// length of 1 or less taken as 30, None for fewer rows than the window. Its factor `std` stays at
// its default 1 (a product that changes no value).
Ref zscore(IndicatorCall& c) {
  const int64_t length = pandas2::ta_int(pandas2::keyword(c, "length"), 1, 30);
  const Ref& close = c.args.at(0);
  if (!pandas2::long_enough(close, length)) return none();
  Ref length_value = integer(length);
  Ref std = pandas2::ta_stdev(c, close, length_value, -1);
  Ref mean = call_quietly(pandas2::ta_function(c, n_sma), {close}, {{n_length, length_value}});
  Ref deviation = check(PyNumber_Subtract(close.get(), mean.get()));
  Ref out = check(PyNumber_TrueDivide(deviation.get(), std.get()));
  pandas2::set_name(out, pandas2::numbered_name("ZS_", length));
  return out;
}

const IndicatorDecl kDecl{
    "zscore",
    Style::ResultName,
    rolling::params(30),
    rolling::help("이동 Z-스코어 (Rolling Z Score)", {"값을 평균과 표준편차로 정규화한 지표"},
                  {help::kColumnClose, rolling::kLengthLine}, ">>> tn.zscore(df)"),
    {nullptr, zscore}};

}  // namespace

TARNIC_INDICATOR_MODULE(_zscore, kDecl)
