"""What several test files share: positions, python-chess as the oracle, the perft suite, RSS.

Test modules import it as ``helpers`` (pytest puts this folder on ``sys.path``).
"""

from __future__ import annotations

import os
from collections.abc import Callable, Iterable
from typing import SupportsInt

import chess
import pytest

from quorvik.suite import read_suite

START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
FOOLS_MATE = "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3"
STALEMATE = "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"
ADJACENT_KINGS = "8/8/8/8/8/8/8/Kk6 w - - 0 1"

# The Board API follows python-chess 2. Python 3.10 has python-chess 1.11 at most, which differs
# in a few places checked against the oracle: there those checks are left to 3.11 and later.
OLD_CHESS = int(chess.__version__.split(".")[0]) < 2
CHESS_2 = pytest.mark.skipif(
    OLD_CHESS,
    reason=f"python-chess {chess.__version__}: 1.x reads 'a1a1' otherwise and prints SquareSet hex in lower case",
)

# Promotion flags, quiet (4-7) and capturing (12-15), to the UCI piece letter.
PROMOTION_LETTER = {4: "n", 5: "b", 6: "r", 7: "q", 12: "n", 13: "b", 14: "r", 15: "q"}


def suite_fens() -> list[str]:
    """The FEN text of every position of the shipped perft suite, in file order."""
    return [entry.fen for entry in read_suite()]


def uci(row: Iterable[SupportsInt]) -> str:
    """UCI text of a move row (from-square, to-square, flags) of ``moves()``."""
    f, t, flags = (int(v) for v in row)
    return chess.SQUARE_NAMES[f] + chess.SQUARE_NAMES[t] + PROMOTION_LETTER.get(flags, "")


def oracle_state(board: chess.Board) -> int:
    """The state code python-chess gives a valid board: 0 mate, 2 stalemate, 4 check, 32 open."""
    if board.is_checkmate():
        return 0
    if board.is_stalemate():
        return 2
    return 4 if board.is_check() else 32


def oracle_moves(board: chess.Board) -> list[str]:
    """python-chess's legal moves as sorted UCI text."""
    return sorted(m.uci() for m in board.legal_moves)


def oracle_perft(board: chess.Board, depth: int) -> int:
    """python-chess's perft count (the board is left as it was)."""
    if depth == 0:
        return 1
    if depth == 1:
        return board.legal_moves.count()
    total = 0
    for move in list(board.legal_moves):
        board.push(move)
        total += oracle_perft(board, depth - 1)
        board.pop()
    return total


def oracle_fen(board: chess.Board) -> str:
    """python-chess's FEN text as ours is written: the en passant square after every double push."""
    return board.fen(en_passant="fen")


def rss_bytes() -> int:
    """The resident set size of this process, from /proc/self/statm."""
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def rss_growth(body: Callable[[int], object], count: int) -> int:
    """Bytes the process grew over count calls of body(i), after a tenth as many to warm up
    (allocator pools, caches, interned names)."""
    for i in range(max(count // 10, 2)):
        body(i)
    before = rss_bytes()
    for i in range(count):
        body(i)
    return rss_bytes() - before


def drain(fd: int) -> bytes:
    """Everything left to read from a pseudo-terminal's master side until the child closes it."""
    shown = b""
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # EIO once the child's side is closed
            break
        if not chunk:
            break
        shown += chunk
    return shown
