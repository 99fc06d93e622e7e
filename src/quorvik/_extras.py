"""Optional dependencies, imported when a feature first needs them (``import quorvik`` never does).

Every feature that needs one asks :func:`require`; a missing package is an ImportError of one
line naming the extra that installs it, which the command line prints as its error line.
"""

from __future__ import annotations

import importlib as _importlib
import types as _types


def require(module: str, package: str, extra: str, feature: str) -> _types.ModuleType:
    """The module, or an ImportError of one line: ``{feature} needs {package}: pip install "quorvik[{extra}]"``."""
    try:
        return _importlib.import_module(module)
    except ImportError as exc:
        message = f'{feature} needs {package}: pip install "quorvik[{extra}]"'
        if not isinstance(exc, ModuleNotFoundError):
            # Installed but broken: what broke is worth the rest of the line.
            message += f" ({exc})"
        raise ImportError(message, name=module) from exc
