from support.indicators import price_frame, recording_ta  # noqa: F401  (fixtures)
