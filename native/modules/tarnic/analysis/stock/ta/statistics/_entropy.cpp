// entropy: rolling entropy of one column, under the result's own name.
#include "rolling.hpp"

using namespace tarnic;
using namespace tarnic::indicator;

namespace {

const IndicatorDecl kDecl{
    "entropy",
    Style::ResultName,
    rolling::params(10),
    rolling::help("이동 엔트로피(Entropy)", {"확률변수 분포의 엔트로피 개념을 가격의 분포에 적용한 지표"},
                  {":param str column: 입력 컬럼의 이름 문자열",
                   ":param int length: 데이터 분포를 구할 윈도우 내 값의 개수. 디폴트 10"},
                  ">>> tn.entropy(df)")};

}  // namespace

TARNIC_INDICATOR_MODULE(_entropy, kDecl)
