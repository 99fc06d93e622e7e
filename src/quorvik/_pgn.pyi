from typing import Any, final

import numpy as np
import numpy.typing as npt

ERROR_KINDS: tuple[str, ...]


_ErrorTuple = tuple[str, int, str, str]
# Per node: comments, NAGs, starting comments, starting NAGs.
_Notes = tuple[list[list[str]], list[list[int]], list[list[str]], list[list[int]]]

def write_game(
    headers: list[tuple[str, str]],
    moves: npt.NDArray[np.int32],
    comments: list[list[str]] | None,
    nags: list[list[int]] | None,
    root_comments: list[str],
    root_nags: list[int],
    variations: list[dict[str, Any]] | None,
    columns: int,
    file: bool,
) -> str: ...

@final
class Reader:
    @property
    def annotations(self) -> bool: ...
    @property
    def variations(self) -> bool: ...
    @property
    def positions(self) -> bool: ...
    @property
    def comments(self) -> bool: ...
    @property
    def threads(self) -> int: ...
    @property
    def games_read(self) -> int: ...
    @property
    def pending_bytes(self) -> int: ...
    @property
    def more(self) -> bool: ...
    def __init__(
        self,
        annotations: bool = False,
        variations: bool = False,
        threads: int | None = None,
        max_game_bytes: int = ...,
        encoding: str = "utf-8",
        positions: bool = False,
        comments: bool = False,
    ) -> None: ...
    def feed(
        self, data: bytes, final: bool = False
    ) -> list[
        tuple[
            int,
            dict[str, str],
            npt.NDArray[np.int32],
            list[_ErrorTuple],
            npt.NDArray[np.float64] | None,
            list[tuple[int, int, npt.NDArray[np.int32], _Notes | None]] | None,
            _Notes | None,
        ]
    ]: ...
    def feed_plies(
        self, data: bytes, final: bool = False
    ) -> tuple[
        npt.NDArray[np.int64],
        list[dict[str, str]],
        list[list[_ErrorTuple] | None],
        npt.NDArray[np.int64],
        npt.NDArray[np.int32],
        npt.NDArray[np.float64] | None,
        npt.NDArray[np.void] | None,
    ]: ...
