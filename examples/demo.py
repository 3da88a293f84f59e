"""A first session with tarnic: find a stock, add indicators to its daily prices, backtest a
moving-average crossover with Korean trading costs, print the statistics and save the figure."""
import logging
import os
from pathlib import Path

import tarnic as tn

SYMBOL = "005930"
START, END = "20220103", "20251230"
INIT_CASH = 100_000_000  # won

# Costs in percent of the traded amount: an online broker's fee, the exchange's fee, and the
# transaction tax on sells.
BROKER_FEE_PERCENT = 0.015
EXCHANGE_FEE_PERCENT = 0.0036
SELL_TAX_PERCENT = 0.20


def crossover_orders(prices):
    """Order function: hold the stock while the 20-day average is above the 60-day one."""
    prices = tn.sma(prices, length=20)
    prices = tn.sma(prices, length=60)
    above = dict(zip(prices["DATE"].dt.date, prices["SMA_20"] > prices["SMA_60"]))
    close = dict(zip(prices["DATE"].dt.date, prices["CLOSE"]))

    def trade(symbol, date, df_result, df_position, logger):
        held = int(df_position["QTY"].sum()) if len(df_position) else 0
        cash = int(df_result["CASH"].iloc[-1]) if len(df_result) else INIT_CASH
        if above.get(date) and held == 0:
            # spend about 95% of the cash, leaving room for the fees
            return int(cash * 0.95) // int(close[date])
        if not above.get(date) and held > 0:
            return -held
        return 0

    return trade


def main():
    stocks = tn.symbol_stock()
    print(f"{len(stocks)} listed stocks; search for 삼성:")
    print(tn.symbol_search_stock("삼성").to_string())
    print(f"\n{SYMBOL}: market {tn.get_stock_market(SYMBOL)}, type {tn.get_stock_type(SYMBOL)}")

    prices = tn.daily_stock(SYMBOL, START, END)
    print(f"\n{len(prices)} trading days with KAMA added; the last ones:")
    print(tn.kama(prices).tail(3).to_string())

    logger = tn.get_logger("tarnic-demo", loglevel=logging.WARNING)
    df_result = tn.backtest_stock_daily(
        SYMBOL, crossover_orders(prices), start_date=START, end_date=END, init_cash=INIT_CASH,
        close_on_end=True, broker_fee_percent=BROKER_FEE_PERCENT,
        exchange_fee_percent=EXCHANGE_FEE_PERCENT, trade_tax_percent=SELL_TAX_PERCENT,
        slippage_tick=1, logger=logger)
    trades = df_result[df_result["QTY"] != 0]
    print(f"\nbacktest: {len(df_result)} days, {len(trades)} trades; the first ones:")
    print(trades[["DATE", "PRICE", "QTY", "TRADE_PRICE", "FEE", "TRADE_TAX", "CASH", "TOTAL_VALUE"]]
          .head(6).to_string())

    print("\nstatistics:")
    print(tn.backtest_stats_stock_daily(df_result).to_string())

    out = Path(os.environ.get("TARNIC_DEMO_OUT", "out"))
    out.mkdir(parents=True, exist_ok=True)
    figure_path = (out / f"backtest_{SYMBOL}.html").resolve()
    fig = tn.backtest_plot_stock_daily(df_result, title=f"{SYMBOL} 이동평균 교차 전략")
    fig.write_html(figure_path, include_plotlyjs=True)
    print(f"\nfigure: {figure_path}")


if __name__ == "__main__":
    main()
