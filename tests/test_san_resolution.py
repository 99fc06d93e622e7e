"""The PGN reader's SAN resolution (from the attack tables, without listing the legal moves) against
python-chess's parse_san: one-move games from positions where the rules bite (pins, en passant that
uncovers or answers check, checks by two pieces, promotions, king steps along a slider's line) and
from random positions, each with the SAN of every legal move and spellings around it. The move read,
or the error and its message, must be python-chess's."""

from __future__ import annotations

import io
import logging
import os
import random

import chess
import chess.pgn
import pytest

from quorvik import pgn

logging.getLogger("chess.pgn").setLevel(logging.CRITICAL)

# Random positions in the default run; a long run raises it.
POSITIONS = int(os.environ.get("QUORVIK_SAN_POSITIONS", "40"))

CASES = {
    # name: (FEN, SAN texts)
    "pinned knight leaves one candidate": (
        "4k3/8/8/1b6/8/3N4/8/1N2K3 w - - 0 1", ["Nd2", "Nbd2", "Ndd2", "N1d2", "Nc3", "Nb4"]),
    "pinned rook moves along the pin": (
        "4k3/4r3/8/8/8/8/4R3/4K3 w - - 0 1", ["Re3", "Rxe7+", "Rd2", "Re4"]),
    "en passant uncovering a rank": (
        "8/8/8/K2pP2r/8/8/8/7k w - d6 0 1", ["exd6", "ed6", "e6", "Kb6"]),
    "en passant taking the checking pawn": (
        "8/8/8/3pP3/4K3/8/8/7k w - d6 0 1", ["exd6", "exd6+", "Kxd5", "Ke3"]),
    "en passant leaves a discovered check on": (
        "4b2k/8/8/3pP3/K7/8/8/8 w - d6 0 1", ["exd6", "e6", "Kb4", "Ka5"]),
    "double check: only the king": (
        "4k3/8/8/8/8/5n2/4r3/R3K2R w KQ - 0 1", ["Rxe2", "Kf1", "Kxe2", "O-O", "Kd1"]),
    "king steps along a checking line": (
        "4k3/8/8/8/8/8/8/r3K3 w - - 0 1", ["Kf1", "Kd1", "Kd2", "Ke2"]),
    "promotions and their spellings": (
        "1n2k3/P7/8/8/8/8/8/4K3 w - - 0 1", ["a8=Q", "a8Q", "a8=N", "a8", "axb8=R", "axb8", "a8=K", "a8=P", "Qa8"]),
    "ambiguity only among legal moves": (
        "4k3/8/8/8/8/2N1N3/8/4K2r w - - 0 1", ["Nd5", "Ncd5", "Ned5", "N3d5", "Nf5"]),
    "fully given moves and castling spellings": (
        "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", ["e1g1", "e1h1", "Ke1g1", "O-O", "0-0-0", "O-O-O+", "Kg1"]),
    "captures without a file, pushes with one": (
        "4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", ["d5", "xd5", "exd5", "ed5", "e5", "ee5", "de5", "e4e5"]),
}


def _spellings(board: chess.Board, rng: random.Random) -> list[str]:
    """The SAN of every legal move, and texts around them that python-chess reads or refuses."""
    out = []
    for move in board.legal_moves:
        san = board.san(move)
        out.append(san)
        core = san.rstrip("+#")
        piece = core[0] if core[0] in "NBRQK" else ""
        if piece and len(core) > 3:
            out.append(piece + core[-2:])  # disambiguation dropped
        if piece:
            out.append(piece + chess.SQUARE_NAMES[move.from_square] + core[-2:])
            out.append(rng.choice("NBRQK") + core[len(piece):])  # another piece kind
        out.append(core.replace("x", ""))
    for _ in range(4):
        out.append(rng.choice(["", "N", "B", "R", "Q", "K"]) + rng.choice(chess.SQUARE_NAMES))
    return out


def _games(positions: list[tuple[str, list[str]]]) -> str:
    text = []
    for fen, sans in positions:
        for san in sans:
            text.append(f'[FEN "{fen}"]\n\n{"1..." if " b " in fen else "1."} {san} *\n')
    return "\n".join(text)


def _random_positions(n: int) -> list[tuple[str, list[str]]]:
    rng = random.Random(11)
    out = []
    board = chess.Board()
    while len(out) < n:
        moves = list(board.legal_moves)
        if not moves or board.ply() > 150:
            board = chess.Board()
            continue
        captures = [m for m in moves if board.is_capture(m) or m.promotion]
        board.push(rng.choice(captures) if captures and rng.random() < 0.4 else rng.choice(moves))
        if board.ply() % 3 == 0 and board.is_valid():
            out.append((board.fen(), _spellings(board, rng)))
    return out


def _compare(text: str) -> int:
    ours = list(pgn.read_games(io.StringIO(text)))
    handle = io.StringIO(text)
    theirs = []
    while (game := chess.pgn.read_game(handle)) is not None:
        theirs.append(game)
    assert len(ours) == len(theirs)
    for a, b in zip(ours, theirs):
        where = f"{b.headers['FEN']} {text.splitlines()[a.line + 1]}"
        assert a.moves == [m.uci() for m in b.mainline_moves()], where
        assert [e.message for e in a.errors] == [str(e) for e in b.errors], where
    return len(ours)


@pytest.mark.parametrize("name", CASES)
def test_rules_that_bite_read_as_python_chess_reads_them(name: str) -> None:
    fen, sans = CASES[name]
    assert chess.Board(fen).is_valid()  # where python-chess's answer is the rule
    assert _compare(_games([(fen, sans)])) == len(sans)


def test_random_positions_and_spellings_read_as_python_chess_reads_them() -> None:
    assert _compare(_games(_random_positions(POSITIONS))) > 20 * POSITIONS
