// The help texts of the module and of daily_fx_swap, whose column table names only DATE and
// SYMBOL.
#include "daily.hpp"

namespace tarnic::fx {

const char* const kModuleDoc = "tarnic.data.ficc.daily 모듈: 외환스왑 일간 시장정보를 제공한다.";

const char* const kDailyFxSwapDoc =
    "\n"
    "    외환스왑 일간정보를 반환하는 함수\n"
    "\n"
    "    :param str symbol: 외환스왑 종목 코드\n"
    "    :param DATE_IN start_date: 조회 시작일 문자열.\n"
    "        생략하면 조회 종료일로부터 1년 전 날짜.\n"
    "    :param DATE_IN end_date: 조회 종료일 문자열.\n"
    "        생략하면 함수를 호출한 시점의 날짜.\n"
    "    :return pd.DataFrame: 외환스왑 일간정보.\n"
    "        컬럼은 아래의 표 참조\n"
    "\n"
    "    | 필드명 | 의미 | 타입 |\n"
    "    |---|---|---|\n"
    "    | DATE | 날짜 | datetime |\n"
    "    | SYMBOL | 종목코드 | str |\n"
    "    ";

}  // namespace tarnic::fx
