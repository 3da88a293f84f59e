// The columns of the stock and index lists.
#include "data/tables.hpp"

namespace tarnic::data {

// MARKET has an empty code, meaning no service field feeds it. listed_columns copies it together
// with SEC_TYPE from this table.
const Columns& stock_list_columns() {
  // Built once on the first call into an object that is never freed, so the reference stays valid
  // for the whole process.
  static const Columns& columns = *new Columns{
      {"F16012", "ISIN", Dtype::Text, "ISIN 종목코드"},
      {"F16013", "SYMBOL", Dtype::Text, "단축 종목코드"},
      {"F16002", "NAME", Dtype::Text, "한글 종목명"},
      {"F16004", "NAME_EN", Dtype::Text, "영문 종목명"},
      {"F34501", "SEC_TYPE", Dtype::Text, "증권그룹"},
      {"F18070", "ADMIN_ISSUE", Dtype::Int64, "주식통합시장조치"},
      {"", "MARKET", Dtype::Text, "시장유형"},
  };
  return columns;
}

const Columns& index_list_columns() {
  // All three index-list columns are text fields sent by the service.
  static const Columns& columns = *new Columns{
      {"F16013", "SYMBOL", Dtype::Text, "지수코드"},
      {"F16002", "NAME", Dtype::Text, "한글 지수명"},
      {"F16004", "NAME_EN", Dtype::Text, "영문 지수명"},
  };
  return columns;
}

}  // namespace tarnic::data
