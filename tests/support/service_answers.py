"""Reading the development service's answers in its own tests."""
import re

HANGUL = re.compile("[가-힣]")


def results(response):
    """The rows of a successful answer."""
    answer = response.json()
    assert response.status_code == 200 and answer["success"] is True, answer
    return answer["results"]


def tick(price):
    """The price tick of the exchange's unified tick table."""
    for bound, size in ((2_000, 1), (5_000, 5), (20_000, 10), (50_000, 50), (200_000, 100), (500_000, 500)):
        if price < bound:
            return size
    return 1_000
