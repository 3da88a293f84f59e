// The columns of the daily FX swap data.
#include "data/tables.hpp"

namespace tarnic::data {

// Every price-like column is float64, VOLUME too; MATURITY is the one integer. The help text
// describes only DATE and SYMBOL.
const Columns& fx_swap_columns() {
  static const Columns& columns = *new Columns{
      {"F12506", "DATE", Dtype::DateTime, "날짜"},   {"F16013", "SYMBOL", Dtype::Text, "종목코드"},
      {"F15009", "OPEN", Dtype::Float64, ""},      {"F15010", "HIGH", Dtype::Float64, ""},
      {"F15011", "LOW", Dtype::Float64, ""},       {"F15001", "CLOSE", Dtype::Float64, ""},
      {"F15174", "AVG", Dtype::Float64, ""},       {"F15015", "VOLUME", Dtype::Float64, ""},
      {"F15472", "CHG", Dtype::Float64, ""},       {"F15004", "CHG_PCT", Dtype::Float64, ""},
      {"F14501", "ASK", Dtype::Float64, ""},       {"F14763", "MID", Dtype::Float64, ""},
      {"F14531", "BID", Dtype::Float64, ""},       {"F16228", "MATURITY", Dtype::Int64, ""},
  };
  return columns;
}

}  // namespace tarnic::data
