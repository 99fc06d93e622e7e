from collections.abc import Iterable, Sequence
from typing import Any, final

import numpy as np
import numpy.typing as npt

DROP_REASON_NAMES: tuple[str, ...]
TEXT_COLUMNS: tuple[str, ...]


@final
class Converter:
    @property
    def threads(self) -> int: ...
    @property
    def pending_bytes(self) -> int: ...
    @property
    def tally(self) -> dict[str, Any]: ...
    def __init__(
        self,
        results: Iterable[str] = ("1-0", "0-1", "1/2-1/2"),
        min_elo: int | None = None,
        time_controls: Iterable[str] | None = None,
        min_plies: int = 0,
        threads: int | None = None,
        max_game_bytes: int = ...,
    ) -> None: ...
    def feed(self, data: bytes, final: bool = False) -> None: ...
    def take(self) -> dict[str, Any]: ...

def start_records(fens: Sequence[str]) -> npt.NDArray[np.void]: ...
def replay(
    codes: npt.NDArray[np.uint8],
    code_offsets: npt.NDArray[np.int64],
    plies: npt.NDArray[np.int32],
    start_index: npt.NDArray[np.int32],
    starts: npt.NDArray[np.void],
    results: npt.NDArray[np.int8],
    selection: npt.NDArray[np.int64],
    skip: int,
    threads: int,
    observation: str | None = None,
    mask: bool = False,
    slots: npt.NDArray[np.int64] | None = None,
) -> tuple[
    npt.NDArray[np.void],
    npt.NDArray[np.int32],
    npt.NDArray[np.float32],
    npt.NDArray[np.int32],
    npt.NDArray[np.int64],
    npt.NDArray[Any] | None,
    npt.NDArray[np.uint8] | None,
]: ...
