"""A first session with tarnic: one request to the market data service and its answer as a
typed frame."""
import numpy as np

import tarnic as tn


def main():
    raw = tn.call_api("/stock/m001/code_info")
    print(f"KOSPI stock list: {len(raw)} rows as the service sends them, columns {list(raw.columns)}")
    stocks = tn.format_columns(raw, [("F16012", "ISIN", "string"), ("F16013", "SYMBOL", "string"),
                                     ("F16002", "NAME", "string"), ("F18070", "ADMIN_ISSUE", np.int64)],
                               sort_key="ISIN")
    print(stocks.head(10).to_string())
    print(stocks.dtypes.to_string())


if __name__ == "__main__":
    main()
