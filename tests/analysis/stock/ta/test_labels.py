"""The frames handed back carry their labels in an object Index, as pandas 2 gives them, also
when the caller's frame has them in the str dtype that pandas 3 infers for texts; the labels of
one call's frame are its own, whatever calls came before."""
import pandas as pd
import pytest

import tarnic.analysis.stock.ta as package

pytestmark = pytest.mark.skipif(pd.Index(["A"]).dtype == object,
                                reason="this pandas makes text labels objects already")

PRICES = {"OPEN": [5, 6, 7] * 20, "HIGH": [8, 9, 9] * 20, "LOW": [4, 5, 5] * 20, "CLOSE": [6, 7, 6] * 20,
          "VOLUME": [100, 0, 300] * 20}


def test_each_frame_gets_labels_of_its_own():
    frame = pd.DataFrame(PRICES)
    renamed = pd.DataFrame({"VOL" if name == "VOLUME" else name: values for name, values in PRICES.items()})
    outs = [package.sma(frame), package.sma(frame), package.sma(renamed), package.sma(frame), package.sma(frame)]
    expected = [*PRICES, "SMA_10"]
    for out, labels in zip(outs, [expected, expected, ["OPEN", "HIGH", "LOW", "CLOSE", "VOL", "SMA_10"], expected,
                                  expected]):
        assert out.columns.dtype == object and out.columns.tolist() == labels
    # a name given to one frame's labels stays with that frame
    outs[1].columns.name = "mine"
    outs[3].columns.name = "also mine"
    assert [out.columns.name for out in outs] == [None, "mine", None, "also mine", None]
    assert package.sma(frame).columns.name is None
    # named labels are made objects too, their name kept
    out = package.sma(frame.rename_axis(columns="FIELDS"))
    assert out.columns.dtype == object and out.columns.name == "FIELDS"
