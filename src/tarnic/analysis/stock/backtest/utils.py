"""백테스트 결과 프레임 보조 함수."""

__all__ = ["calc_init_cash_from_df_result"]


def calc_init_cash_from_df_result(df_result):
    """결과 프레임에서 백테스트 시작 현금을 구한다.

    첫 행의 CASH 는 첫날 거래 후의 현금이므로, 그날의 CASHFLOW 를 빼면 시작 현금이 된다.

    :param pd.DataFrame df_result: 비어 있지 않은 결과 프레임(또는 포트폴리오 합계 프레임)
    :return: int, 시작 현금
    """
    # Python ints: callers accept an exact int only, not numpy.int64.
    return int(df_result["CASH"].iloc[0]) - int(df_result["CASHFLOW"].iloc[0])
