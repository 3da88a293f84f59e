"""Expected frames as the data functions give them on every pandas: as pandas 2 makes them."""
import pandas as pd

# pandas' string dtype as the text columns hold it (pandas 3 stores "string" in pyarrow where
# pyarrow is installed).
TEXT = pd.StringDtype("python")


def object_labels(df):
    """`df` with its column labels in an object Index, as pandas 2 labels a frame by texts
    (pandas 3 infers its str dtype for them)."""
    df.columns = pd.Index(list(df.columns), dtype=object)
    return df
