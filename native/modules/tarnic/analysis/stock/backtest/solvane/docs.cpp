// The help texts of the two public backtest functions.
#include "solvane.hpp"

// Help lines of the parameters that the update and the run share.
#define SOLVANE_DOC_COSTS \
    "    :param bool allow_loan: True이면 현금이 음수가 되는 매매(융자) 허용. 디폴트는 False\n" \
    "    :param float broker_fee_percent: 증권사 수수료율(%). 디폴트는 BACKTEST_BROKER_FEE_PERCENT\n" \
    "    :param float exchange_fee_percent: 유관기관 수수료율(%). 디폴트는 BACKTEST_EXCHANGE_FEE_PERCENT\n" \
    "    :param float trade_tax_percent: 매도시 증권거래세율(%). 디폴트는 BACKTEST_TRADE_TAX_PERCENT\n" \
    "    :param int slippage_tick: 슬리피지 호가단위 수. 디폴트는 BACKTEST_SLIPPAGE_TICK\n"

// Help lines of use_notadj and of the logger parameters, pasted into both help texts right after
// SOLVANE_DOC_COSTS by adjacent string literal concatenation. Each line carries its own four-space
// indent and closing \n, because nothing between the joined literals adds them. A change here
// alters both texts at once, so the wording must fit the update and the run alike.
#define SOLVANE_DOC_LOGGING \
    "    :param bool use_notadj: True이면 수정전 종가(CLOSE_NOTADJ)로 매매 및 평가. 디폴트는 False\n" \
    "    :param Optional[logging.Logger] logger: 로거. None이면 logname, logpath, loglevel로 만든 로거\n" \
    "    :param Optional[str] logname: 새 로거의 이름. None이면 \"Tarnic\"\n" \
    "    :param Optional[str] logpath: 새 로거의 로그 파일 경로. None이면 파일에 기록하지 않음\n" \
    "    :param Optional[int] loglevel: 새 로거의 로그 레벨. None이면 logging.INFO\n" \
    "    :param Optional[bool] return_logger: True이면 로거도 반환. 디폴트는 False\n"

namespace tarnic::solvane {

// Help text bound as the docstring of backtest_update_stock_daily through update_decl in
// module.cpp. It opens with a bare \n and ends with four spaces, and every body line is indented
// four spaces, so it reads like an indented Python docstring. The lines from symbol to trade_close
// are its own; the cost, use_notadj and logger lines come from the two macros, then the return
// line. The example chains two calls: the second passes back the df_result and df_position the
// first returned and omits init_cash, which the text says is then taken from df_result.
const char* const kUpdateDoc =
    "\n"
    "    단일 주식의 일간기준 백테스트 결과를 하루 단위로 업데이트하는 함수\n"
    "\n"
    "    마지막 결과 행 다음 거래일부터 date까지의 거래일을 하루씩 차례로 처리하여 결과 행을 추가함.\n"
    "    주문은 date 당일에만 적용되고, 그 사이의 거래일은 주문수량 0으로 처리됨.\n"
    "\n"
    "    :param str symbol: 주식 종목 단축코드 (예: \"005930\")\n"
    "    :param int order: date 당일의 주문수량. 양수는 매수, 음수는 매도, 0은 주문 없음. 디폴트는 0\n"
    "    :param DATE_IN date: 업데이트할 날짜. \"20230102\", \"2023-01-02\" 같은 날짜 문자열 등. None이면 오늘\n"
    "    :param Optional[pd.DataFrame] df_result: 이전 날짜까지의 백테스트 결과 데이터프레임. None이면 빈 데이터프레임\n"
    "    :param Optional[pd.DataFrame] df_position: 이전 날짜까지의 포지션 정보 데이터프레임. None이면 빈 데이터프레임\n"
    "    :param int init_cash: 초기 현금. df_result에 행이 있으면 무시하고 df_result에서 구함. 디폴트는 0\n"
    "    :param bool trade_close: True이면 마지막 거래일에 주문수량을 무시하고 보유수량 전부 매도. 디폴트는 False\n"
    SOLVANE_DOC_COSTS
    SOLVANE_DOC_LOGGING
    "    :return tuple[pd.DataFrame, pd.DataFrame] | tuple[pd.DataFrame, pd.DataFrame, logging.Logger]:\n"
    "        업데이트된 백테스트 결과 데이터프레임과 포지션 정보 데이터프레임. return_logger가 True이면 로거 포함\n"
    "\n"
    "    ##### 예제 코드\n"
    "    >>> import tarnic as tn\n"
    "    >>> df_result, df_position = tn.backtest_update_stock_daily(\"005930\", 10, \"2023-01-02\", init_cash=1_000_000)\n"
    "    >>> df_result, df_position = tn.backtest_update_stock_daily(\"005930\", -5, \"2023-01-05\", df_result, df_position)\n"
    "    ";

// Help text of backtest_stock_daily, bound through run_decl. Besides the shared macro lines and
// return_position, it documents the inputs and outputs as pipe tables: the DATE and ORDER columns
// read from an order frame, the five positional arguments an order function gets once per trading
// day, the result columns and the position columns. The return line is split over two literals
// that join into one line, matching the four-way Union in run_decl's annotation. The trade_func
// example returns 1 only while df_result is empty, so with its two-day range it orders one share
// on the first day.
const char* const kRunDoc =
    "\n"
    "    단일 주식의 일간기준 백테스트 수행\n"
    "\n"
    "    - 일간 종가 기준 백테스트: 하루에 한 번까지, 그날의 종가에 슬리피지를 반영한 가격으로 체결\n"
    "    - 같은 날 매수와 매도를 함께 할 수 없음\n"
    "    - 실현손익은 선입선출(FIFO) 방식으로 매수 물량을 차감하여 계산\n"
    "    - 상한가 종목은 매수, 하한가 종목은 매도 불가. 공매도 불가\n"
    "    - allow_loan이 False이면 현금이 음수가 되는 매매 불가\n"
    "\n"
    "    :param str symbol: 주식 종목 단축코드 (예: \"005930\")\n"
    "    :param Union[pd.DataFrame, Callable] order: 주문정보. 주문 데이터프레임 또는 주문 함수\n"
    "    :param DATE_IN start_date: 백테스트 시작일. \"20230102\", \"2023-01-02\" 같은 날짜 문자열 등.\n"
    "        주문 데이터프레임을 쓸 때 None이면 가장 이른 주문 날짜. 주문 함수를 쓸 때는 반드시 입력\n"
    "    :param DATE_IN end_date: 백테스트 종료일. 주문 데이터프레임을 쓸 때 None이면 가장 늦은 주문 날짜.\n"
    "        주문 함수를 쓸 때는 반드시 입력\n"
    "    :param int init_cash: 초기 현금. 디폴트는 0\n"
    "    :param bool close_on_end: True이면 마지막 거래일에 주문수량을 무시하고 보유수량 전부 매도. 디폴트는 False\n"
    SOLVANE_DOC_COSTS
    "    :param bool return_position: True이면 포지션 정보 데이터프레임도 반환. 디폴트는 False\n"
    SOLVANE_DOC_LOGGING
    "    :return Union[pd.DataFrame, tuple[pd.DataFrame, pd.DataFrame], tuple[pd.DataFrame, logging.Logger], "
    "tuple[pd.DataFrame, pd.DataFrame, logging.Logger]]:\n"
    "        백테스트 결과 데이터프레임. return_position이 True이면 포지션 정보 데이터프레임,\n"
    "        return_logger가 True이면 로거를 차례로 더한 튜플. 종목코드가 유효하지 않으면 데이터프레임 대신 None\n"
    "\n"
    "    주문 데이터프레임의 열 (다른 열은 사용하지 않음)\n"
    "\n"
    "    | 열 이름 | 내용 | 데이터 타입 |\n"
    "    |---|---|---|\n"
    "    | DATE | 주문 날짜 (날짜마다 한 행, 주말 불가) | datetime64[ns] 또는 날짜 문자열 |\n"
    "    | ORDER | 주문수량: 양수는 매수, 음수는 매도 | 정수 |\n"
    "\n"
    "    주문 함수는 아래 다섯 인수를 이 순서로 받아 그날의 주문수량(int)을 반환하는 함수.\n"
    "    거래일마다 그날의 매매 전에 한 번씩 호출됨\n"
    "\n"
    "    | 인수 | 내용 |\n"
    "    |---|---|\n"
    "    | symbol | 주식 종목 단축코드 |\n"
    "    | date | 거래일 (datetime.date) |\n"
    "    | df_result | 이전 거래일까지의 백테스트 결과 데이터프레임 |\n"
    "    | df_position | 이전 거래일까지의 포지션 정보 데이터프레임 |\n"
    "    | logger | 로거 |\n"
    "\n"
    "    백테스트 결과 데이터프레임의 열\n"
    "\n"
    "    | 열 이름 | 내용 | 데이터 타입 |\n"
    "    |---|---|---|\n"
    "    | DATE | 날짜 | datetime64[ns] |\n"
    "    | SYMBOL | 주식 종목 단축코드 | string |\n"
    "    | PRICE | 종가 | int64 |\n"
    "    | ORDER | 주문수량 | int64 |\n"
    "    | QTY | 매매수량: 양수는 매수, 음수는 매도 | int64 |\n"
    "    | TRADE_PRICE | 체결가격 | int64 |\n"
    "    | POSITION | 보유수량 | int64 |\n"
    "    | AVG_PRICE | 평균단가 (선입선출) | float64 |\n"
    "    | FEE | 수수료 (증권사 + 유관기관) | int64 |\n"
    "    | TRADE_TAX | 증권거래세 | int64 |\n"
    "    | SLIPPAGE | 슬리피지 비용 | int64 |\n"
    "    | CASHFLOW | 현금흐름 | int64 |\n"
    "    | CASH | 현금 | int64 |\n"
    "    | HIST_VALUE | 보유주식 매입금액 | int64 |\n"
    "    | STOCK_VALUE | 보유주식 평가금액 | int64 |\n"
    "    | TOTAL_VALUE | 총자산가치 (현금 + 보유주식 평가금액) | int64 |\n"
    "    | REAL_PROFIT | 실현손익 | int64 |\n"
    "    | UNREAL_PROFIT | 평가손익 | int64 |\n"
    "    | PROFIT | 총손익 | int64 |\n"
    "    | HIGHWATERMARK | 최고 총자산가치 | int64 |\n"
    "    | DRAWDOWN | 최고 총자산가치 대비 하락금액 | int64 |\n"
    "\n"
    "    포지션 정보 데이터프레임의 열 (매수 건별 한 행, 오래된 순)\n"
    "\n"
    "    | 열 이름 | 내용 | 데이터 타입 |\n"
    "    |---|---|---|\n"
    "    | DATE | 매수일 | datetime64[ns] |\n"
    "    | SYMBOL | 주식 종목 단축코드 | string |\n"
    "    | QTY | 남은 수량 | int64 |\n"
    "    | TRADE_PRICE | 매수가격 | int64 |\n"
    "    | HIST_VALUE | 남은 수량의 매입금액 | int64 |\n"
    "    | FEE | 남은 수량의 매수 수수료 | int64 |\n"
    "    | NOT_DELETE | 내부 표시 | bool |\n"
    "\n"
    "    ##### 예제 코드\n"
    "    >>> import pandas as pd\n"
    "    >>> import tarnic as tn\n"
    "    >>> df_order = pd.DataFrame({\"DATE\": [\"2023-01-02\", \"2023-01-10\"], \"ORDER\": [10, -10]})\n"
    "    >>> df_result = tn.backtest_stock_daily(\"005930\", df_order, init_cash=1_000_000)\n"
    "    >>>\n"
    "    >>> def trade_func(symbol, date, df_result, df_position, logger):\n"
    "    ...     return 1 if len(df_result) == 0 else 0\n"
    "    ...\n"
    "    >>> df_result, df_position = tn.backtest_stock_daily(\n"
    "    ...     \"005930\", trade_func, \"2023-01-02\", \"2023-01-03\", init_cash=1_000_000, return_position=True\n"
    "    ... )\n"
    "    ";

}  // namespace tarnic::solvane
