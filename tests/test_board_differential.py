"""Differential test of quorvik.Board against python-chess.

Seeded random games from the start and from every perft-suite position. At every ply the two
boards must agree on: the legal moves; the SAN of every legal move (identical text), python-chess's
SAN read back by ours, and a handful of other spellings of the same moves (read alike, or refused
with the same error); FEN text in all three en passant conventions; clocks, castling rights, en
passant square and piece bitboards; check, checkmate, stalemate, insufficient material; the
fifty- and seventy-five-move rules, repetitions (counts 2 to 5) and the threefold claim; outcome()
with and without claim_draw. Our zobrist_hash() must be equal exactly when python-chess's
transposition key is. After each game both boards pop back to the start, and the game goes through
from_chess, to_chess, copy and pickle.

Games come in three styles: uniform moves, "shufflers" that prefer reversible moves and moving a
piece back (repetitions, long clocks), and "capturers" that prefer captures (bare endings). Now and
then a null move is played.

The default run takes well under a minute. The long run (positions compared printed with -s):

    QUORVIK_BOARD_GAMES=35 QUORVIK_BOARD_PLIES=150 \\
        python -m pytest tests/test_board_differential.py -s
"""

from __future__ import annotations

import os
import pickle
import random
from collections.abc import Iterator

import chess
import pytest

import quorvik
from quorvik.suite import read_suite

GAMES = int(os.environ.get("QUORVIK_BOARD_GAMES", "3"))
PLIES = int(os.environ.get("QUORVIK_BOARD_PLIES", "40"))
VARIANTS_PER_PLY = 2

FIGURES = {"games": 0, "positions": 0, "sans": 0, "spellings": 0}
HASH_OF_KEY: dict[object, int] = {}
KEY_OF_HASH: dict[int, object] = {}

ERRORS = {
    chess.InvalidMoveError: quorvik.InvalidMoveError,
    chess.IllegalMoveError: quorvik.IllegalMoveError,
    chess.AmbiguousMoveError: quorvik.AmbiguousMoveError,
}


@pytest.fixture(scope="module", autouse=True)
def report_figures() -> Iterator[None]:
    yield
    print(f"\nboard differential: {FIGURES['games']} games, {FIGURES['positions']} positions, "
          f"{FIGURES['sans']} SANs, {FIGURES['spellings']} other spellings compared")


def start_fens() -> list[str]:
    return [chess.STARTING_FEN] + [entry.fen for entry in read_suite()]


def outcome_of(board: chess.Board | quorvik.Board, claim: bool) -> tuple[str, bool | None] | None:
    o = board.outcome(claim_draw=claim)
    return None if o is None else (o.termination.name, o.winner)


def compare(ours: quorvik.Board, theirs: chess.Board, where: str) -> None:
    fen = theirs.fen()
    where = f"{where} at {fen}"
    assert ours.fen() == fen, where
    assert ours.fen(en_passant="fen") == theirs.fen(en_passant="fen"), where
    assert ours.fen(en_passant="xfen") == theirs.fen(en_passant="xfen"), where
    assert ours.fen(shredder=True) == theirs.fen(shredder=True), where
    assert (ours.turn, ours.halfmove_clock, ours.fullmove_number, ours.ply()) == (
        theirs.turn, theirs.halfmove_clock, theirs.fullmove_number, theirs.ply()), where
    assert ours.ep_square == theirs.ep_square, where
    assert ours.castling_rights == theirs.clean_castling_rights(), where
    assert ours.has_legal_en_passant() == theirs.has_legal_en_passant(), where
    for color in chess.COLORS:
        for piece_type in chess.PIECE_TYPES:
            assert ours.pieces_mask(piece_type, color) == theirs.pieces_mask(piece_type, color), where
        assert ours.has_insufficient_material(color) == theirs.has_insufficient_material(color), where
        assert ours.has_kingside_castling_rights(color) == theirs.has_kingside_castling_rights(color)
        assert ours.has_queenside_castling_rights(color) == theirs.has_queenside_castling_rights(color)
    assert ours.occupied == theirs.occupied, where

    # Moves and their SAN, read back by ours.
    legal = {m.uci(): m for m in theirs.legal_moves}
    assert sorted(m.uci() for m in ours.legal_moves) == sorted(legal), where
    assert len(ours.legal_moves) == len(legal), where
    for text, move in legal.items():
        san = theirs.san(move)
        mine = quorvik.Move.from_uci(text)
        assert ours.san(mine) == san, f"{text} {where}"
        assert ours.parse_san(san).uci() == text, f"{san} {where}"
        assert (ours.is_capture(mine), ours.is_en_passant(mine), ours.is_castling(mine), ours.is_zeroing(mine),
                ours.gives_check(mine)) == (theirs.is_capture(move), theirs.is_en_passant(move),
                                            theirs.is_castling(move), theirs.is_zeroing(move),
                                            theirs.gives_check(move)), f"{text} {where}"
        FIGURES["sans"] += 1
    assert ours.has_pseudo_legal_en_passant() == theirs.has_pseudo_legal_en_passant(), where

    # Game state.
    assert (ours.is_check(), ours.is_checkmate(), ours.is_stalemate()) == (
        theirs.is_check(), theirs.is_checkmate(), theirs.is_stalemate()), where
    assert ours.is_insufficient_material() == theirs.is_insufficient_material(), where
    assert (ours.is_fifty_moves(), ours.can_claim_fifty_moves(), ours.is_seventyfive_moves()) == (
        theirs.is_fifty_moves(), theirs.can_claim_fifty_moves(), theirs.is_seventyfive_moves()), where
    for count in (2, 3, 4, 5):
        assert ours.is_repetition(count) == theirs.is_repetition(count), f"count {count} {where}"
    assert ours.can_claim_threefold_repetition() == theirs.can_claim_threefold_repetition(), where
    assert outcome_of(ours, False) == outcome_of(theirs, False), where
    assert outcome_of(ours, True) == outcome_of(theirs, True), where

    # Equal positions (python-chess's transposition key) and equal hashes go together.
    key = theirs._transposition_key()
    h = ours.zobrist_hash()
    assert HASH_OF_KEY.setdefault(key, h) == h, f"two hashes for one position {where}"
    assert KEY_OF_HASH.setdefault(h, key) == key, f"one hash for two positions {where}"
    FIGURES["positions"] += 1


def spellings(theirs: chess.Board, move: chess.Move) -> set[str]:
    """Other ways to write a move: python-chess reads some, refuses others."""
    san = theirs.san(move)
    bare = san.rstrip("+#")
    frm, to = chess.square_name(move.from_square), chess.square_name(move.to_square)
    piece = theirs.piece_at(move.from_square)
    letter = "" if piece is None or piece.piece_type == chess.PAWN else piece.symbol().upper()
    promo = chess.piece_symbol(move.promotion) if move.promotion else ""
    out = {bare, bare + "+", bare + "#", san.replace("O", "0"), bare.replace("=", ""),
           bare.replace("=" + promo.upper(), promo), frm + to + promo, frm + "-" + to + promo,
           frm + "x" + to, letter + frm + to + promo, letter + to + promo, letter + "x" + to,
           frm + to, to, to + "=Q", "P" + to, bare + ",", "K" + to}
    if theirs.is_castling(move):
        rook = "h" if chess.square_file(move.to_square) > 4 else "a"
        out |= {frm + rook + to[1], "K" + to, "Kx" + rook + to[1]}
    return out


def compare_spelling(ours: quorvik.Board, theirs: chess.Board, text: str) -> None:
    try:
        expected: str | type[Exception] = theirs.parse_san(text).uci()
    except ValueError as e:
        expected = type(e)
        message = str(e)
    try:
        got: str | type[Exception] = ours.parse_san(text).uci()
    except ValueError as e:
        got = type(e)
        assert str(e) in (message, f"{message} in {theirs.fen()}"), f"{text!r} at {theirs.fen()}"
    if isinstance(expected, type):
        assert got is ERRORS.get(expected, ValueError), f"{text!r} at {theirs.fen()}"
    else:
        assert got == expected, f"{text!r} at {theirs.fen()}"
    FIGURES["spellings"] += 1


def choose(rng: random.Random, theirs: chess.Board, style: int) -> chess.Move:
    moves = list(theirs.legal_moves)
    en_passant = [m for m in moves if theirs.is_en_passant(m)]
    if en_passant and rng.random() < 0.5:
        return rng.choice(en_passant)
    if style == 0:
        # Double pushes make en passant squares.
        doubles = [m for m in moves if theirs.piece_type_at(m.from_square) == chess.PAWN
                   and abs(m.to_square - m.from_square) == 16]
        if doubles and rng.random() < 0.3:
            return rng.choice(doubles)
    elif style == 1:
        # Shuffle: move a piece back where it came from, or make a reversible move.
        if len(theirs.move_stack) >= 2:
            last = theirs.move_stack[-2]
            back = chess.Move(last.to_square, last.from_square)
            if back in moves and rng.random() < 0.7:
                return back
        quiet = [m for m in moves if not theirs.is_zeroing(m)]
        if quiet and rng.random() < 0.9:
            return rng.choice(quiet)
    else:
        # Attack: checks, then captures, so that games end in mates and bare kings.
        checks = [m for m in moves if theirs.gives_check(m)]
        if checks and rng.random() < 0.6:
            return rng.choice(checks)
        captures = [m for m in moves if theirs.is_capture(m)]
        if captures and rng.random() < 0.8:
            return rng.choice(captures)
    return rng.choice(moves)


def with_clock(fen: str, halfmove: int) -> str:
    fields = fen.split()
    fields[4] = str(halfmove)
    return " ".join(fields)


def play_game(fen: str, seed: int) -> None:
    rng = random.Random(seed)
    style = seed % 3
    if style == 1:
        # Shufflers also start near the fifty- and seventy-five-move limits.
        fen = with_clock(fen, rng.choice([0, 80, 90, 130, 140]))
    theirs = chess.Board(fen)
    ours = quorvik.Board(fen)
    fens = [ours.fen(en_passant="fen")]
    for ply in range(PLIES):
        where = f"game {seed} ply {ply} ({' '.join(m.uci() for m in theirs.move_stack)})"
        compare(ours, theirs, where)
        if not any(theirs.legal_moves):
            break
        for move in rng.sample(list(theirs.legal_moves), min(VARIANTS_PER_PLY, theirs.legal_moves.count())):
            for text in spellings(theirs, move):
                compare_spelling(ours, theirs, text)
        if not theirs.is_check() and rng.random() < 0.02:
            theirs.push(chess.Move.null())
            assert ours.push_san("--") == quorvik.Move.null()
        else:
            move = choose(rng, theirs, style)
            way = rng.randrange(3)
            if way == 0:
                got = ours.push_san(theirs.san(move))
            elif way == 1:
                got = ours.push_uci(move.uci())
            else:
                got = quorvik.Move(move.from_square, move.to_square, move.promotion)
                ours.push(got)
            assert got.uci() == move.uci(), where
            theirs.push(move)
        fens.append(ours.fen(en_passant="fen"))
    compare(ours, theirs, f"game {seed} end")

    # Conversions and copies keep the game, stack included.
    back = quorvik.Board.from_chess(theirs)
    assert back.fen() == ours.fen() and back.move_stack == ours.move_stack
    there = ours.to_chess()
    assert there.fen(en_passant="fen") == theirs.fen(en_passant="fen")
    assert there.move_stack == theirs.move_stack
    for other in (ours.copy(), pickle.loads(pickle.dumps(ours))):
        assert other == ours and other.move_stack == ours.move_stack
        assert other.can_claim_threefold_repetition() == ours.can_claim_threefold_repetition()

    # Back to the start, one move at a time.
    while theirs.move_stack:
        fens.pop()
        assert ours.pop() == quorvik.Move.from_uci(theirs.pop().uci())
        assert ours.fen(en_passant="fen") == fens[-1]
        assert sorted(m.uci() for m in ours.legal_moves) == sorted(m.uci() for m in theirs.legal_moves)
    assert ours.fen(en_passant="fen") == chess.Board(fen).fen(en_passant="fen")
    FIGURES["games"] += 1


@pytest.mark.parametrize("index", range(len(start_fens())), ids=lambda i: f"position{i}")
def test_random_games_agree_with_python_chess(index: int) -> None:
    fen = start_fens()[index]
    for game in range(GAMES):
        play_game(fen, 1000 * index + game)
