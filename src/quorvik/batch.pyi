"""Type stubs for quorvik.batch: chess positions by the million, on native threads."""

from collections.abc import Sequence
from typing import Literal, SupportsIndex, overload

import chess
import numpy
import numpy.typing as npt

from quorvik._board import Board

__all__ = [
    "ACTIONS", "PACKED_DTYPE", "PLANES", "STATUS_BAD_FEN", "STATUS_ILLEGAL", "STATUS_ILLEGAL_MOVE", "STATUS_OK",
    "action_to_move", "from_boards", "from_fens", "in_check", "legal_action_mask", "legal_actions", "legal_moves",
    "move_counts", "move_to_action", "move_to_uci", "perft", "planes", "play", "states", "to_boards", "to_fens",
    "uci_to_move",
]

# Positions: a packed array (PACKED_DTYPE), or FEN text with Boards standing in for their FEN.
_FenRows = Sequence[str | Board | chess.Board] | npt.NDArray[numpy.str_]
_Positions = npt.NDArray[numpy.void] | _FenRows
_Texts = Sequence[str] | npt.NDArray[numpy.str_]
_Errors = Literal["raise", "mark"]
_Threads = SupportsIndex | None
_Moves = npt.NDArray[numpy.int32]
_Offsets = npt.NDArray[numpy.int64]

PACKED_DTYPE: numpy.dtype[numpy.void]
ACTIONS: int
PLANES: int
STATUS_OK: int
STATUS_BAD_FEN: int
STATUS_ILLEGAL: int
STATUS_ILLEGAL_MOVE: int

def from_fens(fens: _FenRows, *, errors: _Errors = "raise", threads: _Threads = None) -> npt.NDArray[numpy.void]: ...
@overload
def to_fens(positions: _Positions, *, errors: Literal["raise"] = "raise", threads: _Threads = None) -> list[str]: ...
@overload
def to_fens(positions: _Positions, *, errors: _Errors, threads: _Threads = None) -> list[str | None]: ...
def from_boards(boards: Sequence[Board | chess.Board], *, errors: _Errors = "raise") -> npt.NDArray[numpy.void]: ...
@overload
def to_boards(positions: _Positions, *, errors: Literal["raise"] = "raise", threads: _Threads = None) -> list[Board]: ...
@overload
def to_boards(positions: _Positions, *, errors: _Errors, threads: _Threads = None) -> list[Board | None]: ...
def legal_moves(positions: _Positions, *, errors: _Errors = "raise", threads: _Threads = None) -> tuple[_Moves, _Offsets]: ...
def legal_actions(
    positions: _Positions, *, errors: _Errors = "raise", threads: _Threads = None
) -> tuple[npt.NDArray[numpy.int32], _Offsets]: ...
def move_counts(positions: _Positions, *, errors: _Errors = "raise", threads: _Threads = None) -> npt.NDArray[numpy.int32]: ...
def states(positions: _Positions, *, errors: _Errors = "raise", threads: _Threads = None) -> npt.NDArray[numpy.uint8]: ...
def in_check(positions: _Positions, *, errors: _Errors = "raise", threads: _Threads = None) -> npt.NDArray[numpy.bool_]: ...
def perft(
    positions: _Positions, depth: SupportsIndex, *, errors: _Errors = "raise", threads: _Threads = None
) -> npt.NDArray[numpy.int64]: ...
def play(
    positions: _Positions, moves: npt.ArrayLike, *, errors: _Errors = "raise", threads: _Threads = None
) -> npt.NDArray[numpy.void]: ...
@overload
def legal_action_mask(
    positions: _Positions, *, packbits: Literal[False] = False, errors: _Errors = "raise", threads: _Threads = None
) -> npt.NDArray[numpy.bool_]: ...
@overload
def legal_action_mask(
    positions: _Positions, *, packbits: Literal[True], errors: _Errors = "raise", threads: _Threads = None
) -> npt.NDArray[numpy.uint8]: ...
@overload
def legal_action_mask(
    positions: _Positions, *, packbits: bool, errors: _Errors = "raise", threads: _Threads = None
) -> npt.NDArray[numpy.bool_] | npt.NDArray[numpy.uint8]: ...
def action_to_move(
    positions: _Positions, actions: npt.ArrayLike, *, errors: _Errors = "raise", threads: _Threads = None
) -> _Moves: ...
def move_to_action(
    positions: _Positions, moves: npt.ArrayLike, *, errors: _Errors = "raise", threads: _Threads = None
) -> npt.NDArray[numpy.int32]: ...
def uci_to_move(positions: _Positions, ucis: _Texts, *, errors: _Errors = "raise", threads: _Threads = None) -> _Moves: ...
@overload
def move_to_uci(moves: npt.ArrayLike, *, errors: Literal["raise"] = "raise") -> list[str]: ...
@overload
def move_to_uci(moves: npt.ArrayLike, *, errors: _Errors) -> list[str | None]: ...
@overload
def planes(
    positions: _Positions,
    *,
    view: Literal["mover", "white"] = "mover",
    dtype: type[numpy.uint8] | numpy.dtype[numpy.uint8] | Literal["uint8", "u1"] = ...,
    errors: _Errors = "raise",
    threads: _Threads = None,
) -> npt.NDArray[numpy.uint8]: ...
@overload
def planes(
    positions: _Positions,
    *,
    view: Literal["mover", "white"] = "mover",
    dtype: type[numpy.float32] | numpy.dtype[numpy.float32] | Literal["float32", "f4"],
    errors: _Errors = "raise",
    threads: _Threads = None,
) -> npt.NDArray[numpy.float32]: ...
