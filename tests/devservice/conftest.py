import pytest
import requests

from devservice import DevService

CUST_ID = "test-cust"
AUTH_KEY = "test-key-7f3a"


@pytest.fixture(scope="session")
def credentials():
    return CUST_ID, AUTH_KEY


@pytest.fixture(scope="session")
def dev_service():
    with DevService(CUST_ID, AUTH_KEY) as service:
        yield service


@pytest.fixture
def dev(dev_service):
    """The shared service, without programs or recorded requests."""
    dev_service.reset()
    yield dev_service
    dev_service.reset()


@pytest.fixture
def post(dev_service):
    """POST a form to the service: the credentials first, then `fields` in order."""

    def post(path, *fields, credentials=(CUST_ID, AUTH_KEY), **kwargs):
        form = [("cust_id", credentials[0]), ("auth_key", credentials[1]), *fields]
        return requests.post(dev_service.base_url + path, data=form, timeout=kwargs.pop("timeout", 10), **kwargs)

    return post
