// The help texts of call_api and format_columns.
#include "core.hpp"

namespace tarnic::core {

// The help text of call_api. It begins with a newline and each line is indented four spaces, in
// the form of a Python docstring. It states that a None column_info returns the service's result
// unchanged.
const char* const kCallApiDoc =
    "\n"
    "    Tarnic API 호출함수\n"
    "\n"
    "    :param str url: 세부 API 주소\n"
    "    :param Dict[str, str] payload: 입력인수\n"
    "    :param Optional[List[Tuple[str, str, Any]]] column_info: 데이터프레임의 컬럼 정보.\n"
    "        (API 호출결과의 열이름, 새 열이름, 새 데이터 타입) 튜플의 리스트. None이면 호출결과를 그대로 반환\n"
    "    :param Optional[Union[str, List[str]]] sort_key: 정렬 기준 컬럼 이름 문자열 또는 문자열 리스트\n"
    "    :param bool ascending: 정렬 순서, True이면 상승\n"
    "    :param Optional[Callable] preprocessing_1: 1번 전처리\n"
    "    :param Optional[Callable] preprocessing_2: 2번 전처리\n"
    "    :return pd.DataFrame: 데이터프레임\n"
    "    ";

// The help text that format_columns_decl carries. It lists the same parameters, in the same order,
// as format_columns::params, with the same defaults: sort_key None and ascending True. Change both
// together.
const char* const kFormatColumnsDoc =
    "\n"
    "    데이터프레임의 컬럼 이름과 데이터 타입을 변형\n"
    "\n"
    "    :param pd.DataFrame df: 입력 데이터프레임\n"
    "    :param List[Tuple[str, str, Any]] column_info: (API 호출결과의 열이름, 새 열이름, 새 데이터 타입) "
    "튜플을 원소로 가지는 리스트\n"
    "    :param Optional[Union[str, List[str]]] sort_key: 정렬기준이 되는 컬럼 이름 문자열 또는 문자열 리스트,\n"
    "        None이면 정렬하지 않음. 디폴트는 None\n"
    "    :param bool ascending: 정렬 순서.\n"
    "        True 면 증가순, False 면 감소순, 디폴트는 True\n"
    "    :param Optional[Callable] preprocessing_1: 1번 전처리\n"
    "    :param Optional[Callable] preprocessing_2: 2번 전처리\n"
    "    :return pd.DataFrame: 출력 데이터프레임\n"
    "    ";

}  // namespace tarnic::core
