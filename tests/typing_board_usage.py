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
    mixed = Board(chess.Board())
    assert_type(mixed.san(chess.Move.from_uci("e2e4")), str)
    mixed.push(chess.Move.from_uci("e2e4"))
    assert_type(Board.starting_fen, str)
    assert_type(e4.promotion, int | None)
    assert_type(Board().outcome(), Outcome | None)
    edited = Board(None)
    edited.set_piece_at(quorvik.E1, Piece(quorvik.KING, quorvik.WHITE))
    edited.castling_rights = quorvik.BB_H1
    edited.ep_square = None
    assert_type(edited.status(), quorvik.Status)
    assert_type(edited.is_valid(), bool)
    assert_type(edited.king(quorvik.BLACK), int | None)
    assert_type(b.attacks(quorvik.E4), SquareSet)
    assert_type(b.attackers_mask(quorvik.WHITE, quorvik.E5), int)
    assert_type(b.pin(quorvik.BLACK, quorvik.E5), SquareSet)
    assert_type(b.piece_map(), dict[int, Piece])
    assert_type(b.epd({"bm": [Move.from_uci("g8f6")], "id": "x"}), str)
    ops = Board.from_epd(b.epd() + " bm Nf6;")[1]
    assert_type(ops, dict[str, None | str | int | float | Move | list[Move]])
    assert_type(list(b.generate_legal_moves(quorvik.BB_RANK_1)), list[Move])
    assert_type(b.lan(Move.from_uci("g8f6")), str)
    assert_type(b.gives_check(Move.from_uci("g8f6")), bool)
    assert_type(b.mirror(), Board)
    assert_type(b.transform(quorvik.flip_horizontal), Board)
    assert_type(Board.from_packed(b.pack()), Board)
    assert_type(b.unicode(borders=True), str)
    assert_type(quorvik.square_name(quorvik.square(4, 3)), str)
    assert_type(Piece.from_symbol("Q").unicode_symbol(invert_color=True), str)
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
