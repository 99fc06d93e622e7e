"""Optional dependencies, imported when a feature first needs them (``import quorvik`` never does)."""

from __future__ import annotations

import importlib
from typing import Any


def require(module: str, package: str, extra: str, feature: str) -> Any:
    """The module, or an ImportError of one line naming the extra that installs it."""
    try:
        return importlib.import_module(module)
    except ImportError as exc:
        raise ImportError(f"{feature} needs {package}: pip install 'quorvik[{extra}]' ({exc})") from exc
