// The help texts of the two corporate-action functions.
#include "ordwork.hpp"

namespace tarnic::ordwork {

// Help text that module.cpp passes through corporate_action_decl as the docstring of
// handle_stock_split, so it is what help() shows for it. Its example splits a position frame at
// ratio 5 between two daily backtest updates, feeding the adjusted frame into the second one.
const char* const kSplitDoc =
    "\n"
    "    액면분할을 처리하는 함수\n"
    "\n"
    "    :param int ratio: 분할비율\n"
    "    :param pd.DataFrame df_position: 변환 전 포지션 정보 데이터프레임\n"
    "    :return pd.DataFrame: 변환 후 포지션 정보 데이터프레임\n"
    "\n"
    "    ##### 예제 코드\n"
    "\n"
    "    >>> import tarnic as tn\n"
    "    >>> df_result1, df_position1 = tn.backtest_update_stock_daily(\n"
    "    ...     symbol=\"158430\", order=3, date=\"2023-09-05\", init_cash=100_000\n"
    "    ... )\n"
    "    >>> df_position1_adj = tn.handle_stock_split(5, df_position1)\n"
    "    >>> df_result2, df_position2 = tn.backtest_update_stock_daily(\n"
    "    ...     symbol=\"158430\", order=0, date=\"2023-09-06\",\n"
    "    ...     df_result=df_result1, df_position=df_position1_adj\n"
    "    ... )\n"
    "    ";

// Help text for handle_stock_merge, whose returned float is the unmerged remainder divided by the
// ratio. For example, one 40-share parcel at ratio 15 merges into 2 new shares, leaving 40 − 30 =
// 10 old shares, so 10 / 15 ≈ 0.667.
const char* const kMergeDoc =
    "\n"
    "    액면병합을 처리하는 함수\n"
    "\n"
    "    :param int ratio: 병합비율\n"
    "    :param pd.DataFrame df_position: 변환 전 포지션 정보 데이터프레임\n"
    "    :return tuple[pd.DataFrame, float]: 변환 후 포지션 정보 데이터프레임과\n"
    "        병합되지 못한 잔여 주식수(병합비율로 나눈 값)\n"
    "\n"
    "    ##### 예제 코드\n"
    "\n"
    "    >>> import tarnic as tn\n"
    "    >>> df_result1, df_position1 = tn.backtest_update_stock_daily(\n"
    "    ...     symbol=\"111870\", order=30, date=\"2023-08-16\", init_cash=100_000\n"
    "    ... )\n"
    "    >>> df_position1_adj, remainder = tn.handle_stock_merge(15, df_position1)\n"
    "    >>> df_result2, df_position2 = tn.backtest_update_stock_daily(\n"
    "    ...     symbol=\"111870\", order=0, date=\"2023-08-17\",\n"
    "    ...     df_result=df_result1, df_position=df_position1_adj\n"
    "    ... )\n"
    "    ";

}  // namespace tarnic::ordwork
