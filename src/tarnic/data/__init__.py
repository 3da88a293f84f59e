# The market data modules. `daily_stock` is reachable here too (`from tarnic.data import
# daily_stock`, as the indicator help examples load prices); it loads on first use.
from tarnic import _lazy_exports

__all__ = _lazy_exports(globals(), {"daily_stock": "tarnic.data.stock.daily"})
