"""Type stubs for quorvik.libquorvik, the compiled chess legal-move generator."""

import sys as sys
from collections.abc import Iterable
from enum import Enum as Enum
from enum import auto as auto
from typing import (
    Any,
    Literal,
    NoReturn,
    SupportsInt,
    TypedDict,
    TypeVar,
    overload,
    type_check_only,
)

import numpy
import numpy.typing as npt
from typing_extensions import disjoint_base

np = numpy

# The state codes a generator reports: checkmate, stalemate, check, open, illegal.
_StateCode = Literal[0, 2, 4, 32, 128]

@type_check_only
class _PositionDict(TypedDict, total=False):
    raw: Iterable[tuple[int, int]]  # (PC value, SQ value) pairs
    position: Iterable[tuple[str, str]]  # (PC name, SQ name) pairs, such as ("K", "e1")
    turn: bool  # True: White to move (the default)
    epsq: int  # en passant square, 64 (NO_SQUARE) for none
    castling: str  # FEN castling field, such as "KQkq"

class COLOR(Enum):
    WHITE = 0
    BLACK = 1

class PC(Enum):
    P = 0
    N = 1
    B = 2
    R = 3
    Q = 4
    K = 5
    p = 8
    n = 9
    b = 10
    r = 11
    q = 12
    k = 13
    NO_PIECE = 14

class SQ(Enum):
    a1 = 0
    b1 = 1
    c1 = 2
    d1 = 3
    e1 = 4
    f1 = 5
    g1 = 6
    h1 = 7
    a2 = 8
    b2 = 9
    c2 = 10
    d2 = 11
    e2 = 12
    f2 = 13
    g2 = 14
    h2 = 15
    a3 = 16
    b3 = 17
    c3 = 18
    d3 = 19
    e3 = 20
    f3 = 21
    g3 = 22
    h3 = 23
    a4 = 24
    b4 = 25
    c4 = 26
    d4 = 27
    e4 = 28
    f4 = 29
    g4 = 30
    h4 = 31
    a5 = 32
    b5 = 33
    c5 = 34
    d5 = 35
    e5 = 36
    f5 = 37
    g5 = 38
    h5 = 39
    a6 = 40
    b6 = 41
    c6 = 42
    d6 = 43
    e6 = 44
    f6 = 45
    g6 = 46
    h6 = 47
    a7 = 48
    b7 = 49
    c7 = 50
    d7 = 51
    e7 = 52
    f7 = 53
    g7 = 54
    h7 = 55
    a8 = 56
    b8 = 57
    c8 = 58
    d8 = 59
    e8 = 60
    f8 = 61
    g8 = 62
    h8 = 63
    NO_SQUARE = 64

class MoveFlag(Enum):
    QUIET = 0
    DOUBLE_PUSH = 1
    OO = 2
    OOO = 3
    CAPTURE = 8
    EN_PASSANT = 10
    PROMOTION_KNIGHT = 4
    PROMOTION_BISHOP = 5
    PROMOTION_ROOK = 6
    PROMOTION_QUEEN = 7
    CAPTURE_PROMOTION_KNIGHT = 12
    CAPTURE_PROMOTION_BISHOP = 13
    CAPTURE_PROMOTION_ROOK = 14
    CAPTURE_PROMOTION_QUEEN = 15

@disjoint_base
class Move:
    def __init__(
        self, from_square: SupportsInt, to_square: SupportsInt, flags: SupportsInt
    ) -> None: ...
    @property
    def from_square_str(self) -> str: ...
    @property
    def to_square_str(self) -> str: ...
    @property
    def uci(self) -> str: ...
    @property
    def move_type(self) -> MoveFlag: ...
    @property
    def is_capture(self) -> bool: ...
    @property
    def is_promotion(self) -> bool: ...
    @property
    def is_castle(self) -> bool: ...
    @property
    def is_en_passant(self) -> bool: ...
    @property
    def from_square(self) -> int: ...
    @property
    def to_square(self) -> int: ...
    @property
    def flags(self) -> int: ...
    def __reduce__(self) -> tuple[Any, ...]: ...
    def __setstate__(self, pickle_state: tuple[Any, ...]) -> None: ...

@disjoint_base
class Quorvik:
    def __init__(self, input: str | _PositionDict | None = None, strict: bool = True) -> None: ...
    def __reduce__(self) -> NoReturn: ...
    def __setstate__(self, pickle_state: object) -> NoReturn: ...
    def set_fen(self, fen: str) -> None: ...
    def fen(self) -> str: ...
    def print(self) -> None: ...
    def turn(self) -> Literal[0, 1]: ...
    def move_piece(self, _from: SupportsInt, _to: SupportsInt) -> None: ...
    def play(self, _from: SupportsInt, _to: SupportsInt, flags: SupportsInt) -> None: ...
    def perft(self, depth: SupportsInt) -> int: ...
    def is_legal(self) -> bool: ...
    def state(self, color: SupportsInt) -> _StateCode: ...
    # The listing's form follows the flags: return_objects wins over as_string.
    @overload
    def moves(
        self,
        as_string: bool = False,
        color: SupportsInt | None = None,
        *,
        return_objects: Literal[True],
    ) -> list[Move]: ...
    @overload
    def moves(
        self, as_string: bool, color: SupportsInt | None, return_objects: Literal[True]
    ) -> list[Move]: ...
    @overload
    def moves(
        self,
        as_string: Literal[True],
        color: SupportsInt | None = None,
        return_objects: Literal[False] = False,
    ) -> list[str]: ...
    @overload
    def moves(
        self,
        as_string: Literal[False] = False,
        color: SupportsInt | None = None,
        return_objects: Literal[False] = False,
    ) -> npt.NDArray[numpy.int32]: ...
    @overload
    def moves(
        self,
        as_string: bool = False,
        color: SupportsInt | None = None,
        return_objects: bool = False,
    ) -> npt.NDArray[numpy.int32] | list[str] | list[Move]: ...
    def legal_moves(self) -> list[Move]: ...

def moves(fen: str | None, w: bool) -> npt.NDArray[numpy.int32]: ...
def perft(fen: str | _PositionDict | None, depth: SupportsInt) -> int: ...
# A TypeVar, not 3.12's def f[T] syntax: type checkers running on 3.10 and 3.11 parse stubs too.
_MoveT = TypeVar("_MoveT", bound=Move)

def _unpickle_Move(
    cls: type[_MoveT], checksum: SupportsInt, pickle_state: tuple[Any, ...] | None
) -> _MoveT: ...

__test__: dict[str, Any]
