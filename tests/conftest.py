"""pytest set-up shared by every test file; shared helpers live in helpers.py."""

from __future__ import annotations

import signal

import chess
import pytest

# python-chess 1.x (the newest on Python 3.10) lacks parts of the 2.x API some oracle checks use:
# comment lists (the generated PGN collections), Status's values, the board transforms. There those
# checks are left to Python 3.11 and later; quorvik's own behaviour is the same on every version.
OLD_CHESS = int(chess.__version__.split(".")[0]) < 2
collect_ignore = ["test_board_surface.py"] if OLD_CHESS else []
_CHESS_2_MODULES = {"test_pgn_write.py"}
_CHESS_2_FIXTURES = {"generated", "collection", "converted"}
_CHESS_2_TESTS = {"test_positions_python_chess_flags_invalid_load_and_play_as_there", "test_null_moves"}
_CHESS_2_PAGES = {"docs/board.md"}


def pytest_configure() -> None:
    # A run started in the background by a non-interactive shell inherits SIGINT ignored, and so
    # would every process it starts; the Ctrl-C tests need their children to answer it.
    if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)


def pytest_collection_modifyitems(items: list[pytest.Item]) -> None:
    if not OLD_CHESS:
        return
    skip = pytest.mark.skip(reason=f"python-chess {chess.__version__}: this oracle check needs python-chess 2")
    for item in items:
        name = getattr(item, "originalname", item.name)
        page = getattr(item, "callspec", None) and str(item.callspec.params.get("page", ""))
        if (item.path.name in _CHESS_2_MODULES or name in _CHESS_2_TESTS
                or _CHESS_2_FIXTURES & set(getattr(item, "fixturenames", ()))
                or any(str(page).endswith(p) for p in _CHESS_2_PAGES)):
            item.add_marker(skip)


def pytest_report_header() -> str:
    # The same tests run against the editable build, the sanitized build and an installed wheel:
    # say which one this run imports.
    import quorvik.libquorvik

    return f"quorvik under test: {quorvik.libquorvik.__file__}"
