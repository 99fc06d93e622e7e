"""Arbitrary input through the Python API fails cleanly or succeeds; it never takes the process down."""

import chess
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from quorvik.libquorvik import Move, Quorvik

FEN_CHARS = "pnbrqkPNBRQK12345678/ wb-KQkqabcdefgh0123456789 \x00.x"
INT32 = st.integers(-2**31, 2**31 - 1)
SMALL = st.integers(-3, 70)

common = settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])


def exercise(q):
    """Every read-only query; their results must hang together."""
    a = q.moves()
    assert a.shape[1] == 3
    assert len(q.moves(as_string=True)) == len(q.legal_moves()) == len(a)
    assert q.perft(1) == (len(a) if q.is_legal() else 0)
    q.perft(2)
    q.moves(color=1 - q.turn())
    q.state(0)
    return q.fen()


@common
@given(st.text(alphabet=FEN_CHARS, max_size=90), st.booleans())
def test_arbitrary_fen_text(text, strict):
    try:
        q = Quorvik(text, strict)
    except ValueError:
        return
    fen = exercise(q)
    # What the generator writes, it reads back to the same text.
    assert Quorvik(fen, strict=False).fen() == fen


@common
@given(st.lists(st.tuples(st.integers(-2, 16), st.integers(-2, 66)), max_size=40),
       st.booleans(), st.integers(-2, 66), st.text(alphabet="KQkq-x", max_size=6))
def test_arbitrary_piece_lists(pieces, turn, epsq, castling):
    try:
        q = Quorvik({"raw": pieces, "turn": turn, "epsq": epsq, "castling": castling}, strict=False)
    except ValueError:
        return
    exercise(q)


@common
@given(st.lists(st.tuples(st.sampled_from(["move", "play", "listed"]), SMALL, SMALL, st.integers(-2, 17)),
                max_size=40))
def test_arbitrary_edits_and_plays(steps):
    q = Quorvik("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1")
    for kind, a, b, flags in steps:
        try:
            if kind == "move":
                q.move_piece(a, b)
            elif kind == "play":
                q.play(a, b, flags)
            else:
                rows = q.moves()
                if len(rows):
                    q.play(*rows[(a * 7 + b) % len(rows)])
        except ValueError:
            pass
        exercise(q)


@common
@given(st.lists(st.integers(0, 10**6), min_size=1, max_size=60))
def test_listed_moves_agree_with_python_chess_along_random_games(choices):
    q, board = Quorvik(), chess.Board()
    for c in choices:
        rows = q.moves()
        assert len(rows) == board.legal_moves.count()
        if not len(rows):
            break
        row = rows[c % len(rows)]
        q.play(*row)
        board.push(chess.Move.from_uci(Move(*row).uci))
    assert q.fen() == board.fen(en_passant="fen")


@common
@given(INT32, INT32, INT32)
def test_any_move_fields(f, t, fl):
    m = Move(f, t, fl)
    for name in ("from_square_str", "to_square_str", "uci", "move_type"):
        try:
            getattr(m, name)
        except (IndexError, ValueError):
            pass
    assert m.is_capture == (fl >= 8)
