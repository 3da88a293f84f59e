import inspect
import logging
import os
import pathlib
import uuid

import pytest

from tarnic.analysis.stock.backtest import log
from tarnic.analysis.stock.backtest.log import get_logger


def _snapshot(logger):
    return logger, logger.level, list(logger.handlers), [h.level for h in logger.handlers]


@pytest.fixture
def restore_loggers():
    """Puts back the handlers and levels of the loggers a test touches, closing what it added."""
    saved = []

    def keep(name):
        saved.append(_snapshot(logging.getLogger(name)))

    yield keep
    for logger, level, handlers, levels in saved:
        for h in list(logger.handlers):
            if h not in handlers:
                logger.removeHandler(h)
                h.close()
        for h, lvl in zip(handlers, levels):
            h.setLevel(lvl)
        logger.setLevel(level)


@pytest.fixture
def fresh_name(restore_loggers):
    name = f"tarnic-test-{uuid.uuid4().hex}"
    restore_loggers(name)
    return name


def stream_handlers(logger):
    return [h for h in logger.handlers if type(h) is logging.StreamHandler]


def file_handlers(logger):
    return [h for h in logger.handlers if isinstance(h, logging.FileHandler)]


def test_default_logger_is_reused(restore_loggers):
    restore_loggers("Tarnic")
    first = get_logger()
    second = get_logger()
    assert first is second is logging.getLogger("Tarnic")
    assert first.name == "Tarnic"
    assert len(stream_handlers(first)) == 1 and file_handlers(first) == []
    assert first.level == 20 and stream_handlers(first)[0].level == 20


def test_each_call_sets_only_the_levels_of_its_handlers(fresh_name, tmp_path):
    logger = get_logger(fresh_name)
    get_logger(fresh_name, str(tmp_path / "a.log"))
    (console,) = stream_handlers(logger)
    (file_a,) = file_handlers(logger)
    get_logger(fresh_name, None, 10)
    assert logger.level == 10 and console.level == 10
    assert file_a.level == 20
    get_logger(fresh_name, str(tmp_path / "b.log"), 30)
    file_b = file_handlers(logger)[1]
    assert (logger.level, console.level, file_a.level, file_b.level) == (30, 30, 20, 30)
    # a level the logging module has no name for is accepted as well
    get_logger(fresh_name, str(tmp_path / "a.log"), 5)
    assert (logger.level, console.level, file_a.level, file_b.level) == (5, 5, 5, 30)


def test_two_files_and_console_each_get_every_line_once(fresh_name, tmp_path, capsys):
    path_a, path_b = tmp_path / "a.log", tmp_path / "b.log"
    path_a.write_text("earlier run\n")
    get_logger(fresh_name, str(path_a))
    logger = get_logger(fresh_name, str(path_b))
    assert get_logger(fresh_name, str(path_b)) is logger
    assert len(stream_handlers(logger)) == 1 and len(file_handlers(logger)) == 2
    logger.info("[2023-01-02] hello")
    logger.debug("hidden")
    for h in logger.handlers:
        h.flush()
    assert path_a.read_text() == "earlier run\n[2023-01-02] hello\n"
    assert path_b.read_text() == "[2023-01-02] hello\n"
    assert capsys.readouterr().err.count("[2023-01-02] hello") == 1


def test_file_handler_is_keyed_by_absolute_path(fresh_name, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    logger = get_logger(fresh_name, "run.log")
    get_logger(fresh_name, str(tmp_path / "run.log"))
    (handler,) = file_handlers(logger)
    assert handler.baseFilename == os.path.abspath("run.log")

    (tmp_path / "sub").mkdir()
    monkeypatch.chdir(tmp_path / "sub")
    get_logger(fresh_name, "run.log")
    assert [h.baseFilename for h in file_handlers(logger)] == [
        str(tmp_path / "run.log"),
        str(tmp_path / "sub" / "run.log"),
    ]


def test_foreign_file_handler_serves_as_console(fresh_name, tmp_path):
    logger = logging.getLogger(fresh_name)
    foreign = logging.FileHandler(str(tmp_path / "other.log"))
    foreign.setLevel(40)
    logger.addHandler(foreign)
    get_logger(fresh_name, None, 10)
    assert logger.handlers == [foreign]
    assert foreign.level == 10


def test_empty_name_gives_the_root_logger(restore_loggers):
    restore_loggers("")
    assert get_logger("") is logging.getLogger()


def test_unopenable_file_propagates_after_console_is_set(fresh_name, tmp_path):
    with pytest.raises(IsADirectoryError):
        get_logger(fresh_name, str(tmp_path), 10)
    logger = logging.getLogger(fresh_name)
    assert logger.level == 10
    assert len(stream_handlers(logger)) == 1 and file_handlers(logger) == []
    with pytest.raises(FileNotFoundError):
        get_logger(fresh_name, str(tmp_path / "missing" / "x.log"))


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"loglevel": True}, "Argument 'loglevel' has incorrect type (expected int, got bool)"),
        ({"loglevel": 20.0}, "Argument 'loglevel' has incorrect type (expected int, got float)"),
        ({"loglevel": "INFO"}, "Argument 'loglevel' has incorrect type (expected int, got str)"),
        ({"logpath": pathlib.Path("x.log")},
         "Argument 'logpath' has incorrect type (expected str, got PosixPath)"),
        ({"logname": b"x"}, "Argument 'logname' has incorrect type (expected str, got bytes)"),
    ],
)
def test_refused_argument_types_change_nothing(kwargs, message):
    name = f"tarnic-test-{uuid.uuid4().hex}"
    kwargs = {"logname": name, **kwargs}
    with pytest.raises(TypeError) as info:
        get_logger(**kwargs)
    assert str(info.value) == message
    assert name not in logging.Logger.manager.loggerDict


def test_interface():
    assert log.__all__ == ["get_logger"]
    assert get_logger.__doc__ is None
    assert str(inspect.signature(get_logger)) == (
        "(logname: 'Optional[str]' = None, logpath: 'Optional[str]' = None, "
        "loglevel: 'Optional[int]' = None) -> 'logging.Logger'"
    )
