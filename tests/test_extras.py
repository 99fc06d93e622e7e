"""Optional extras: ``import quorvik`` imports none; without its package every feature that needs
one fails with one line naming the extra to install, and the command line prints that line and
exits 2. Each call runs in a fresh interpreter where the package cannot be imported."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

DASK = ("dask", "dask.distributed", "distributed")
PGN = '[Event "x"]\n[Result "1-0"]\n\n1. e4 e5 2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7# 1-0\n'
ZSTD_MAGIC = b"\x28\xb5\x2f\xfd"


def blocked(modules: tuple[str, ...], code: str) -> subprocess.CompletedProcess[str]:
    """Runs code where the modules cannot be imported (as if their package were not installed)."""
    prelude = "import sys\n" + "".join(f"sys.modules[{m!r}] = None\n" for m in modules)
    return subprocess.run([sys.executable, "-c", prelude + code], capture_output=True, text=True)


@pytest.fixture
def files(tmp_path: Path) -> dict[str, str]:
    (tmp_path / "g.pgn").write_text(PGN)
    (tmp_path / "g.pgn.zst").write_bytes(ZSTD_MAGIC + b"\0" * 16)
    return {"PGN": str(tmp_path / "g.pgn"), "ZST": str(tmp_path / "g.pgn.zst"), "OUT": str(tmp_path / "out")}


# (blocked modules, the call, the extra its message names)
FEATURES = {
    "to_chess": (("chess",), "import quorvik; quorvik.Board().to_chess()", "chess"),
    "from_chess": (("chess",), "import quorvik; quorvik.Board.from_chess(object())", "chess"),
    "perft.distributed": (DASK, "from quorvik.perft import distributed; distributed('4k3/8/8/8/8/8/8/4K3 w - - 0 1', 2)",
                          "distributed"),
    "pgn.to_parquet(dask=True)": (DASK, "from quorvik import pgn; pgn.to_parquet('PGN', 'OUT', dask=True)",
                                  "distributed"),
    "data.convert(client=)": (DASK, "from quorvik import data; data.convert('PGN', 'OUT', client='local')",
                              "distributed"),
    "pgn.to_parquet": (("pyarrow",), "from quorvik import pgn; pgn.to_parquet('PGN', 'OUT')", "parquet"),
    "data.convert": (("pyarrow",), "from quorvik import data; data.convert('PGN', 'OUT')", "parquet"),
    "data.Dataset": (("pyarrow",), "from quorvik import data; data.Dataset('OUT')", "parquet"),
    "zstd read_plies": (("zstandard",), "from quorvik import pgn; pgn.read_plies('ZST')", "zstd"),
    "zstd read_games": (("zstandard",), "from quorvik import pgn; list(pgn.read_games('ZST'))", "zstd"),
    "env": (("gymnasium",), "import quorvik.env", "env"),
    "env.aec_env": (("pettingzoo",), "import quorvik.env; quorvik.env.aec_env()", "pettingzoo"),
}


@pytest.mark.parametrize("feature", FEATURES)
def test_a_missing_extra_is_one_line_naming_it(feature: str, files: dict[str, str]) -> None:
    modules, call, extra = FEATURES[feature]
    for name, path in files.items():
        call = call.replace(f"'{name}'", repr(path))
    code = f"try:\n    {call}\nexcept ImportError as e:\n    print(type(e).__name__, repr(str(e)))\n"
    out = blocked(modules, code)
    assert out.returncode == 0 and out.stderr == "", out.stderr
    kind, message = out.stdout.rstrip("\n").split(" ", 1)
    assert kind == "ImportError" and out.stdout.count("\n") == 1
    assert eval(message).endswith(f'pip install "quorvik[{extra}]"'), message


@pytest.mark.parametrize("args, modules, extra", [
    (["pgn", "PGN", "--to-parquet", "OUT"], ("pyarrow",), "parquet"),
    (["pgn", "ZST"], ("zstandard",), "zstd"),
    (["perft", "2", "--dask"], DASK, "distributed"),
    (["data", "convert", "PGN", "--out", "OUT"], ("pyarrow",), "parquet"),
    (["data", "info", "OUT"], ("pyarrow",), "parquet"),
], ids=["pgn --to-parquet", "pgn .zst", "perft --dask", "data convert", "data info"])
def test_the_command_line_prints_one_line_and_exits_2(args: list[str], modules: tuple[str, ...], extra: str,
                                                       files: dict[str, str]) -> None:
    argv = [files.get(a, a) for a in args]
    out = blocked(modules, f"from quorvik.cli import main\nsys.exit(main({argv!r}))")
    assert out.returncode == 2, out.stderr
    assert out.stderr.count("\n") == 1 and out.stderr.startswith(f"quorvik {args[0]}")
    assert out.stderr.rstrip("\n").endswith(f'pip install "quorvik[{extra}]"'), out.stderr


def test_importing_quorvik_imports_no_extra() -> None:
    code = ("import sys, quorvik, quorvik.batch, quorvik.pgn, quorvik.perft, quorvik.data, quorvik.svg\n"
            "quorvik.Board().push(quorvik.Move.from_uci('e2e4'))\n"
            "print(sorted({'chess', 'pyarrow', 'dask', 'distributed', 'zstandard', 'gymnasium', 'pettingzoo'}"
            " & {m.split('.')[0] for m in sys.modules}))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "[]"
