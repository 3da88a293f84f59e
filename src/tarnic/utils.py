"""tarnic 공용 도구."""

import math
import operator
from bisect import bisect_left, bisect_right

import numpy as np

__all__ = ["ticksize"]

# 주식 호가가격단위 (2023-01-25 부터 코스피·코스닥 공통).
# _TICK_BOUNDS[i] 미만의 가격은 _TICKS[i] 원 단위, 마지막 경계 이상은 _TICKS[-1].
_TICK_BOUNDS = (2_000, 5_000, 20_000, 50_000, 200_000, 500_000)
_TICKS = (1, 5, 10, 50, 100, 500, 1_000)


def _as_int_price(price):
    if type(price) is int:
        return price
    if isinstance(price, bool):
        raise TypeError(f"가격은 정수여야 함: {price!r}")
    if isinstance(price, (float, np.floating)):
        # whole-won prices that arrive as floats (e.g. from a float64 column)
        if not math.isfinite(price) or not float(price).is_integer():
            raise ValueError(f"가격은 원 단위 정수여야 함: {price!r}")
        return int(price)
    try:
        return operator.index(price)  # numpy integers
    except TypeError:
        raise TypeError(f"가격은 정수여야 함: {price!r}") from None


def ticksize(price, up=True):
    """가격의 호가단위를 구한다.

    :param int price: 가격(원)
    :param bool up: True 면 가격에서 위로 움직일 때의 호가단위, False 면 아래로 움직일 때의 호가단위
    :return: int, 호가단위(원)

    | 가격 | 호가단위 |
    |---|---|
    | 2,000원 미만 | 1원 |
    | 2,000원 이상 5,000원 미만 | 5원 |
    | 5,000원 이상 20,000원 미만 | 10원 |
    | 20,000원 이상 50,000원 미만 | 50원 |
    | 50,000원 이상 200,000원 미만 | 100원 |
    | 200,000원 이상 500,000원 미만 | 500원 |
    | 500,000원 이상 | 1,000원 |

    경계 가격에서 아래로 움직이면 바로 아래 구간의 호가단위를 쓴다 (예: 2,000원에서 아래로는 1원).
    """
    p = _as_int_price(price)
    if p < 0:
        raise ValueError(f"가격은 0 이상이어야 함: {price!r}")
    # A price on a band edge already sits on both bands' grids, so a move down
    # uses the finer tick of the band below: bisect_left puts the edge there.
    if up:
        return _TICKS[bisect_right(_TICK_BOUNDS, p)]
    return _TICKS[bisect_left(_TICK_BOUNDS, p)]
