// rvi: relative volatility index, appended to the frame.
#include "indicator/pandas2.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const Name n_unsigned_differences("unsigned_differences"), n_ema("ema"), n_amount("amount"), n_length("length");

// pandas_ta's rvi in its plain mode (the refined modes that read high and low are not offered):
// the standard deviation of the close from pandas 2's window moments (indicator/pandas2.hpp),
// split by the sign of each change, each half smoothed by pandas_ta's ema, with the same pandas
// operations in the same order. A length below 1 is taken as 14 and a scalar not above 0 as 100;
// None for fewer rows than the window.
Ref rvi(IndicatorCall& c) {
  pandas2::check_series(c, "rvi", {"close"}, {"high", "low"}, "length");
  const Ref& close = c.args.at(0);
  const int64_t length = pandas2::ta_int(pandas2::keyword(c, "length"), 0, 14);
  const double given = PyFloat_AsDouble(pandas2::keyword(c, "scalar"));
  if (given == -1.0) check_no_error();
  Ref scalar = given > 0 ? floating(given) : integer(100);
  if (!pandas2::long_enough(close, length)) return none();
  Ref length_value = integer(length);

  Ref std = pandas2::ta_stdev(c, close, length_value, -1);
  Ref signs[2];
  unpack_exact(call_quietly(pandas2::ta_function(c, n_unsigned_differences), {close}, {{n_amount, integer(1)}}).get(),
               signs, 2);
  Ref ema = pandas2::ta_function(c, n_ema);
  Ref pos_avg = call_quietly(ema, {check(PyNumber_Multiply(signs[0].get(), std.get()))}, {{n_length, length_value}});
  Ref neg_avg = call_quietly(ema, {check(PyNumber_Multiply(signs[1].get(), std.get()))}, {{n_length, length_value}});
  Ref result = check(PyNumber_Multiply(scalar.get(), pos_avg.get()));
  result = check(PyNumber_InPlaceTrueDivide(result.get(), check(PyNumber_Add(pos_avg.get(), neg_avg.get())).get()));
  pandas2::set_name(result, pandas2::numbered_name("RVI_", length));
  return result;
}

// pandas_ta's rvi takes the close first (then high and low, which it reads only in its refined
// modes): the default list hands the Series over in that order. A given list goes over as it is.
const IndicatorDecl kRvi{
    "rvi",
    Style::Append,
    {param::columns({"CLOSE", "HIGH", "LOW"}), param::integer("length", 14), param::number("scalar", 100.0)},
    Help{"RVI (Relative Volatility Index) 지표. RSI와 달리 표준편차를 누적.",
         {"- STD = 첫 번째 입력 컬럼의 length 구간 표준편차",
          "- 값이 오른 날의 STD는 상승(UP), 내린 날의 STD는 하락(DOWN)으로 셈",
          "- UPavg = EMA(UP, length), DOWNavg = EMA(DOWN, length)",
          "- RVI = scalar * UPavg / (UPavg + DOWNavg)"},
         {help::kDf,
          ":param list[str] columns: 입력 컬럼들의 이름 문자열 리스트. 첫 번째 컬럼으로 지표를 계산",
          ":param int length: 구간. 디폴트 14", ":param float scalar: 확대계수. 디폴트 100.0"}}
        .with_inplace(help::inplace_named())
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.rvi(df)",
                       ">>> print(df2[\"RVI_14\"])"}),
    {nullptr, rvi}};

}  // namespace

TARNIC_INDICATOR_MODULE(_rvi, kRvi)
