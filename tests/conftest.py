"""pytest set-up shared by every test file; shared helpers live in helpers.py."""

from __future__ import annotations

import signal


def pytest_configure() -> None:
    # A run started in the background by a non-interactive shell inherits SIGINT ignored, and so
    # would every process it starts; the Ctrl-C tests need their children to answer it.
    if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)


def pytest_report_header() -> str:
    # The same tests run against the editable build, the sanitized build and an installed wheel:
    # say which one this run imports.
    import quorvik.libquorvik

    return f"quorvik under test: {quorvik.libquorvik.__file__}"
