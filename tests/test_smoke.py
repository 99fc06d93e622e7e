import importlib
import json
from importlib import metadata

import pytest


def test_extension_imports_under_its_package_name():
    mod = importlib.import_module("quorvik.libquorvik")
    assert mod.__name__ == "quorvik.libquorvik"
    assert mod.__file__.endswith(".so")


def test_an_installed_wheel_carries_what_runs_and_the_stubs():
    # Run against a wheel (scripts/pythons.sh): its files as the installer recorded them.
    dist = metadata.distribution("quorvik")
    direct_url = json.loads(dist.read_text("direct_url.json") or "{}")
    if direct_url.get("dir_info", {}).get("editable"):
        pytest.skip("an editable install records no package files")
    files = {f.as_posix() for f in dist.files or () if f.parts[0] == "quorvik"}
    # No Cython sources or declarations (every .pxd names native headers the wheel lacks), headers
    # or generated C++.
    assert not {f for f in files if f.endswith((".pyx", ".pxd", ".pxi", ".h", ".cpp", ".c"))}
    assert {"quorvik/py.typed", "quorvik/libquorvik.pyi", "quorvik/_board.pyi", "quorvik/batch.pyi",
            "quorvik/_libs/libquorvik_native.so", "quorvik/data/perft_suite.txt"} <= files
