"""Typed use of quorvik.batch: checked by mypy (scripts/test.sh), run by tests/test_batch.py.

Each assert_type states what the stubs promise; run() makes the calls at run time so that a test
can compare the promised types with the real ones.
"""

from __future__ import annotations

from typing import Any

import numpy as np
import numpy.typing as npt
from typing_extensions import assert_type  # typing.assert_type is new in 3.11

from quorvik import Board, batch

FENS = ["rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "8/P1k5/K7/8/8/8/8/8 w - - 0 1"]


def run() -> dict[str, Any]:
    """One call of each kind; the results by name."""
    packed = batch.from_fens(FENS)
    assert_type(packed, npt.NDArray[np.void])
    fens = batch.to_fens(packed)
    assert_type(fens, list[str])
    marked = batch.to_fens(packed, errors="mark")
    assert_type(marked, list[str | None])
    boards = batch.to_boards(packed)
    assert_type(boards, list[Board])
    assert_type(batch.to_boards(FENS, errors="mark"), list[Board | None])
    assert_type(batch.from_boards(boards), npt.NDArray[np.void])
    assert_type(batch.move_counts([boards[0], FENS[1]]), npt.NDArray[np.int32])
    moves, offsets = batch.legal_moves(packed, threads=2)
    assert_type(moves, npt.NDArray[np.int32])
    assert_type(offsets, npt.NDArray[np.int64])
    actions, _ = batch.legal_actions(FENS)
    assert_type(actions, npt.NDArray[np.int32])
    counts = batch.move_counts(packed)
    assert_type(counts, npt.NDArray[np.int32])
    codes = batch.states(packed, errors="mark")
    assert_type(codes, npt.NDArray[np.uint8])
    checks = batch.in_check(packed)
    assert_type(checks, npt.NDArray[np.bool_])
    nodes = batch.perft(packed, 2)
    assert_type(nodes, npt.NDArray[np.int64])
    after = batch.play(packed, moves[offsets[:-1]])
    assert_type(after, npt.NDArray[np.void])
    mask = batch.legal_action_mask(packed)
    assert_type(mask, npt.NDArray[np.bool_])
    bits = batch.legal_action_mask(packed, packbits=True)
    assert_type(bits, npt.NDArray[np.uint8])
    first = batch.action_to_move(packed, actions[offsets[:-1]])
    assert_type(first, npt.NDArray[np.int32])
    back = batch.move_to_action(packed, first)
    assert_type(back, npt.NDArray[np.int32])
    ucis = batch.move_to_uci(first)
    assert_type(ucis, list[str])
    again = batch.uci_to_move(packed, ucis)
    assert_type(again, npt.NDArray[np.int32])
    planes = batch.planes(packed)
    assert_type(planes, npt.NDArray[np.uint8])
    floats = batch.planes(packed, view="white", dtype=np.float32)
    assert_type(floats, npt.NDArray[np.float32])
    return {
        "packed": packed, "fens": fens, "marked": marked, "moves": moves, "offsets": offsets,
        "actions": actions, "counts": counts, "codes": codes, "checks": checks, "nodes": nodes,
        "after": after, "mask": mask, "bits": bits, "first": first, "back": back, "ucis": ucis,
        "again": again, "planes": planes, "floats": floats,
    }
