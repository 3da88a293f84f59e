import sys
from pathlib import Path

# the shared test helpers live in tests/support; make `tests.support` importable
# however pytest was started
_ROOT = str(Path(__file__).resolve().parents[4])
if _ROOT not in sys.path:
    sys.path.insert(0, _ROOT)
