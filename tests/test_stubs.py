"""The type stubs against the compiled module: names, enum members and the promised result types.

mypy (strict) and stubtest run over the stubs in scripts/test.sh; stubtest does not compare enum
values, and mypy cannot see what the calls really return, which is what these tests add.
"""

from __future__ import annotations

import ast
import enum
import inspect
from pathlib import Path

import numpy as np
import pytest

import quorvik
import quorvik.libquorvik as lib

# The stub beside the package under test: the source tree's, or the one a wheel installed.
STUB = Path(quorvik.__file__).with_name("libquorvik.pyi")
TREE = ast.parse(STUB.read_text())
STUB_CLASSES = {node.name: node for node in TREE.body if isinstance(node, ast.ClassDef)}


def stub_public_names() -> set[str]:
    """Names the stub declares for the module (private helpers of the stub itself left out)."""
    names: set[str] = set()
    for node in TREE.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(t.id for t in node.targets if isinstance(t, ast.Name))
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            # Only "import x as x" re-exports from a stub.
            names.update(
                a.asname for a in node.names if a.asname is not None and a.asname == a.name
            )
    stub_only = {"_MoveT", "_StateCode", "_PositionDict"}
    return names - stub_only


def test_stub_declares_exactly_the_module_namespace() -> None:
    runtime = {n for n in vars(lib) if not (n.startswith("__") and n != "__test__")}
    assert stub_public_names() == runtime


@pytest.mark.parametrize("name", ["COLOR", "PC", "SQ", "MoveFlag"])
def test_enum_members_and_values_match(name: str) -> None:
    declared = [
        (node.targets[0].id, ast.literal_eval(node.value))
        for node in STUB_CLASSES[name].body
        if isinstance(node, ast.Assign) and isinstance(node.targets[0], ast.Name)
    ]
    cls = getattr(lib, name)
    assert issubclass(cls, enum.Enum) and not issubclass(cls, int)
    assert declared == [(m.name, m.value) for m in cls]


@pytest.mark.parametrize("name", ["Move", "Quorvik"])
def test_class_members_match(name: str) -> None:
    declared = {node.name for node in STUB_CLASSES[name].body if isinstance(node, ast.FunctionDef)}
    cls = getattr(lib, name)
    runtime = {n for n, _ in inspect.getmembers(cls) if not n.startswith("_")} | {
        n for n in ("__init__", "__reduce__", "__setstate__") if n in vars(cls)
    }
    assert declared == runtime


def test_calls_return_what_the_stubs_promise() -> None:
    import typing_usage as usage  # beside this file, like helpers

    got = usage.run()
    arr = got["moves"]
    assert type(arr) is np.ndarray and arr.dtype == np.int32 and arr.shape == (20, 3)
    assert type(got["legacy_moves"]) is np.ndarray and got["legacy_moves"].dtype == np.int32
    assert all(type(s) is str for s in got["as_string"]) and len(got["as_string"]) == 20
    assert all(type(m) is lib.Move for m in got["objects"]) and len(got["objects"]) == 20
    assert type(got["uci"]) is str
    assert type(got["move_type"]) is lib.MoveFlag
    assert type(got["turn"]) is int and got["turn"] in (0, 1)
    assert type(got["state"]) is int and got["state"] in (0, 2, 4, 32, 128)
    assert type(got["perft"]) is int
    assert type(got["is_legal"]) is bool
    assert type(got["unpickled"]) is lib.Move
    assert got["dict_fen"] == "4k3/8/8/8/8/8/8/4K3 b - - 0 1"
    assert got["raw_fen"] == "4k3/8/8/8/8/8/8/4K3 w - - 0 1"
