// bbands: Bollinger Bands of one column, appended to the frame.
#include "indicator/pandas2.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const Name n_sma("sma"), n_non_zero_range("non_zero_range"), n_length("length"), n_DataFrame("DataFrame"),
    n_pd("pd");

Ref band_name(const char* prefix, int64_t length, Borrowed std) {
  return check(PyUnicode_FromFormat("%s_%lld_%S", prefix, static_cast<long long>(length), std.p));
}

// pandas_ta's bbands with its defaults (ddof 0, sma as the middle band), its standard deviation
// from pandas 2's window moments (indicator/pandas2.hpp), the bands made by the same pandas
// operations in the same order. A length below 1 is taken as 5 and a multiplier not above 0 as
// 2.0; None for fewer rows than the window.
Ref bbands(IndicatorCall& c) {
  const Ref& close = c.args.at(0);
  const int64_t length = pandas2::ta_int(pandas2::keyword(c, "length"), 0, 5);
  const double given = PyFloat_AsDouble(pandas2::keyword(c, "std"));
  if (given == -1.0) check_no_error();
  Ref std = floating(given > 0 ? given : 2.0);
  if (!pandas2::long_enough(close, length)) return none();
  Ref length_value = integer(length);

  Ref deviations = check(PyNumber_Multiply(std.get(), pandas2::ta_stdev(c, close, length_value, 0).get()));
  Ref mid = call_quietly(pandas2::ta_function(c, n_sma), {close}, {{n_length, length_value}});
  Ref lower = check(PyNumber_Subtract(mid.get(), deviations.get()));
  Ref upper = check(PyNumber_Add(mid.get(), deviations.get()));
  Ref non_zero_range = pandas2::ta_function(c, n_non_zero_range);
  Ref ulr = call_quietly(non_zero_range, {upper, lower});
  Ref bandwidth = check(PyNumber_TrueDivide(check(PyNumber_Multiply(integer(100).get(), ulr.get())).get(), mid.get()));
  Ref percent = check(PyNumber_TrueDivide(call_quietly(non_zero_range, {close, lower}).get(), ulr.get()));

  Ref data = dict();
  const std::pair<const char*, const Ref*> bands[] = {
      {"BBL", &lower}, {"BBM", &mid}, {"BBU", &upper}, {"BBB", &bandwidth}, {"BBP", &percent}};
  for (const auto& [prefix, band] : bands) {
    Ref name = band_name(prefix, length, std);
    pandas2::set_name(*band, name);
    check_int(PyDict_SetItem(data.get(), name.get(), band->get()));
  }
  return call(attr(c.parsed.global(n_pd), n_DataFrame), {data});
}

const IndicatorDecl kBbands{
    "bbands",
    Style::Append,
    {param::column("column", Default::text("CLOSE")), param::integer("length", 5), param::number("std", 2.0)},
    Help{"볼린저밴드(Bollinger Bands)",
         {"1980년대에 소개된 지표로, 세 개의 선으로 밴드를 이룹니다. 중앙선은 단순이동평균(SMA)이고,",
          "  상단밴드와 하단밴드는 중앙선에서 표준편차의 2배만큼 떨어진 곳에 있습니다."},
         {help::kDf, help::kColumnClose,
          ":param int length: 이동평균선을 계산할 평균일수. 디폴트 5",
          ":param float std: 상하한밴드를 계산할 표준편차의 배수. 디폴트 2.0"}}
        .with_inplace(help::inplace_named())
        .with_outputs({"- BBL: 하단(LOWER)밴드", "- BBM: 중앙(MID)선", "- BBU: 상단(UPPER)밴드",
                       "- BBB: Bandwidth = 100 * (UPPER - LOWER) / MID",
                       "- BBP: PERCENT = (close - LOWER) / (UPPER - LOWER)"})
        .with_example({help::kExampleImportTn, help::kExampleLoadYear, ">>> df2 = tn.bbands(df)",
                       ">>> print(df2[[\"BBL_5_2.0\", \"BBM_5_2.0\", \"BBU_5_2.0\", \"BBB_5_2.0\", \"BBP_5_2.0\"]][20:30])"}),
    {nullptr, bbands},
    {},
    {/*all=*/true, {}, /*pandas_ta=*/true, /*title=*/"볼린저 밴드"}};

}  // namespace

TARNIC_INDICATOR_MODULE(_bbands, kBbands)
