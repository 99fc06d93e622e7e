from typing import final

import numpy as np
import numpy.typing as npt

ERROR_KINDS: tuple[str, ...]


_ErrorTuple = tuple[str, int, str, str]

@final
class Reader:
    @property
    def annotations(self) -> bool: ...
    @property
    def variations(self) -> bool: ...
    @property
    def positions(self) -> bool: ...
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
            list[tuple[int, int, npt.NDArray[np.int32]]] | None,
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
