"""The environments a backtest bench runs in side by side, and its figures in columns.

A bench measures in a process of each environment and prints every figure in one table, a column
per environment:

- the interpreter it was started with, as it is;
- the same with pandas' copy-on-write on, where that pandas is a pandas 2 (PANDAS_COPY_ON_WRITE=1,
  which pandas 2 reads at import; pandas 3 always copies on write);
- pandas of the other major version: pandas 3 beside a pandas 2 (bench/pandas3/requirements.txt),
  pandas 2 beside a pandas 3 (requirements.txt, the pins of the tests), installed here into a
  throwaway environment under build/ with its pinned versions. The extension modules link no
  pandas: that environment runs the very modules the bench was started with.

A process of one environment is the bench itself with --figures, which prints its figures as one
line of JSON at the end. Environment settings (TARNIC_FRAME_BUILDER) reach every process.

The peers a bench measures itself against (bench/peers/requirements.txt) have a throwaway
environment of their own under build/ as well, made here; they run once, beside every column.
The command line every bench shares and the run through the environments are here too.
"""
from __future__ import annotations

import argparse
import hashlib
import importlib.metadata
import json
import os
import subprocess
import sys
import tempfile
import venv
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

ROOT = Path(__file__).resolve().parent.parent
OTHER_PANDAS = {2: ROOT / "bench" / "pandas3" / "requirements.txt", 3: ROOT / "requirements.txt"}
PEER_VENV = ROOT / "build" / "bench-peers"
PEER_REQUIREMENTS = ROOT / "bench" / "peers" / "requirements.txt"


def version(dist: str) -> str:
    try:
        return importlib.metadata.version(dist)
    except importlib.metadata.PackageNotFoundError:
        return "not installed"


def pandas_major() -> int:
    return int(version("pandas").split(".")[0])


def versions_line() -> str:
    """The versions the bench runs on, and the frame builder when the environment chooses it."""
    line = (f"pandas {version('pandas')}, numpy {version('numpy')}, pandas_ta {version('ft-pandas-ta')}, "
            f"Python {sys.version.split()[0]}")
    builder = os.environ.get("TARNIC_FRAME_BUILDER")
    return line + (f"; TARNIC_FRAME_BUILDER={builder}" if builder else "")


@dataclass
class Environment:
    name: str
    python: str
    settings: dict = field(default_factory=dict)


# ---------------------------------------------------------------------------
# Figures of one process
# ---------------------------------------------------------------------------


class Figures:
    """The figures of a bench in one environment: rows of a section (a label and its text, and the
    number behind it where there is one) and its targets (a text, the figure, met or not)."""

    def __init__(self):
        self.rows: list[list] = []  # [section, label, text, value]
        self.targets: list[list] = []  # [text, figure, met (True, False or None for skipped)]
        self.versions = (f"pandas {version('pandas')}, numpy {version('numpy')}, "
                         f"pandas_ta {version('ft-pandas-ta')}, Python {sys.version.split()[0]}")

    def add(self, section: str, label: str, text: str, value: float | None = None) -> None:
        self.rows.append([section, label, text, value])

    def target(self, text: str, figure: str, met: bool | None) -> None:
        self.targets.append([text, figure, met])

    def value(self, section: str, label: str) -> float | None:
        for s, l, _, v in self.rows:
            if s == section and l == label:
                return v
        return None

    def dump(self) -> str:
        return json.dumps({"versions": self.versions, "rows": self.rows, "targets": self.targets})

    @classmethod
    def load(cls, text: str) -> "Figures":
        data = json.loads(text)
        f = cls()
        f.versions, f.rows, f.targets = data["versions"], data["rows"], data["targets"]
        return f


# ---------------------------------------------------------------------------
# The environments
# ---------------------------------------------------------------------------


def pinned_python(where: Path, requirements: Path, what: str) -> tuple[Path | None, str]:
    """The interpreter of a throwaway environment at `where` holding the pins of `requirements`,
    made or brought up to date here (`what` names it while it installs), or None and why not."""
    python = where / "bin" / "python"
    stamp = where / ".requirements-sha256"
    want = hashlib.sha256(requirements.read_bytes()).hexdigest()
    try:
        if not python.exists():
            venv.EnvBuilder(with_pip=True, clear=True).create(where)
        if not stamp.exists() or stamp.read_text() != want:
            print(f"  installing {what} into {where}", flush=True)
            subprocess.run([str(python), "-m", "pip", "install", "--disable-pip-version-check", "-q", "-r",
                            str(requirements)], check=True, capture_output=True, text=True, timeout=1800)
            stamp.write_text(want)
    except (OSError, subprocess.SubprocessError) as error:
        detail = (getattr(error, "stderr", "") or str(error)).strip()
        return None, detail.splitlines()[-1] if detail else type(error).__name__
    return python, ""


def other_pandas_python() -> tuple[str | None, str]:
    """The interpreter of the environment of the other pandas, made or brought up to date here."""
    requirements = OTHER_PANDAS.get(pandas_major())
    if requirements is None:
        return None, f"no other pandas for pandas {version('pandas')}"
    major = 3 if pandas_major() == 2 else 2
    python, why = pinned_python(ROOT / "build" / f"bench-pandas{major}", requirements, f"pandas {major}")
    return (None if python is None else str(python)), why


def peer_python() -> tuple[Path | None, str]:
    """The interpreter of the peers' environment (bench/peers/requirements.txt: vectorbt,
    backtesting.py, backtrader and what they pull in), made or brought up to date here."""
    return pinned_python(PEER_VENV, PEER_REQUIREMENTS, "the peers")


def environments(other: bool = True) -> tuple[list[Environment], list[str]]:
    """The environments to measure in, and why any was left out."""
    here = f"pandas {version('pandas')}"
    envs = [Environment(here, sys.executable)]
    if pandas_major() < 3:
        envs.append(Environment(f"{here}, copy-on-write", sys.executable, {"PANDAS_COPY_ON_WRITE": "1"}))
    skipped = []
    if other:
        python, why = other_pandas_python()
        if python is None:
            skipped.append(f"the other pandas: skipped ({why})")
        else:
            theirs = subprocess.run([python, "-c", "import pandas; print(pandas.__version__)"], capture_output=True,
                                    text=True).stdout.strip()
            envs.append(Environment(f"pandas {theirs}", python))
            if int(theirs.split(".")[0]) < 3:
                envs.append(Environment(f"pandas {theirs}, copy-on-write", python, {"PANDAS_COPY_ON_WRITE": "1"}))
    return envs, skipped


def _package_path() -> str:
    """What another environment's interpreter needs on its path to import this tarnic and the
    bench: the checkout's root, and the folder the package came from (a folder of its own holding
    only the package where it came from an environment's site-packages, whose pandas it must not
    see)."""
    import tarnic

    package = Path(tarnic.__file__).resolve().parent
    paths = [str(ROOT)]
    if package.parent == ROOT / "src":
        paths.insert(0, str(package.parent))
    else:
        holder = Path(tempfile.mkdtemp(prefix="tarnic-bench-"))
        (holder / "tarnic").symlink_to(package, target_is_directory=True)
        paths.insert(0, str(holder))
    return os.pathsep.join(paths)


def measure(module: str, args: list[str], env: Environment, timeout: float = 7200) -> Figures | str:
    """The figures of `python -m module --figures args` in `env`, or why there are none."""
    settings = {**os.environ, **env.settings, "PYTHONPATH": _package_path()}
    if "PANDAS_COPY_ON_WRITE" not in env.settings:
        settings.pop("PANDAS_COPY_ON_WRITE", None)
    proc = subprocess.run([env.python, "-m", module, "--figures", *args], capture_output=True, text=True,
                          timeout=timeout, cwd=ROOT, env=settings)
    lines = proc.stdout.strip().splitlines()
    if proc.returncode != 0 or not lines:
        return (proc.stderr.strip().splitlines() or ["failed"])[-1]
    return Figures.load(lines[-1])


# ---------------------------------------------------------------------------
# Side by side
# ---------------------------------------------------------------------------


def _cell(text: str, width: int) -> str:
    return text if len(text) <= width else text[: width - 1] + "…"


def side_by_side(names: list[str], results: list[Figures | str], skipped: list[str]) -> bool:
    """Prints the figures of every environment in columns, a section at a time; True when no
    target is missed."""
    for name, result in zip(names, results):
        print(f"{name}: {result.versions if isinstance(result, Figures) else 'FAILED: ' + result}")
    for line in skipped:
        print(line)
    columns = [(n, r) for n, r in zip(names, results) if isinstance(r, Figures)]
    sections: dict[str, list[str]] = {}
    for _, f in columns:
        for section, label, _, _ in f.rows:
            labels = sections.setdefault(section, [])
            if label not in labels:
                labels.append(label)
    texts = [t for _, f in columns for _, _, t, _ in f.rows]
    width = min(36, max([len(n) for n, _ in columns] + [len(t) for t in texts] + [10]))
    label_width = max([len(label) for labels in sections.values() for label in labels] + [10])
    for section, labels in sections.items():
        print(f"{section}:")
        print(" " * (label_width + 2) + "".join(f"  {_cell(n, width):>{width}}" for n, _ in columns))
        for label in labels:
            cells = []
            for _, f in columns:
                text = next((t for s, l, t, _ in f.rows if s == section and l == label), "")
                cells.append(f"  {_cell(text, width):>{width}}")
            print(f"  {label:<{label_width}}" + "".join(cells))
    ok = all(isinstance(r, Figures) for r in results)
    targets: list[str] = []
    for _, f in columns:
        for text, _, _ in f.targets:
            if text not in targets:
                targets.append(text)
    if targets:
        print("targets:")
    for text in targets:
        print(f"  {text}")
        for name, f in columns:
            found = [(fig, met) for t, fig, met in f.targets if t == text]
            if not found:
                continue
            fig, met = found[0]
            mark = "skipped" if met is None else ("met" if met else "NOT MET")
            ok = ok and met is not False
            print(f"    [{mark:7s}] {name}: {fig}")
    return ok


# ---------------------------------------------------------------------------
# A bench's command line and its run
# ---------------------------------------------------------------------------


def bench_parser(description: str, repeat_help: str, peers_help: str, short_help: str) -> argparse.ArgumentParser:
    """The options every backtest bench takes (--repeat, --no-peers, --short, --here and the
    hidden --figures); a bench adds its own."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--repeat", type=int, default=3, help=repeat_help)
    parser.add_argument("--no-peers", action="store_true", help=peers_help)
    parser.add_argument("--short", action="store_true", help=short_help)
    parser.add_argument("--here", action="store_true", help="only this interpreter's pandas (and copy-on-write)")
    parser.add_argument("--figures", action="store_true", help=argparse.SUPPRESS)
    return parser


def run_bench(module: str, args: argparse.Namespace, short: Callable[[Figures], None], full: Callable[[Figures], None],
        beside: Callable[[list[Figures]], None], limits: str) -> int:
    """A bench's run. With --figures, the figures of this process (`short` or `full` fills them)
    as one line of JSON. Otherwise every environment's figures side by side: `beside` adds what is
    measured once for all of them (the peers) to the figures of each environment's full form, and
    the short form's last line names its `limits`. The exit status is 1 when a target is missed."""
    if args.figures:
        fig = Figures()
        (short if args.short else full)(fig)
        print(fig.dump())
        return 0
    print(versions_line(), flush=True)
    envs, skipped = environments(other=not args.here)
    child = [a for a in sys.argv[1:] if a not in ("--here", "--no-peers")]
    results = []
    for env in envs:
        print(f"measuring in {env.name} ...", flush=True)
        results.append(measure(module, child, env))
    if not args.short:
        beside([r for r in results if isinstance(r, Figures)])
    ok = side_by_side([e.name for e in envs], results, skipped)
    if args.short:
        print("short form " + ("passed" if ok else "FAILED") + f" ({limits})")
    return 0 if ok else 1
