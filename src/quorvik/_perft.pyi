"""Native side of quorvik.perft: the perft table, work plans and threaded counting."""

from collections.abc import Callable

from typing_extensions import Self, disjoint_base

MAX_SPLIT_DEPTH: int

@disjoint_base
class Table:
    """A perft table of a given size in bytes (rounded down to 64-byte buckets, at least one)."""

    def __new__(cls, nbytes: int) -> Self: ...
    @property
    def nbytes(self) -> int: ...

def plan(
    fen: str, max_split: int, min_items: int, divide: bool
) -> tuple[int, list[tuple[int, int, int]], list[str], list[list[tuple[int, int]]]]: ...
def count(
    fens: list[str],
    depth: int,
    table: Table,
    threads: int,
    progress: Callable[[int, int, int], object] | None = None,
    weights: list[int] | None = None,
    interval_ms: int = 50,
    root_ply: int = 0,
) -> list[int]: ...
