"""Typed use of quorvik.libquorvik: checked by mypy (scripts/test.sh), run by tests/test_stubs.py.

Each assert_type states what the stubs promise; run() makes the same calls at run time so that a
test can compare the promised types with the real ones.
"""

from __future__ import annotations

from typing import Any, Literal

import numpy as np
import numpy.typing as npt
from typing_extensions import assert_type  # typing.assert_type is new in 3.11

from quorvik import libquorvik
from quorvik.libquorvik import COLOR, PC, SQ, Move, MoveFlag, Quorvik


def run() -> dict[str, Any]:
    """Make one call of each kind; return the results by name."""
    q = Quorvik()
    arr = q.moves()
    assert_type(arr, npt.NDArray[np.int32])
    texts = q.moves(as_string=True)
    assert_type(texts, list[str])
    objs = q.moves(return_objects=True)
    assert_type(objs, list[Move])
    # return_objects wins over as_string, positionally too.
    assert_type(q.moves(True, None, True), list[Move])
    assert_type(q.moves(True, 1), list[str])
    assert_type(q.moves(color=COLOR.BLACK.value), npt.NDArray[np.int32])
    flag: bool = bool(len(arr))
    assert_type(q.moves(as_string=flag), npt.NDArray[np.int32] | list[str] | list[Move])
    assert_type(q.legal_moves(), list[Move])

    m = objs[0]
    assert_type(m.uci, str)
    assert_type(m.move_type, MoveFlag)
    assert_type(m.from_square, int)
    assert_type(m.is_capture, bool)
    q.play(m.from_square, m.to_square, m.flags)
    row = q.moves()[0]
    q.play(*row)

    assert_type(q.turn(), Literal[0, 1])
    assert_type(q.perft(2), int)
    assert_type(q.fen(), str)
    assert_type(q.is_legal(), bool)
    state = q.state(q.turn())
    assert_type(state, Literal[0, 2, 4, 32, 128])

    d = Quorvik({"position": [("K", "e1"), ("k", "e8")], "turn": False, "castling": ""})
    raw = Quorvik({"raw": [(PC.K.value, SQ.e1.value), (PC.k.value, SQ.e8.value)]}, strict=False)
    assert_type(libquorvik.perft(None, 1), int)
    assert_type(libquorvik.moves(None, True), npt.NDArray[np.int32])
    again = libquorvik._unpickle_Move(Move, 0x79E79BE, (1, 12, 28))
    assert_type(again, Move)
    assert_type(SQ.e4.value, Literal[28])
    return {
        "moves": arr,
        "as_string": texts,
        "objects": objs,
        "move": m,
        "uci": m.uci,
        "move_type": m.move_type,
        "turn": q.turn(),
        "state": state,
        "perft": q.perft(2),
        "is_legal": q.is_legal(),
        "dict_fen": d.fen(),
        "raw_fen": raw.fen(),
        "legacy_moves": libquorvik.moves(None, True),
        "unpickled": again,
    }


def rejected(q: Quorvik, m: Move) -> None:
    """Calls the stubs must refuse; never run. Strict mypy reports an ignore that is not needed."""
    Quorvik(b"8/8/8/8/8/8/8/8 w - - 0 1")  # type: ignore[arg-type]
    Quorvik({"position": [("K", 4)]})  # type: ignore[arg-type]
    q.set_fen(None)  # type: ignore[arg-type]
    q.perft("3")  # type: ignore[arg-type]
    q.moves(color=COLOR.WHITE)  # type: ignore[call-overload]
    m.flags = 3  # type: ignore[misc]
    libquorvik.moves(b"", True)  # type: ignore[arg-type]


if __name__ == "__main__":
    for name, value in run().items():
        print(name, type(value).__name__)
