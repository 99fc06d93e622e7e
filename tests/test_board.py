"""quorvik.Board: construction, errors and their messages, move stack, copies, value types.

python-chess is the oracle wherever the two should agree; the random-game comparison is in
test_board_differential.py.
"""

from __future__ import annotations

import copy
import os
import pickle
import random
import subprocess
import sys

import chess
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import quorvik
from quorvik import Board, Move, Piece, SquareSet
from quorvik.suite import read_suite

from helpers import CHESS_2, OLD_CHESS

EXAMPLES = int(os.environ.get("QUORVIK_HYPOTHESIS_EXAMPLES", "150"))
SETTINGS = settings(max_examples=EXAMPLES, derandomize=True, database=None, deadline=None,
                    suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much])
START = chess.STARTING_FEN
KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
SUITE_FENS = [entry.fen for entry in read_suite()]


def state(board: Board) -> tuple[str, list[Move]]:
    return board.fen(en_passant="fen"), board.move_stack


def python_chess_error(fen: str) -> str | None:
    try:
        chess.Board(fen)
    except ValueError as e:
        return str(e)
    return None


# ---------------------------------------------------------------------------------------------
# FEN text
# ---------------------------------------------------------------------------------------------

# Refused by python-chess too, with the same message.
SYNTAX_ERRORS = {
    "empty": "",
    "turn": "8/8/8/8/8/8/8/8 W",
    "castling": f"{START.split()[0]} w KQkqK - 0 1",
    "en passant": f"{START.split()[0]} w KQkq e9 0 1",
    "halfmove": f"{START.split()[0]} w KQkq - x 1",
    "negative halfmove": f"{START.split()[0]} w KQkq - -1 1",
    "fullmove": f"{START.split()[0]} w KQkq - 0 1.5",
    "negative fullmove": f"{START.split()[0]} w KQkq - 0 -3",
    "extra part": f"{START} x",
    "rows": "8/8/8/8/8/8/8 w - - 0 1",
    "two digits": "44/8/8/8/8/8/8/8 w - - 0 1",
    "tilde": "~7/8/8/8/8/8/8/8 w - - 0 1",
    "character": "rnbqkbnr/ppppXppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "columns": "rnbqkbnr/ppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
}


@pytest.mark.parametrize("fen", SYNTAX_ERRORS.values(), ids=SYNTAX_ERRORS.keys())
def test_fen_refused_by_python_chess_is_refused_with_its_message(fen: str) -> None:
    expected = python_chess_error(fen)
    assert expected is not None
    with pytest.raises(ValueError) as e:
        Board(fen)
    assert str(e.value) == expected


# Accepted by python-chess, which flags them with is_valid(): the core cannot play them, the free
# rules do, as python-chess does.
INVALID = {
    "no white king": "8/8/8/8/8/8/8/k7 w - - 0 1",
    "two black kings": "k6k/8/8/8/8/8/8/K7 w - - 0 1",
    "pawn on rank 8": "P3k3/8/8/8/8/8/8/4K3 w - - 0 1",
    "kings touch": "8/8/8/3kK3/8/8/8/8 w - - 0 1",
    "opposite check": "4k3/4R3/8/8/8/8/8/4K3 w - - 0 1",
    "bad en passant": f"{START.split()[0]} w KQkq e3 0 1",
    "rights without a rook": "4k3/8/8/8/8/8/8/4K3 w K - 0 1",
    "pawn on rank 1, empty board above": "8/8/8/8/8/8/8/P3K2k w - - 0 1",
}


@pytest.mark.parametrize("fen", INVALID.values(), ids=INVALID.keys())
def test_positions_python_chess_flags_invalid_load_and_play_as_there(fen: str) -> None:
    ours, theirs = Board(fen), chess.Board(fen)
    assert not theirs.is_valid() and not ours.is_valid() and int(ours.status()) == int(theirs.status())
    assert (ours.fen(), ours.castling_rights, ours.ep_square) == (theirs.fen(), theirs.castling_rights, theirs.ep_square)
    assert sorted(m.uci() for m in ours.legal_moves) == sorted(m.uci() for m in theirs.legal_moves)
    for move in theirs.legal_moves:
        ours.push_uci(move.uci())
        theirs.push(move)
        assert ours.fen(en_passant="fen") == theirs.fen(en_passant="fen")
        ours.pop()
        theirs.pop()


def test_chess960_castling_letters_are_refused() -> None:
    fen = "4k3/8/8/8/8/8/8/1R2K3 w B - 0 1"
    with pytest.raises(ValueError) as e:
        Board(fen)
    assert str(e.value) == f"castling rights other than K, Q, k, q, A, H, a, h (Chess960) are not supported: {fen!r}"


def test_clocks_stop_at_two_to_the_53() -> None:
    """python-chess takes clocks of any size; ours are 64-bit with room to count on."""
    edge = Board("4k3/8/8/8/8/8/8/4K3 b - - 9007199254740992 9007199254740992")
    edge.push_san("Kd7")
    assert edge.fen().endswith(" 9007199254740993 9007199254740993")
    for field, fen in [("half-move clock", "4k3/8/8/8/8/8/8/4K3 w - - 9007199254740993 1"),
                       ("fullmove number", "4k3/8/8/8/8/8/8/4K3 w - - 0 99999999999999999999999")]:
        with pytest.raises(ValueError, match=rf"^{field} above 2\*\*53 in fen: '{fen}'$"):
            Board(fen)


@pytest.mark.parametrize("bad", [12, b"8/8"], ids=["int", "bytes"])
def test_fen_of_the_wrong_kind(bad: object) -> None:
    with pytest.raises(TypeError, match="fen must be a str"):
        Board(bad)  # type: ignore[arg-type]


def test_failed_set_fen_changes_nothing() -> None:
    b = Board()
    b.push_san("e4")
    before = state(b)
    with pytest.raises(ValueError, match="invalid castling part"):
        b.set_fen("8/8/8/8/8/8/8/k7 w KK1 - 0 1")
    assert state(b) == before


CASTLING = {
    "X-FEN corners": ("r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", "KQkq"),
    "rights without their rook": ("r3k3/8/8/8/8/8/8/4K2R w KQkq - 0 1", "Kq"),
    "king off e1": ("r3k2r/8/8/8/8/8/8/R2K3R w KQkq - 0 1", "kq"),
    "repeated letters": ("r3k2r/8/8/8/8/8/8/R3K2R w KK - 0 1", "K"),
}


@pytest.mark.parametrize("fen, rights", CASTLING.values(), ids=CASTLING.keys())
def test_castling_rights_read_and_cleaned_as_python_chess_does(fen: str, rights: str) -> None:
    assert Board(fen).fen().split()[2] == rights == chess.Board(fen).fen().split()[2]


def test_texts_python_chess_reads_alike() -> None:
    for fen in ["  " + START + "\t\n", START.replace(" ", "\u3000"), "4k3/8/8/8/8/8/8/4K3",
                "4k3/8/8/8/8/8/8/4K3 b", "4k3/8/8/8/8/8/8/4K3 w - - 1_0 +0", "4K~3/8/8/8/8/8/8/4k3 w - -"]:
        assert Board(fen).fen() == chess.Board(fen).fen(), fen


FEN_ALPHABET = "rnbqkpRNBQKP12345678/ wb-KQkqAHah0123456789e~x"


@st.composite
def mutated_fens(draw: st.DrawFn) -> str:
    chars = list(draw(st.sampled_from(SUITE_FENS + [START, KIWIPETE])))
    for _ in range(draw(st.integers(1, 3))):
        i = draw(st.integers(0, len(chars)))
        kind = draw(st.integers(0, 2))
        c = draw(st.sampled_from(FEN_ALPHABET))
        if kind == 0:
            chars.insert(i, c)
        elif kind == 1 and i < len(chars):
            del chars[i]
        elif i < len(chars):
            chars[i] = c
    return "".join(chars)


@SETTINGS
@given(fen=st.one_of(mutated_fens(), st.text(FEN_ALPHABET, max_size=80), st.text(max_size=30)))
def test_any_fen_text_is_read_as_python_chess_reads_it(fen: str) -> None:
    """Refused by python-chess: refused with its message. Refused by us only: flagged invalid by
    python-chess. Accepted by both: the same position, moves and FEN text."""
    expected = python_chess_error(fen)
    try:
        ours = Board(fen)
    except ValueError as e:
        if expected is None:
            assert not chess.Board(fen).is_valid() or "above 2**53" in str(e)
        else:
            assert str(e) == expected
        return
    assert expected is None
    theirs = chess.Board(fen)
    assert ours.fen() == theirs.fen()
    assert sorted(m.uci() for m in ours.legal_moves) == sorted(m.uci() for m in theirs.legal_moves)


# ---------------------------------------------------------------------------------------------
# Moves: playing, errors and their messages
# ---------------------------------------------------------------------------------------------

MOVE_ERRORS = [
    ("push_uci", "e2e5", quorvik.IllegalMoveError, "illegal uci: 'e2e5' in {fen}"),
    ("push_uci", "e2", quorvik.InvalidMoveError, "expected uci string to be of length 4 or 5: 'e2' in {fen}"),
    ("push_uci", "e2e2", quorvik.InvalidMoveError, "invalid uci (use 0000 for null moves): 'e2e2' in {fen}"),
    ("push_uci", "e2e4k7", quorvik.InvalidMoveError, "expected uci string to be of length 4 or 5: 'e2e4k7' in {fen}"),
    ("push_uci", "z2e4", quorvik.InvalidMoveError, "invalid uci: 'z2e4' in {fen}"),
    ("push_uci", "é2e4", quorvik.InvalidMoveError, "invalid uci: 'é2e4' in {fen}"),
    ("push_uci", "N@f3", quorvik.IllegalMoveError, "illegal uci: 'N@f3' in {fen}"),
    ("push_san", "Nd4", quorvik.IllegalMoveError, "illegal san: 'Nd4' in {fen}"),
    ("push_san", "Nc3", quorvik.AmbiguousMoveError, "ambiguous san: 'Nc3' in {fen}"),
    ("push_san", "Xe4", quorvik.InvalidMoveError, "invalid san: 'Xe4' in {fen}"),
    ("push_san", "e4,e5", quorvik.InvalidMoveError, "unsupported multi-leg move: 'e4,e5' in {fen}"),
    ("push_san", "O-O-O", quorvik.IllegalMoveError, "illegal san: 'O-O-O' in {fen}"),
    ("push_san", "b7b8", quorvik.IllegalMoveError, "missing promotion piece type: 'b7b8' in {fen}"),
    ("push_san", "b7c8", quorvik.IllegalMoveError, "no matching legal move for b7c8q (b7 -> c8) in {fen}"),
    ("push_san", "e1h1", quorvik.IllegalMoveError, "no matching legal move for e1g1 (e1 -> h1) in {fen}"),
    ("push_san", "b8=K", quorvik.IllegalMoveError, "illegal san: 'b8=K' in {fen}"),
]
# White: knights on b1 and d1 both reach c3, a pawn on b7 promotes, no castling rights.
ERROR_FEN = "4k3/1P6/8/8/8/8/7P/1N1NK3 w - - 0 1"


@pytest.mark.parametrize("method, text, error, message", MOVE_ERRORS, ids=[f"{m} {t}" for m, t, *_ in MOVE_ERRORS])
def test_bad_moves_raise_with_text_and_fen_and_change_nothing(method: str, text: str, error: type, message: str) -> None:
    b = Board(ERROR_FEN)
    b.push_san("h3")
    b.push_san("Kd7")
    before = state(b)
    with pytest.raises(error) as e:
        getattr(b, method)(text)
    assert str(e.value) == message.format(fen=b.fen())
    assert isinstance(e.value, ValueError)
    assert state(b) == before
    # python-chess refuses it with the same exception (its text lacks the FEN for syntax errors).
    theirs = chess.Board(b.fen())
    with pytest.raises(getattr(chess, error.__name__)):
        getattr(theirs, method)(text)


def test_push_refuses_an_illegal_move_and_changes_nothing() -> None:
    b = Board()
    before = state(b)
    for move in [Move(12, 36), Move(4, 6), Move(12, 28, quorvik.QUEEN), Move(52, 44)]:
        with pytest.raises(quorvik.IllegalMoveError) as e:
            b.push(move)
        assert str(e.value) == f"illegal move: {move!r} in {b.fen()}"
        assert state(b) == before
    with pytest.raises(TypeError, match="expected a quorvik.Move or a chess.Move, got str"):
        b.push("e2e4")  # type: ignore[arg-type]


def test_san_forms_python_chess_reads() -> None:
    b = Board("r3k2r/1P6/8/8/8/8/8/R3K2R w KQkq - 0 1")
    for text, uci in [("0-0", "e1g1"), ("O-O-O+", "e1c1"), ("b8Q", "b7b8q"), ("b8=n", "b7b8n"), ("bxa8=Q+", "b7a8q"),
                      ("Rxa8+", "a1a8"), ("Ra1xa8", "a1a8"), ("e1h1", "e1g1"), ("b7b8r", "b7b8r"), ("Ke1-f1", "e1f1")]:
        assert b.parse_san(text).uci() == uci == chess.Board(b.fen()).parse_san(text).uci()
    assert b.push_uci("e1h1").uci() == "e1g1"  # python-chess reads a king onto its rook as castling
    assert b.pop() == Move.from_uci("e1g1")


@pytest.mark.parametrize(
    "text", [pytest.param("a1a1", marks=CHESS_2), "0000", pytest.param("a1a1q", marks=CHESS_2), "e2e4", "e2e2", "a1a2"]
)
@pytest.mark.parametrize("method", ["parse_uci", "push_uci"])
def test_uci_on_a_board_reads_as_python_chess_reads_it(method: str, text: str) -> None:
    # "a1a1" is python-chess's Move(A1, A1), the null move; it raised here.
    def outcome(board: Board | chess.Board) -> tuple[str, str]:
        try:
            move = getattr(board, method)(text)
        except ValueError as e:
            return type(e).__name__, board.fen()
        return move.uci(), board.fen()

    assert outcome(Board()) == outcome(chess.Board())


def test_pop_and_peek_on_an_empty_stack() -> None:
    b = Board()
    with pytest.raises(IndexError, match="^pop from an empty move stack$"):
        b.pop()
    with pytest.raises(IndexError, match="^peek at an empty move stack$"):
        b.peek()
    assert b.fen() == START


def test_null_moves() -> None:
    b = Board()
    assert b.push_san("--") == Move.null() and not Move.null()
    assert b.fen() == "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 1 1"
    assert b.san(Move.null()) == "--" and b.peek() == Move.null()
    b.push_uci("0000")
    assert b.fen() == "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 2 2"
    assert [b.pop(), b.pop()] == [Move.null(), Move.null()] and b.fen() == START
    # In check too, as python-chess plays it: the position it leaves has the side not to move in
    # check, which the free rules play on.
    check = Board("4k3/8/8/8/8/8/8/r3K3 w - - 0 1")
    theirs = chess.Board(check.fen())
    check.push_san("--")
    theirs.push(chess.Move.null())
    assert not check.is_valid() and check.was_into_check() and check.status() == theirs.status()
    assert sorted(m.uci() for m in check.legal_moves) == sorted(m.uci() for m in theirs.legal_moves)
    assert "a1e1" in [m.uci() for m in check.legal_moves]  # the king may be taken
    assert check.pop() == Move.null() and check.is_valid()


def test_en_passant_conventions() -> None:
    b = Board()
    b.push_san("e4")
    assert b.fen().split()[3] == "-" and b.fen(en_passant="fen").split()[3] == "e3"
    assert b.ep_square == quorvik.E3 and not b.has_legal_en_passant()
    b = Board("4k3/8/8/8/3p4/8/4P3/4K3 w - - 0 1")
    b.push_san("e4")
    assert b.fen().split()[3] == "e3" and b.has_legal_en_passant()
    with pytest.raises(ValueError, match="en_passant must be"):
        b.fen(en_passant="always")  # type: ignore[arg-type]


# ---------------------------------------------------------------------------------------------
# Long games, copies, pickling, equality
# ---------------------------------------------------------------------------------------------

def test_long_games_pop_back_to_the_start() -> None:
    """Past the core's 256-ply history, in random games and in a knight shuffle."""
    rng = random.Random(7)
    for fen in [START, KIWIPETE]:
        b, theirs = Board(fen), chess.Board(fen)
        fens = [b.fen(en_passant="fen")]
        for _ in range(700):
            moves = list(theirs.legal_moves)
            if not moves:
                break
            move = rng.choice([m for m in moves if not theirs.is_zeroing(m)] or moves)
            theirs.push(move)
            b.push_uci(move.uci())
            fens.append(b.fen(en_passant="fen"))
        assert b.fen() == theirs.fen() and len(b.move_stack) == len(fens) - 1
        middle = b.copy()
        for _ in range(len(fens) - 1):
            fens.pop()
            b.pop()
            assert b.fen(en_passant="fen") == fens[-1]
        assert b.fen(en_passant="fen") == chess.Board(fen).fen(en_passant="fen")
        assert middle.fen() == theirs.fen() and len(middle.move_stack) == len(theirs.move_stack)
    shuffle = Board()
    for _ in range(150):
        for san in ("Nf3", "Nf6", "Ng1", "Ng8"):
            shuffle.push_san(san)
    theirs = shuffle.to_chess()
    assert shuffle.is_fivefold_repetition() and theirs.is_fivefold_repetition()
    assert shuffle.outcome() == quorvik.Outcome(quorvik.Termination.SEVENTYFIVE_MOVES, None)  # first in line
    assert str(theirs.outcome()) == "Outcome(termination=<Termination.SEVENTYFIVE_MOVES: 4>, winner=None)"
    while shuffle.move_stack:
        shuffle.pop()
    assert shuffle.fen() == START


def test_copies_and_pickles_keep_the_game() -> None:
    b = Board()
    for san in ["e4", "e5", "Nf3", "Nc6", "Ng1", "Nb8", "Nf3", "Nc6"]:
        b.push_san(san)
    for other in (b.copy(), copy.copy(b), copy.deepcopy(b), pickle.loads(pickle.dumps(b))):
        assert other == b and other.move_stack == b.move_stack and other.is_repetition(2)
        other.pop()
        assert len(b.move_stack) == 8  # independent
    fresh = b.copy(stack=False)
    assert fresh == b and not fresh.move_stack and not fresh.is_repetition(2)
    last = b.copy(stack=3)
    five = Board()
    for san in ["e4", "e5", "Nf3", "Nc6", "Ng1"]:
        five.push_san(san)
    assert last == b and last.move_stack == b.move_stack[-3:] and last.root() == five
    with pytest.raises(ValueError, match="non-negative"):
        b.copy(stack=-1)


def test_equality_is_python_chess_equality() -> None:
    """Same position and clocks; the moves that led there do not count."""
    a, b = Board(), Board()
    for san in ["Nf3", "Nf6", "Ng1", "Ng8"]:
        a.push_san(san)
    assert a != b and a.zobrist_hash() == b.zobrist_hash()  # clocks differ, the position does not
    assert a == Board(a.fen())
    assert (a == Board(a.fen())) == (chess.Board(a.fen()) == a.to_chess())
    assert a != "board" and Board() == Board(START)
    with pytest.raises(TypeError, match="unhashable"):
        hash(a)


def test_hash_follows_python_chess_transpositions() -> None:
    no_ep = Board("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1")
    after_e4 = Board()
    after_e4.push_san("e4")
    assert after_e4.zobrist_hash() == no_ep.zobrist_hash()  # e3 cannot be taken: not part of the key
    legal_ep = Board("4k3/8/8/8/3p4/8/4P3/4K3 w - - 0 1")
    legal_ep.push_san("e4")
    same_placement = Board(legal_ep.fen().replace(" e3 ", " - "))
    assert legal_ep.zobrist_hash() != same_placement.zobrist_hash()
    rights = {Board(f"r3k2r/8/8/8/8/8/8/R3K2R w {c} - 0 1").zobrist_hash() for c in ["KQkq", "Qkq", "Kkq", "KQq", "KQk", "-"]}
    assert len(rights) == 6
    assert Board().zobrist_hash() != Board(START.replace(" w ", " b ")).zobrist_hash()


# ---------------------------------------------------------------------------------------------
# Reading the board, value types, display
# ---------------------------------------------------------------------------------------------

def test_board_reads_agree_with_python_chess() -> None:
    b, theirs = Board(KIWIPETE), chess.Board(KIWIPETE)
    for sq in range(64):
        assert str(b.piece_at(sq)) == str(theirs.piece_at(sq))
        assert (b.piece_type_at(sq), b.color_at(sq)) == (theirs.piece_type_at(sq), theirs.color_at(sq))
    assert (b.pawns, b.knights, b.bishops, b.rooks, b.queens, b.kings) == (
        theirs.pawns, theirs.knights, theirs.bishops, theirs.rooks, theirs.queens, theirs.kings)
    assert b.occupied_co[quorvik.WHITE] == theirs.occupied_co[chess.WHITE]
    assert list(b.pieces(quorvik.KNIGHT, quorvik.BLACK)) == list(theirs.pieces(chess.KNIGHT, chess.BLACK))
    assert b.king(quorvik.WHITE) == theirs.king(chess.WHITE) == quorvik.E1
    for text in ["e1g1", "e5f7", "d5e6", "e2a6", "a2a3", "e1c1"]:
        m, t = Move.from_uci(text), chess.Move.from_uci(text)
        assert (b.is_capture(m), b.is_castling(m), b.is_en_passant(m), b.is_zeroing(m)) == (
            theirs.is_capture(t), theirs.is_castling(t), theirs.is_en_passant(t), theirs.is_zeroing(t))
    assert str(b) == str(theirs) and repr(b) == repr(theirs)
    assert "<pre>" in b._repr_html_() and KIWIPETE in b._repr_html_()
    with pytest.raises(IndexError, match="0-63, got 64"):
        b.piece_at(64)
    with pytest.raises(ValueError, match="piece_type must be 1-6"):
        b.pieces(0, True)


@pytest.mark.parametrize("text", ["e2e4", "e7e8q", "e7e8k", "e7e8p", pytest.param("a1a1", marks=CHESS_2), "0000",
                                  "e2e2", "E2e4", "e7e8Q", "e2e", "e2e4e5", "P@e4", "e2-e4", "h8h1"])
def test_move_from_uci_agrees_with_python_chess(text: str) -> None:
    try:
        expected: str = chess.Move.from_uci(text).uci()
    except chess.InvalidMoveError as e:
        with pytest.raises(quorvik.InvalidMoveError) as ours:
            Move.from_uci(text)
        assert str(ours.value) == str(e)
        return
    if "@" in text:  # python-chess reads drops; standard chess has none
        with pytest.raises(quorvik.InvalidMoveError, match="drops are not supported"):
            Move.from_uci(text)
        return
    m = Move.from_uci(text)
    assert m.uci() == expected and repr(m) == repr(chess.Move.from_uci(text)) and bool(m) == bool(chess.Move.from_uci(text))


def test_move_is_an_immutable_value() -> None:
    a, b = Move(12, 28), Move.from_uci("e2e4")
    assert a == b and hash(a) == hash(b) and a is not b and {a: 1}[b] == 1
    assert a != Move(12, 28, quorvik.QUEEN) and a != "e2e4"
    assert (a.from_square, a.to_square, a.promotion, a.drop) == (12, 28, None, None)
    assert pickle.loads(pickle.dumps(a)) == a and copy.copy(a) is a
    with pytest.raises(AttributeError):
        a.from_square = 3  # type: ignore[misc]
    for args, error in [((64, 0), ValueError), ((0, -1), ValueError), ((0, 1, 7), ValueError), ((0, 1, "q"), TypeError),
                        ((1.5, 2), TypeError)]:
        with pytest.raises(error):
            Move(*args)  # type: ignore[arg-type]


def test_piece_and_square_set_values() -> None:
    for symbol in "PNBRQKpnbrqk":
        ours, theirs = Piece.from_symbol(symbol), chess.Piece.from_symbol(symbol)
        assert (ours.piece_type, ours.color, ours.symbol(), hash(ours), repr(ours)) == (
            theirs.piece_type, theirs.color, theirs.symbol(), hash(theirs), repr(theirs))
        assert ours == Piece(ours.piece_type, ours.color) and pickle.loads(pickle.dumps(ours)) == ours
    with pytest.raises(ValueError, match="invalid piece symbol"):
        Piece.from_symbol("x")
    for mask in [0, 1, 0x8100000000000081, 0xFFFF00000000FFFF, 2**64 - 1]:
        ours_set, theirs_set = SquareSet(mask), chess.SquareSet(mask)
        assert (list(ours_set), list(reversed(ours_set)), len(ours_set), int(ours_set), bool(ours_set)) == (
            list(theirs_set), list(reversed(theirs_set)), len(theirs_set), int(theirs_set), bool(theirs_set))
        assert str(ours_set) == str(theirs_set)
        assert OLD_CHESS or repr(ours_set) == repr(theirs_set)  # see CHESS_2
        assert ours_set == mask and ours_set == SquareSet(list(ours_set)) and (63 in ours_set) == (63 in theirs_set)
    assert 64 not in SquareSet(-1) and "a1" not in SquareSet(1) and 1.0 not in SquareSet(2)
    numpy = pytest.importorskip("numpy")
    assert SquareSet(numpy.uint64(6)) == SquareSet([numpy.int8(1), 2]) == 6 and numpy.int64(2) in SquareSet(6)
    with pytest.raises(ValueError, match="squares must be 0-63, got 64"):
        SquareSet([1, 64])


def test_names_and_constants_follow_python_chess() -> None:
    assert (quorvik.WHITE, quorvik.BLACK) == (chess.WHITE, chess.BLACK)
    assert [quorvik.PAWN, quorvik.KING] == [chess.PAWN, chess.KING] and quorvik.PIECE_TYPES == chess.PIECE_TYPES
    assert quorvik.SQUARE_NAMES == chess.SQUARE_NAMES and quorvik.H8 == chess.H8 == 63
    assert quorvik.square_name(28) == "e4" and quorvik.parse_square("e4") == 28
    assert [t.name for t in quorvik.Termination] == [t.name for t in chess.Termination][:7]
    assert [t.value for t in quorvik.Termination] == [t.value for t in chess.Termination][:7]
    assert quorvik.STARTING_FEN == chess.STARTING_FEN


def test_importing_quorvik_is_cheap_and_leaves_python_chess_alone() -> None:
    code = ("import sys, quorvik; assert 'quorvik._board' not in sys.modules; "
            "from quorvik import *; Board().outcome(); assert 'chess' not in sys.modules")
    subprocess.run([sys.executable, "-c", code], check=True)


# ---------------------------------------------------------------------------------------------
# Game state (the random games in the differential test cover the rest)
# ---------------------------------------------------------------------------------------------

ENDINGS = {
    "fool's mate": "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3",
    "stalemate": "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",
    "bare kings": "8/8/4k3/8/8/3K4/8/8 w - - 0 1",
    "knight against queen": "8/8/4k3/8/8/3K4/8/4Nq2 w - - 0 1",
    "bishops on one colour": "8/8/4k3/2b5/8/3K4/8/B7 w - - 0 1",
    "seventy-five moves": "8/8/4k3/8/8/3K4/8/R7 w - - 150 100",
    "fifty moves": "8/8/4k3/8/8/3K4/8/R7 w - - 100 80",
    "fifty on the next move": "8/8/4k3/8/8/3K4/4P3/R7 w - - 99 80",
    "mate with the clock at 150": "7k/5Q2/6K1/8/8/8/8/8 w - - 150 100",
}


@pytest.mark.parametrize("fen", ENDINGS.values(), ids=ENDINGS.keys())
def test_endings_agree_with_python_chess(fen: str) -> None:
    ours, theirs = Board(fen), chess.Board(fen)
    for claim in (False, True):
        o, t = ours.outcome(claim_draw=claim), theirs.outcome(claim_draw=claim)
        assert (o and (o.termination.name, o.winner, o.result())) == (t and (t.termination.name, t.winner, t.result()))
        assert ours.is_game_over(claim_draw=claim) == theirs.is_game_over(claim_draw=claim)
        assert ours.result(claim_draw=claim) == theirs.result(claim_draw=claim)
    assert (ours.can_claim_fifty_moves(), ours.can_claim_draw()) == (theirs.can_claim_fifty_moves(), theirs.can_claim_draw())


# ---------------------------------------------------------------------------------------------
# Arguments of every kind to every method
# ---------------------------------------------------------------------------------------------

ARGUMENT_ERRORS = (TypeError, ValueError, IndexError, OverflowError, AttributeError, AssertionError)
junk = st.one_of(
    st.none(), st.booleans(), st.integers(-3, 70), st.sampled_from([2**31, -(2**63), 2**80]),
    st.floats(allow_nan=True), st.text(max_size=6), st.binary(max_size=4), st.lists(st.integers(0, 3), max_size=2),
    st.sampled_from([Move(12, 28), Move.null(), Move(52, 60, 5), chess.Move.from_uci("e2e4"), Piece(1, True),
                     {36: Piece(6, True)}, quorvik.flip_vertical, quorvik.shift_up, {"bm": Move(12, 28)}]),
)
METHODS = sorted(n for n in dir(Board) if not n.startswith("__") and callable(getattr(Board, n)))
CLASSMETHODS = {"from_chess", "empty", "from_epd", "from_packed"}
KEYWORDS = ["fen", "move", "uci", "san", "square", "color", "piece_type", "count", "claim_draw", "stack",
            "en_passant", "shredder", "board", "promoted", "from_mask", "to_mask", "occupied", "operations",
            "mask", "piece", "ignore_counters", "invert_color", "borders", "x"]


@SETTINGS
@given(
    fen=st.sampled_from([START, KIWIPETE] + SUITE_FENS),
    calls=st.lists(st.tuples(st.sampled_from(METHODS), st.lists(junk, max_size=3),
                             st.dictionaries(st.sampled_from(KEYWORDS), junk, max_size=2)), max_size=8),
)
def test_any_arguments_to_any_method(fen: str, calls: list[tuple[str, list[object], dict[str, object]]]) -> None:
    b = Board(fen)
    for name, args, kwargs in calls:
        try:
            getattr(b, name)(*args, **kwargs)
        except ARGUMENT_ERRORS:
            pass
        # Whatever happened, the board is whole: python-chess, given the same game, agrees.
        theirs = b.to_chess()
        assert (b.fen(), int(b.status())) == (theirs.fen(), int(theirs.status()))
        assert sorted(m.uci() for m in b.legal_moves) == sorted(m.uci() for m in theirs.legal_moves)
        if name not in CLASSMETHODS:
            with pytest.raises(TypeError, match="doesn't apply to a 'float' object"):
                getattr(Board, name)(1.5, *args, **kwargs)


def test_calls_return_what_the_stubs_promise() -> None:
    import typing_board_usage as usage  # beside this file, like helpers

    got = usage.run()
    assert type(got["move"]) is Move and all(type(m) is Move for m in got["moves"])
    assert type(got["piece"]) is Piece and type(got["squares"]) is SquareSet
    assert type(got["hash"]) is int and 0 <= got["hash"] < 2**64
    assert type(got["outcome"]) is quorvik.Outcome and type(got["to_chess"]) is chess.Board
    assert got["ep_square"] == quorvik.E3  # after 1. e4, whether or not it can be taken
