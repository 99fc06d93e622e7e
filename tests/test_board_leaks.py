"""No growth of the process over long loops of Board calls, one kind of call each.

As in test_leaks.py: a warm-up, then a bounded loop, comparing the resident set size; a leak of a
few bytes per call shows as megabytes. QUORVIK_LEAK_SCALE multiplies the loop counts.
"""

from __future__ import annotations

import os
import pickle
from collections.abc import Callable

import pytest

import quorvik
from helpers import KIWIPETE, rss_growth
from quorvik import Board, Move

pytestmark = [
    pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc"),
    pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="RSS is meaningless under ASan"),
]

SCALE = float(os.environ.get("QUORVIK_LEAK_SCALE", "1"))
REFUSED = ["", "8/8/8/8/8/8/8 w - - 0 1", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e9 0 1",
           "4k3/8/8/8/8/8/8/4K3 w - - x 1", "4k3/8/8/8/8/8/8/4K3 w - - 0 1 \u00e9", 3.5]
INVALID = ["8/8/8/8/8/8/8/8 w - - 0 1", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e3 0 1", None,
           "k6k/8/8/8/8/8/8/K7 w K - 0 1"]


def construct(i: int) -> None:
    Board(KIWIPETE)
    Board()
    Board(INVALID[i % len(INVALID)])
    try:
        Board(REFUSED[i % len(REFUSED)])  # type: ignore[arg-type]
    except (ValueError, TypeError):
        pass
    else:
        raise AssertionError("accepted")


BOARD = Board(KIWIPETE)
MOVES = list(BOARD.legal_moves)


def read_and_write(i: int) -> None:
    list(BOARD.legal_moves)
    BOARD.san(MOVES[i % len(MOVES)])
    BOARD.fen(en_passant="fen")
    BOARD.outcome(claim_draw=True)
    BOARD.pieces(quorvik.PAWN, bool(i & 1))
    BOARD.piece_at(i & 63)
    for bad in ("e2e5", "Qxz9", "e4,e5"):
        try:
            BOARD.push_uci(bad) if i & 1 else BOARD.push_san(bad)
        except ValueError:
            pass


def long_game(i: int) -> None:
    """Past the history's rebase and back: the saved positions must be freed."""
    b = Board()
    for _ in range(75):
        for san in ("Nf3", "Nf6", "Ng1", "Ng8"):
            b.push_san(san)
    b.can_claim_threefold_repetition()
    for _ in range(150 if i & 1 else 300):
        b.pop()


GAME = Board()
for _san in ["e4", "e5", "Nf3", "Nc6", "Bb5", "a6", "--"]:
    GAME.push_san(_san)


def copies(i: int) -> None:
    GAME.copy()
    GAME.copy(stack=False)
    GAME.copy(stack=i % 5)
    pickle.loads(pickle.dumps(GAME))
    pickle.loads(pickle.dumps(Move(12, 28)))
    GAME.root()


EPD = BOARD.epd() + ' bm Nxf7; id "leaks"; pv Nxf7 Kxf7;'


def edits_and_free_rules(i: int) -> None:
    """Editing into invalid positions, moves by the free rules and back, and what reads them."""
    b = Board(KIWIPETE)
    b.push_san("Nxf7")
    b.remove_piece_at(quorvik.E8)
    b.set_piece_at(i & 63, quorvik.Piece(1 + i % 6, bool(i & 1)))
    b.turn = not b.turn
    for move in list(b.legal_moves)[:3]:
        b.push(move)
        b.status()
        b.pop()
    b.castling_rights = quorvik.BB_CORNERS
    b.ep_square = i & 63
    b.mirror()
    b.transform(lambda m: quorvik.flip_horizontal(m))
    Board.from_packed(b.pack(en_passant="fen") if b.ep_square is None else b.pack())
    b.set_epd(EPD)
    b.epd({"bm": [MOVES[0]], "id": "x"})
    b.unicode(borders=True)
    b.to_chess() if i % 50 == 0 else None


def pictures_and_pgn(i: int) -> None:
    from quorvik import pgn, svg

    svg.board(GAME, lastmove=GAME.peek(), arrows=[(12, 28)], check=quorvik.E1, fill={i & 63: "#ff000080"})
    game = pgn.Game.from_board(GAME)
    game.comments = [["c"] for _ in game.moves]
    str(game)


CASES: dict[str, tuple[Callable[[int], None], int]] = {
    "construct": (construct, 100_000),
    "read_and_write": (read_and_write, 20_000),
    "long_game": (long_game, 300),
    "copies": (copies, 20_000),
    "edits_and_free_rules": (edits_and_free_rules, 3_000),
    "pictures_and_pgn": (pictures_and_pgn, 3_000),
}


@pytest.mark.parametrize("name", list(CASES))
def test_no_growth(name: str) -> None:
    body, count = CASES[name]
    count = int(count * SCALE)
    grown = rss_growth(body, count)
    assert grown < 2 * 2**20, f"{name}: RSS grew by {grown / 2**20:.2f} MiB over {count} calls"
