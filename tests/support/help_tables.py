"""Checks of the tables in the data functions' help texts."""


def assert_rows_in_order(doc, rows):
    """Each row stands in `doc` after the one before it."""
    at = 0
    for row in rows:
        at = doc.find(row, at)
        assert at >= 0, f"{row} missing or out of order"
