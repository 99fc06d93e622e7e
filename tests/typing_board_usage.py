"""Typed use of quorvik.Board: checked by mypy --strict (scripts/test.sh), run by tests/test_board.py.

Each assert_type states what the stubs promise; run() makes the calls at run time so that a test
can compare the promised types with the real ones.
"""

from __future__ import annotations

from typing import Any

import chess
from typing_extensions import assert_type  # typing.assert_type is new in 3.11

import quorvik
from quorvik import Board, Move, Outcome, Piece, SquareSet


def run() -> dict[str, Any]:
    """Make one call of each kind; return the results by name."""
    b = Board()
    e4 = b.push_san("e4")
    assert_type(e4, Move)
    assert_type(b.push_uci("e7e5"), Move)
    assert_type(b.san(Move.from_uci("g1f3")), str)
    assert_type(b.legal_moves, quorvik.LegalMoveGenerator)
    moves = list(b.legal_moves)
    assert_type(moves, list[Move])
    assert_type(b.piece_at(quorvik.E4), Piece | None)
    assert_type(b.pieces(quorvik.PAWN, quorvik.WHITE), SquareSet)
    assert_type(b.turn, bool)
    assert_type(b.ep_square, int | None)
    assert_type(b.fen(en_passant="fen"), str)
    assert_type(b.zobrist_hash(), int)
    assert_type(b.outcome(claim_draw=True), Outcome | None)
    assert_type(b.pop(), Move)
    assert_type(b.copy(stack=False), Board)
    assert_type(b.to_chess(), chess.Board)
    assert_type(Board.from_chess(chess.Board()), Board)
    assert_type(e4.promotion, int | None)
    assert_type(Board().outcome(), Outcome | None)
    return {
        "move": e4,
        "moves": moves,
        "piece": b.piece_at(quorvik.E1),
        "squares": b.pieces(quorvik.PAWN, quorvik.WHITE),
        "hash": b.zobrist_hash(),
        "outcome": Board("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1").outcome(),
        "to_chess": b.to_chess(),
        "ep_square": b.ep_square,
    }
