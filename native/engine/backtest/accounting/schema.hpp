// The columns of the result and position frames: one table each (name and kind, in frame order),
// from which the column numbers, the int64 slots of a row and the constants module's schemas are
// all derived at compile time.
#pragma once
#include <cstdint>
#include <string_view>

namespace tarnic::backtest {

enum class Kind : uint8_t { Datetime, Text, Int64, Float64, Bool };

struct Column {
  const char* name;
  Kind kind;
};

inline constexpr Column kResultSchema[] = {
    {"DATE", Kind::Datetime},       {"SYMBOL", Kind::Text},         {"PRICE", Kind::Int64},
    {"ORDER", Kind::Int64},         {"QTY", Kind::Int64},           {"TRADE_PRICE", Kind::Int64},
    {"POSITION", Kind::Int64},      {"AVG_PRICE", Kind::Float64},   {"FEE", Kind::Int64},
    {"TRADE_TAX", Kind::Int64},     {"SLIPPAGE", Kind::Int64},      {"CASHFLOW", Kind::Int64},
    {"CASH", Kind::Int64},          {"HIST_VALUE", Kind::Int64},    {"STOCK_VALUE", Kind::Int64},
    {"TOTAL_VALUE", Kind::Int64},   {"REAL_PROFIT", Kind::Int64},   {"UNREAL_PROFIT", Kind::Int64},
    {"PROFIT", Kind::Int64},        {"HIGHWATERMARK", Kind::Int64}, {"DRAWDOWN", Kind::Int64},
};

inline constexpr Column kPositionSchema[] = {
    {"DATE", Kind::Datetime},       {"SYMBOL", Kind::Text},       {"QTY", Kind::Int64},
    {"TRADE_PRICE", Kind::Int64},   {"HIST_VALUE", Kind::Int64},  {"FEE", Kind::Int64},
    {"NOT_DELETE", Kind::Bool},
};

namespace schema {

template <size_t N>
constexpr int count(const Column (&)[N]) {
  return static_cast<int>(N);
}

// The position of the column `name`; a name not in the table does not compile where a constant
// is needed.
template <size_t N>
constexpr int position(const Column (&table)[N], std::string_view name) {
  for (size_t i = 0; i < N; ++i)
    if (name == table[i].name) return static_cast<int>(i);
  throw "no such column";
}

template <size_t N>
constexpr int count_of(const Column (&table)[N], Kind kind) {
  int n = 0;
  for (const Column& c : table) n += c.kind == kind;
  return n;
}

// Index of a column among the columns of its kind (its slot in a row); -1 for another kind.
template <size_t N>
constexpr int slot(const Column (&table)[N], int column, Kind kind) {
  if (column < 0 || column >= static_cast<int>(N) || table[column].kind != kind) return -1;
  int n = 0;
  for (int i = 0; i < column; ++i) n += table[i].kind == kind;
  return n;
}

// The positions of the columns of one kind, in frame order.
template <int K>
struct Positions {
  int at[K];
  constexpr int operator[](int i) const { return at[i]; }
  static constexpr int size() { return K; }
};
template <int K, size_t N>
constexpr Positions<K> positions_of(const Column (&table)[N], Kind kind) {
  Positions<K> out{};
  int k = 0;
  for (size_t i = 0; i < N; ++i)
    if (table[i].kind == kind) out.at[k++] = static_cast<int>(i);
  return out;
}

// The slot of every column of a table among those of `kind` (-1 for another kind), as `slot`
// gives it, in one table read at run time by a load rather than worked out again: the compiler
// does not always fold `slot` of a constant column.
template <size_t N>
struct Slots {
  int at[N];
};
template <size_t N>
constexpr Slots<N> slots_of(const Column (&table)[N], Kind kind) {
  Slots<N> out{};
  for (size_t i = 0; i < N; ++i) out.at[i] = slot(table, static_cast<int>(i), kind);
  return out;
}

}  // namespace schema

enum ResultColumn : int {
  R_DATE = schema::position(kResultSchema, "DATE"),
  R_SYMBOL = schema::position(kResultSchema, "SYMBOL"),
  R_PRICE = schema::position(kResultSchema, "PRICE"),
  R_ORDER = schema::position(kResultSchema, "ORDER"),
  R_QTY = schema::position(kResultSchema, "QTY"),
  R_TRADE_PRICE = schema::position(kResultSchema, "TRADE_PRICE"),
  R_POSITION = schema::position(kResultSchema, "POSITION"),
  R_AVG_PRICE = schema::position(kResultSchema, "AVG_PRICE"),
  R_FEE = schema::position(kResultSchema, "FEE"),
  R_TRADE_TAX = schema::position(kResultSchema, "TRADE_TAX"),
  R_SLIPPAGE = schema::position(kResultSchema, "SLIPPAGE"),
  R_CASHFLOW = schema::position(kResultSchema, "CASHFLOW"),
  R_CASH = schema::position(kResultSchema, "CASH"),
  R_HIST_VALUE = schema::position(kResultSchema, "HIST_VALUE"),
  R_STOCK_VALUE = schema::position(kResultSchema, "STOCK_VALUE"),
  R_TOTAL_VALUE = schema::position(kResultSchema, "TOTAL_VALUE"),
  R_REAL_PROFIT = schema::position(kResultSchema, "REAL_PROFIT"),
  R_UNREAL_PROFIT = schema::position(kResultSchema, "UNREAL_PROFIT"),
  R_PROFIT = schema::position(kResultSchema, "PROFIT"),
  R_HIGHWATERMARK = schema::position(kResultSchema, "HIGHWATERMARK"),
  R_DRAWDOWN = schema::position(kResultSchema, "DRAWDOWN"),
};
enum PositionColumn : int {
  P_DATE = schema::position(kPositionSchema, "DATE"),
  P_SYMBOL = schema::position(kPositionSchema, "SYMBOL"),
  P_QTY = schema::position(kPositionSchema, "QTY"),
  P_TRADE_PRICE = schema::position(kPositionSchema, "TRADE_PRICE"),
  P_HIST_VALUE = schema::position(kPositionSchema, "HIST_VALUE"),
  P_FEE = schema::position(kPositionSchema, "FEE"),
  P_NOT_DELETE = schema::position(kPositionSchema, "NOT_DELETE"),
};

inline constexpr int kResultColumns = schema::count(kResultSchema);
inline constexpr int kPositionColumns = schema::count(kPositionSchema);

// A result row keeps its int64 columns in `ints`, in frame order; a position row its four.
inline constexpr int kResultInts = schema::count_of(kResultSchema, Kind::Int64);
inline constexpr int kPositionInts = schema::count_of(kPositionSchema, Kind::Int64);
inline constexpr auto kResultIntColumns = schema::positions_of<kResultInts>(kResultSchema, Kind::Int64);
inline constexpr auto kPositionIntColumns = schema::positions_of<kPositionInts>(kPositionSchema, Kind::Int64);

inline constexpr auto kResultSlots = schema::slots_of(kResultSchema, Kind::Int64);
constexpr int result_slot(ResultColumn c) { return c >= 0 && c < kResultColumns ? kResultSlots.at[c] : -1; }

// The layout the engine's code is written for, held to the tables.
static_assert(kResultColumns == 21 && kPositionColumns == 7);
static_assert(kResultInts == 18 && kPositionInts == 4);
static_assert(schema::count_of(kResultSchema, Kind::Datetime) == 1 && R_DATE == 0);
static_assert(schema::count_of(kResultSchema, Kind::Text) == 1 && R_SYMBOL == 1);
static_assert(schema::count_of(kResultSchema, Kind::Float64) == 1);
static_assert(result_slot(R_PRICE) == 0 && result_slot(R_POSITION) == 4 && result_slot(R_FEE) == 5 &&
              result_slot(R_DRAWDOWN) == kResultInts - 1);
static_assert(result_slot(R_DATE) == -1 && result_slot(R_SYMBOL) == -1 && result_slot(R_AVG_PRICE) == -1);
static_assert(kResultIntColumns[0] == R_PRICE && kResultIntColumns[kResultInts - 1] == R_DRAWDOWN);
// Position rows are written column by column: QTY, TRADE_PRICE, HIST_VALUE, FEE.
static_assert(kPositionIntColumns[0] == P_QTY && kPositionIntColumns[1] == P_TRADE_PRICE &&
              kPositionIntColumns[2] == P_HIST_VALUE && kPositionIntColumns[3] == P_FEE);
static_assert(P_DATE == 0 && P_SYMBOL == 1 && P_NOT_DELETE == kPositionColumns - 1);

}  // namespace tarnic::backtest
