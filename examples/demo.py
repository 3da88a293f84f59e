"""A first session with tarnic: find a stock, read its daily prices, add indicators."""
import tarnic as tn


def main():
    stocks = tn.symbol_stock()
    print(f"{len(stocks)} listed stocks; the first ones:")
    print(stocks.head(5).to_string())

    symbol = "005930"
    print(f"\n{symbol}: market {tn.get_stock_market(symbol)}, type {tn.get_stock_type(symbol)}")
    print(tn.symbol_search_stock("삼성").to_string())

    prices = tn.daily_stock(symbol, "20230102", "20251230")
    prices = tn.sma(prices, length=20)
    prices = tn.kama(prices)
    print(f"\n{len(prices)} trading days with SMA and KAMA; the last ones:")
    print(prices.tail(5).to_string())


if __name__ == "__main__":
    main()
