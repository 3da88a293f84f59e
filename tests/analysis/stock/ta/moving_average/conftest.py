import importlib

MA_PACKAGE = "tarnic.analysis.stock.ta.moving_average"


def ma_module(name):
    return importlib.import_module(f"{MA_PACKAGE}._{name}")
