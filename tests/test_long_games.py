"""Long games past the 256-record move history, very deep perft, and boards with hundreds of moves."""

import random

import chess
import numpy as np
import pytest

from quorvik.libquorvik import Quorvik

from helpers import oracle_moves, oracle_perft, uci


def play_uci(q, text):
    """Plays the listed move whose UCI text is `text`."""
    for row in q.moves():
        if uci(row) == text:
            q.play(*(int(v) for v in row))
            return
    raise AssertionError(f"{text} not listed in {q.fen()}")


def test_knight_shuffle_for_1000_plies_keeps_clocks_and_moves():
    q = Quorvik()
    start_moves = q.moves()
    cycle = ["g1f3", "g8f6", "f3g1", "f6g8"]
    for ply in range(1000):
        play_uci(q, cycle[ply % 4])
        if ply % 4 == 3:
            # Back at the start every four plies; only the clocks move on.
            assert q.fen() == f"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - {ply + 1} {(ply + 1) // 2 + 1}"
    assert q.fen() == "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 1000 501"
    assert np.array_equal(q.moves(), start_moves)
    assert q.state(0) == 32
    assert q.perft(3) == 8902
    # A pawn move resets the half-move clock; Black's reply completes move 501.
    play_uci(q, "e2e4")
    play_uci(q, "g8f6")
    assert q.fen() == "rnbqkb1r/pppppppp/5n2/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 1 502"


def test_king_walks_lose_castling_rights_and_count_on():
    q = Quorvik("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1")
    cycle = ["e1d1", "e8d8", "d1e1", "d8e8"]
    for ply in range(1000):
        play_uci(q, cycle[ply % 4])
    assert q.fen() == "r3k2r/8/8/8/8/8/8/R3K2R w - - 1000 501"
    assert q.perft(2) == oracle_perft(chess.Board(q.fen()), 2)


@pytest.mark.parametrize("seed", [1, 2])
def test_random_1000_ply_games_agree_with_python_chess(seed):
    # Rooks and kings: games run long, through captures and bare kings, past every history re-base.
    rng = random.Random(seed)
    q = Quorvik("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1")
    board = chess.Board("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1")
    for ply in range(1000):
        arr = q.moves()
        assert sorted(uci(r) for r in arr) == oracle_moves(board), f"ply {ply}"
        assert q.fen() == board.fen(en_passant="fen"), f"ply {ply}"
        if len(arr) == 0:
            # Mate or stalemate: start over from the same position, as a new game on the same object.
            q.set_fen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1")
            board = chess.Board("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1")
            continue
        row = arr[rng.randrange(len(arr))]
        q.play(*(int(v) for v in row))
        board.push_uci(uci(row))
        if ply % 100 == 99:
            assert q.perft(2) == oracle_perft(board, 2), f"ply {ply}"


def test_perft_deeper_than_the_history():
    # Bare kings never run out of moves: a 300-ply tree has lines past the last record.
    q = Quorvik("8/8/8/4k3/8/8/8/4K3 w - - 0 1")
    with pytest.raises(ValueError, match=r"^Depth exceeds the 255-ply history, got 300$"):
        q.perft(300)
    assert q.fen() == "8/8/8/4k3/8/8/8/4K3 w - - 0 1"
    assert q.perft(3) == oracle_perft(chess.Board(q.fen()), 3)
    # Trees that end in time are counted exactly, however deep the request.
    mated, stalemated = Quorvik("7k/6Q1/6K1/8/8/8/8/8 b - - 0 1"), Quorvik("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1")
    assert (mated.state(1), stalemated.state(1)) == (0, 2)
    assert mated.perft(1000) == 0 and stalemated.perft(300) == 0
    assert mated.perft(0) == 1


def test_perft_at_the_end_of_the_history():
    # 255 plies played, then perft from the last record and from one past it.
    q = Quorvik()
    cycle = ["b1c3", "b8c6", "c3b1", "c6b8"]
    for ply in range(255):
        play_uci(q, cycle[ply % 4])
    assert q.perft(3) == oracle_perft(chess.Board(q.fen()), 3)
    play_uci(q, cycle[255 % 4])
    assert q.fen() == "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 256 129"
    assert q.perft(4) == 197281


# Boards with more legal moves than any game position: the 218-move record position, and two
# placements found by a local search (White's king on h1, Black's boxed in on a8).
MANY_MOVES = [
    ("R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1", 218),
    ("knQ2QQQ/pp2Q3/3Q2Q1/QQ4Q1/Q6Q/Q4Q1Q/Q1Q4Q/Q3QQQK w - - 0 1", 239),
    ("knQQQQQQ/ppQ4Q/QQ5Q/n2Q3Q/Q6Q/Q6Q/R6Q/QQQQQQQK w - - 0 1", 260),
]


@pytest.mark.parametrize("fen,count", MANY_MOVES)
def test_hundreds_of_moves_counted_exactly(fen, count):
    board = chess.Board(fen)
    assert board.legal_moves.count() == count
    q = Quorvik(fen, strict=False)
    assert q.is_legal()
    arr = q.moves()
    assert arr.shape == (count, 3)
    assert sorted(uci(r) for r in arr) == oracle_moves(board)
    assert q.perft(1) == count
    assert q.perft(2) == oracle_perft(board, 2)
    # The same board with colours swapped, Black to move.
    mirrored = board.mirror()
    m = Quorvik(mirrored.fen(), strict=False)
    assert m.perft(1) == count
    assert sorted(uci(r) for r in m.moves()) == oracle_moves(mirrored)
