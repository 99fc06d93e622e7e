"""The arguments every call on native threads shares, checked one way everywhere.

``threads``: ``None`` is one thread per core this process may run on (its CPU affinity, so a
container or ``taskset`` limit is respected); otherwise an int from 1 to :data:`MAX_THREADS`.
``errors``: one of the words a call allows, such as ``"raise"`` or ``"mark"``.
Paths: what ``open()`` takes (str, bytes, ``os.PathLike``), as str.
"""

from __future__ import annotations

import operator
import os
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from typing_extensions import TypeIs

PathArg = str | bytes | os.PathLike[str] | os.PathLike[bytes]

#: The most threads one call may start.
MAX_THREADS = 1024


def default_threads() -> int:
    """The thread count of ``threads=None``: the cores this process may run on, at least one."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):  # no affinity on this platform
        return max(1, os.cpu_count() or 1)


def threads(value: object) -> int:
    """The thread count asked for, or the error for what was given."""
    if value is None:
        return default_threads()
    if isinstance(value, bool):  # an int, but never meant as a count
        raise TypeError("threads must be an int or None, got bool")
    try:
        n = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"threads must be an int or None, got {type(value).__name__}") from None
    if not 1 <= n <= MAX_THREADS:
        raise ValueError(f"threads must be 1-{MAX_THREADS}, got {n}")
    return n


def choice(name: str, value: object, allowed: tuple[str, ...]) -> str:
    """``value`` if it is one of the ``allowed`` words, else the error naming them."""
    if isinstance(value, str) and value in allowed:
        return value
    words = ", ".join(repr(a) for a in allowed[:-1]) + " or " + repr(allowed[-1]) if len(allowed) > 1 else repr(allowed[0])
    raise ValueError(f"{name} must be {words}, got {value!r}")


def is_path(value: object) -> TypeIs[PathArg]:
    """Whether a value names a file as ``open()`` takes it (and is no open file)."""
    return isinstance(value, (str, bytes, os.PathLike))


def path(value: PathArg) -> str:
    """A path as str; bytes are decoded as the file system decodes them, so open() gets them back."""
    return os.fsdecode(os.fspath(value))
