"""pytest set-up shared by every test file; shared helpers live in helpers.py."""

from __future__ import annotations


def pytest_report_header() -> str:
    # The same tests run against the editable build, the sanitized build and an installed wheel:
    # say which one this run imports.
    import quorvik.libquorvik

    return f"quorvik under test: {quorvik.libquorvik.__file__}"
