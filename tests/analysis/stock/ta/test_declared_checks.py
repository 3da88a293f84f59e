"""Every indicator function checks each parameter as its annotation says, before the frame is
touched. The annotations themselves are held by each family's signature tests; what a check
refuses beyond one value, in which order the checks run, and the argument counts and keywords are
the shared parser's, tested once in tests/test_runtime.py."""
import inspect

import pytest

from tarnic.analysis.stock import ta
from tests.support.indicators import Unusable, raises

# The check an annotation stands for: one value it refuses and the text that refusal gives.
REFUSED = {
    "list[str]": (("CLOSE",), "Argument '{}' has incorrect type (expected list, got tuple)"),
    "str": (None, "Argument '{}' has incorrect type (expected str, got NoneType)"),
    "Optional[str]": (1, "Argument '{}' has incorrect type (expected str, got int)"),
    "int": (True, "Argument '{}' has incorrect type (expected int, got bool)"),
    "Optional[float]": (1, "Argument '{}' has incorrect type (expected float, got int)"),
    "float": (None, "must be real number, not NoneType"),
}
# Annotations of parameters taken as they come (the frame, flags, choices).
UNCHECKED = {"pd.DataFrame", "bool"}
# A value each check accepts, for the required parameters beside the one refused.
ACCEPTED = {"str": "CLOSE", "float": 1.0}


@pytest.mark.parametrize("name", sorted(ta.__all__))
def test_each_parameter_is_checked_as_annotated(name):
    fn = getattr(ta, name)
    params = list(inspect.signature(fn).parameters.values())[1:]
    required = {p.name: ACCEPTED[p.annotation] for p in params if p.default is inspect.Parameter.empty}
    for p in params:
        if p.annotation in UNCHECKED or p.annotation.startswith("Literal["):
            continue
        value, text = REFUSED[p.annotation]
        raises(TypeError, text.format(p.name), fn, Unusable(), **{**required, p.name: value})
