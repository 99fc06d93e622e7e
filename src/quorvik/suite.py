"""Perft suite files: one position a line, ``FEN ;D1 n ;D2 n ...``; ``#`` starts a comment line.

The command line's ``suite`` and ``bench`` read them through :func:`read_suite`; the
standard suite ships with the package as ``quorvik/data/perft_suite.txt``.
"""

from __future__ import annotations

import os as _os
import re as _re
from collections.abc import Iterable as _Iterable
from collections.abc import Iterator as _Iterator
from dataclasses import dataclass as _dataclass
from importlib import resources as _resources
from typing import TYPE_CHECKING as _TYPE_CHECKING
from typing import TextIO as _TextIO

if _TYPE_CHECKING:  # importlib.resources.abc is new in 3.11
    from importlib.resources.abc import Traversable as _Traversable

__all__ = ["DEFAULT_SUITE_NAME", "MAX_LINE_LENGTH", "SuiteEntry", "default_suite", "parse_suite", "read_suite"]

DEFAULT_SUITE_NAME = "perft_suite.txt"

# Far beyond any suite line (a FEN text is under 100 characters); a file with a longer line,
# such as /dev/zero, is refused at that line instead of being read whole into memory.
MAX_LINE_LENGTH = 4096

_COUNT = _re.compile(r"D(\d+)\s+(\d+)")


@_dataclass(frozen=True)
class SuiteEntry:
    """One position of a suite: its FEN text and the expected leaf count per depth."""

    fen: str
    counts: tuple[tuple[int, int], ...]  # (depth, leaf nodes), in file order
    source: str  # where it was read, "file:line", for messages
    line: int

    def depths(self) -> list[int]:
        """Return the listed depths in ascending order."""
        return sorted(d for d, _ in self.counts)

    def expected(self, depth: int) -> int | None:
        """Return the listed count for depth, or None if the file does not list it."""
        for d, n in self.counts:
            if d == depth:
                return n
        return None


def default_suite() -> _Traversable:
    """Return the shipped standard suite as an importlib resource."""
    return _resources.files("quorvik") / "data" / DEFAULT_SUITE_NAME  # joinpath(a, b) is 3.11's


def parse_suite(lines: _Iterable[str], source: str = "<suite>") -> list[SuiteEntry]:
    """Parse suite lines; raise ValueError naming source and line for a malformed one."""
    entries: list[SuiteEntry] = []
    for number, raw in enumerate(lines, start=1):
        where = f"{source}:{number}"
        if len(raw.rstrip("\r\n")) > MAX_LINE_LENGTH:
            raise ValueError(f"{where}: line longer than {MAX_LINE_LENGTH} characters")
        text = raw.strip()
        if not text or text.startswith("#"):
            continue
        fen, *fields = (part.strip() for part in text.split(";"))
        if not fen:
            raise ValueError(f"{where}: no FEN text before the first ';'")
        if not fields:
            raise ValueError(f"{where}: no ';D<depth> <nodes>' counts after the FEN text")
        counts: list[tuple[int, int]] = []
        for field in fields:
            match = _COUNT.fullmatch(field)
            if match is None:
                raise ValueError(f"{where}: expected 'D<depth> <nodes>', got {field!r}")
            depth, nodes = int(match.group(1)), int(match.group(2))
            if any(d == depth for d, _ in counts):
                raise ValueError(f"{where}: depth {depth} listed twice")
            counts.append((depth, nodes))
        entries.append(SuiteEntry(fen, tuple(counts), where, number))
    return entries


def read_suite(path: str | _os.PathLike[str] | None = None) -> list[SuiteEntry]:
    """Read a suite file (the shipped standard suite when path is None).

    Raises OSError when the file cannot be read and ValueError (UnicodeDecodeError
    included) when it is not a suite.
    """
    if path is None:
        resource = default_suite()
        return parse_suite(resource.read_text(encoding="utf-8").splitlines(), str(resource))
    with open(path, encoding="utf-8") as f:
        return parse_suite(_capped_lines(f), _os.fspath(path))


def _capped_lines(f: _TextIO) -> _Iterator[str]:
    # A line longer than the cap comes out as one piece of MAX_LINE_LENGTH + 1 characters,
    # which parse_suite refuses.
    while line := f.readline(MAX_LINE_LENGTH + 1):
        yield line


del annotations  # the future import's name: no part of the API
