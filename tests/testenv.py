"""Constants shared by the tests (import as `from testenv import ...`)."""
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TEST_CUST_ID = "test-cust"
TEST_AUTH_KEY = "test-key-0123456789"
