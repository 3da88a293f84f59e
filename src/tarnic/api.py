"""시장 데이터 서비스 인증 정보."""

import os

__all__ = ["get_api"]

_ENV_CUST_ID = "TARNIC_CUST_ID"
_ENV_AUTH_KEY = "TARNIC_AUTH_KEY"


def get_api():
    """환경 변수 TARNIC_CUST_ID, TARNIC_AUTH_KEY 에서 인증 정보를 읽는다.

    호출할 때마다 새로 읽으므로 실행 중에 바꾼 값도 반영된다.

    :return: (cust_id, auth_key)
    :raises RuntimeError: 두 변수 중 하나라도 없거나 비어 있을 때
    """
    # Read on every call and keep nothing: the key must not outlive the request
    # in a module global, a log line or an error text.
    cust_id = os.environ.get(_ENV_CUST_ID)
    auth_key = os.environ.get(_ENV_AUTH_KEY)
    missing = [
        name
        for name, value in ((_ENV_CUST_ID, cust_id), (_ENV_AUTH_KEY, auth_key))
        if value is None or not value.strip()
    ]
    if missing:
        raise RuntimeError(
            f"API 인증 정보 없음: 환경 변수 {_ENV_CUST_ID}, {_ENV_AUTH_KEY} 를 설정해야 함 "
            f"(없거나 비어 있음: {', '.join(missing)})"
        )
    return cust_id, auth_key
