"""Differential test against python-chess.

Seeded random games from every perft-suite position: at each ply the legal moves of both sides,
the state, the FEN text and now and then perft(2) must agree with python-chess. Seeded random
placements do the same for boards no game reaches.

The default run is quick. A long run (figures printed with -s):

    QUORVIK_DIFF_GAMES=40 QUORVIK_DIFF_PLIES=400 QUORVIK_DIFF_BOARDS=20000 \
        python -m pytest tests/test_differential.py -s
"""

import os
import random

import chess
import numpy as np
import pytest

from quorvik.libquorvik import Quorvik

from helpers import oracle_fen, oracle_moves, oracle_perft, oracle_state, suite_fens, uci

GAMES = int(os.environ.get("QUORVIK_DIFF_GAMES", "2"))
PLIES = int(os.environ.get("QUORVIK_DIFF_PLIES", "80"))
BOARDS = int(os.environ.get("QUORVIK_DIFF_BOARDS", "400"))
PERFT_EVERY = 9

NAMES = chess.SQUARE_NAMES  # a1 = 0 ... h8 = 63, as ours
SUITE_FENS = suite_fens()

FIGURES = {"games": 0, "plies": 0, "perft2": 0, "boards": 0}


@pytest.fixture(scope="module", autouse=True)
def report_figures():
    yield
    print(f"\ndifferential: {FIGURES['games']} games, {FIGURES['plies']} plies, "
          f"{FIGURES['perft2']} perft(2), {FIGURES['boards']} legal random boards compared")


def assert_agree(q, board, where):
    arr = q.moves()
    assert arr.dtype == np.int32 and arr.shape[1:] == (3,)
    ours = [uci(r) for r in arr]
    assert len(set(ours)) == len(ours), f"{where}: a move listed twice"
    assert sorted(ours) == oracle_moves(board), where
    assert q.state(q.turn()) == oracle_state(board), where
    assert q.turn() == (0 if board.turn == chess.WHITE else 1), where
    assert q.fen() == oracle_fen(board), where
    # The three listing forms say the same thing.
    assert [m.uci for m in q.legal_moves()] == ours, where
    assert q.moves(as_string=True) == [f"{NAMES[int(f)]}-{NAMES[int(t)]}" for f, t, _ in arr], where
    # The side not to move lists what it would have if it were to move, without en passant.
    if not board.is_check():
        other = board.copy(stack=False)
        other.turn = not other.turn
        other.ep_square = None
        theirs = sorted(uci(r) for r in q.moves(color=1 - q.turn()))
        assert theirs == oracle_moves(other), f"{where} (side not to move)"


def play_game(fen, seed, plies):
    rng = random.Random(seed)
    q = Quorvik(fen)
    board = chess.Board(fen)
    for ply in range(plies):
        where = f"{fen} seed {seed} ply {ply}: {board.fen()}"
        assert_agree(q, board, where)
        FIGURES["plies"] += 1
        if ply % PERFT_EVERY == 0:
            assert q.perft(2) == oracle_perft(board, 2), where
            FIGURES["perft2"] += 1
        arr = q.moves()
        if len(arr) == 0:
            break
        row = arr[rng.randrange(len(arr))]
        q.play(*(int(v) for v in row))
        board.push_uci(uci(row))
    FIGURES["games"] += 1


@pytest.mark.parametrize("index", range(len(SUITE_FENS)))
def test_random_games_from_suite_position(index):
    fen = SUITE_FENS[index]
    for game in range(GAMES):
        play_game(fen, seed=1000 * index + game, plies=PLIES)


@pytest.mark.parametrize("fen", SUITE_FENS)
def test_piece_list_builds_the_same_position(fen):
    board = chess.Board(fen)
    raw = [(int(piece.piece_type) - 1 + (0 if piece.color else 8), sq) for sq, piece in board.piece_map().items()]
    castling = fen.split()[2]
    epsq = 64 if board.ep_square is None else board.ep_square
    q = Quorvik({"raw": raw, "turn": board.turn, "epsq": epsq, "castling": castling})
    ref = Quorvik(fen)
    assert q.fen().split()[:4] == ref.fen().split()[:4]
    for color in (0, 1):
        assert np.array_equal(q.moves(color=color), ref.moves(color=color))
    assert q.state(0) == ref.state(0)


def random_board(rng):
    """Kings and a random set of other pieces, pawns off the back ranks; often illegal."""
    board = chess.Board(None)
    squares = rng.sample(range(64), rng.randint(2, 32))
    board.set_piece_at(squares[0], chess.Piece(chess.KING, chess.WHITE))
    board.set_piece_at(squares[1], chess.Piece(chess.KING, chess.BLACK))
    for sq in squares[2:]:
        kind = rng.choice([chess.PAWN, chess.KNIGHT, chess.BISHOP, chess.ROOK, chess.QUEEN])
        if kind == chess.PAWN and chess.square_rank(sq) in (0, 7):
            kind = chess.KNIGHT
        board.set_piece_at(sq, chess.Piece(kind, rng.random() < 0.5))
    board.turn = rng.random() < 0.5
    rights = ""
    if board.piece_at(chess.E1) == chess.Piece(chess.KING, chess.WHITE):
        rights += "K" if board.piece_at(chess.H1) == chess.Piece(chess.ROOK, chess.WHITE) else ""
        rights += "Q" if board.piece_at(chess.A1) == chess.Piece(chess.ROOK, chess.WHITE) else ""
    if board.piece_at(chess.E8) == chess.Piece(chess.KING, chess.BLACK):
        rights += "k" if board.piece_at(chess.H8) == chess.Piece(chess.ROOK, chess.BLACK) else ""
        rights += "q" if board.piece_at(chess.A8) == chess.Piece(chess.ROOK, chess.BLACK) else ""
    board.set_castling_fen(rights or "-")
    return board


def test_random_placements():
    rng = random.Random(20240607)
    legal = 0
    for i in range(BOARDS):
        board = random_board(rng)
        fen = board.fen()
        q = Quorvik(fen, strict=False)
        if not board.is_valid():
            # python-chess's validity is stricter (piece counts, impossible checks); ours must
            # at least refuse what breaks its own rules.
            if board.status() & (chess.STATUS_OPPOSITE_CHECK | chess.STATUS_PAWNS_ON_BACKRANK):
                assert not q.is_legal(), fen
            continue
        assert q.is_legal(), fen
        assert_agree(q, board, fen)
        if i % 4 == 0:
            assert q.perft(2) == oracle_perft(board, 2), fen
        legal += 1
    FIGURES["boards"] += legal
    assert legal > BOARDS // 10
