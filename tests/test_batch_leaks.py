"""No growth of the process over long loops of quorvik.batch calls, good and failing.

Each case runs a warm-up, then a bounded loop, and compares the resident set size from
/proc/self/statm; the batches are small so that a leak per call, per row or per thread shows.
QUORVIK_LEAK_SCALE multiplies the loop counts.
"""

import os

import numpy as np
import pytest

from helpers import rss_growth
from quorvik import Board, batch

pytestmark = [
    pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc"),
    # Under AddressSanitizer freed memory sits in quarantine, so the process grows by design.
    pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="RSS is meaningless under ASan"),
]

SCALE = float(os.environ.get("QUORVIK_LEAK_SCALE", "1"))
FENS = [
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/P1k5/K7/8/8/8/8/8 w - - 0 1",
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
] * 8
PACKED = batch.from_fens(FENS)
MOVES, OFFSETS = batch.legal_moves(PACKED)
FIRST = MOVES[OFFSETS[:-1]]
ACTIONS = batch.legal_actions(PACKED)[0][OFFSETS[:-1]]
UCIS = batch.move_to_uci(FIRST)
BOARD = Board()
LONG_GAME = Board("4k3/8/8/8/8/8/8/4K3 w - - 0 4000000000")  # fullmove past the record's int32
BAD = FENS[:3] + ["8/8/8/8/8/8/8/8", "8/8/8/3kK3/8/8/8/8 w - - 0 1", "x\udcff"]


def converters(i):
    batch.to_fens(batch.from_fens(FENS))
    batch.from_fens(BAD, errors="mark")
    batch.to_fens(batch.from_fens(BAD, errors="mark"), errors="mark")
    batch.from_boards(batch.to_boards(PACKED if i & 1 else FENS))
    batch.to_boards(BAD, errors="mark")


def listings(i):
    batch.legal_moves(PACKED, threads=1 + (i & 1))
    batch.legal_actions(FENS)
    batch.move_counts(PACKED), batch.states(PACKED), batch.in_check(PACKED)
    batch.perft(PACKED[:4], 1 + (i & 1))


def encodings(i):
    batch.legal_action_mask(PACKED, packbits=bool(i & 1))
    batch.planes(PACKED, view="mover" if i & 1 else "white", dtype=np.uint8 if i & 2 else np.float32)
    batch.play(PACKED, FIRST if i & 1 else ACTIONS)
    batch.action_to_move(PACKED, ACTIONS)
    batch.move_to_action(PACKED, FIRST)
    batch.uci_to_move(PACKED, UCIS)
    batch.move_to_uci(FIRST)


def failures(i):
    for call in (
        lambda: batch.legal_moves(BAD),
        lambda: batch.legal_action_mask(BAD, threads=2),
        lambda: batch.play(PACKED, FIRST[::-1]),
        lambda: batch.uci_to_move(PACKED, UCIS[::-1]),
        lambda: batch.move_to_uci(np.array([[64, 0, 0]])),
        lambda: batch.to_boards(BAD),
        lambda: batch.from_boards([LONG_GAME]),
    ):
        try:
            call()
        except ValueError:
            pass
        else:
            raise AssertionError("accepted")
    for call in (lambda: batch.from_boards([BOARD, 3]), lambda: batch.states([FENS[0], 3]), lambda: batch.planes(np.zeros(3)), lambda: batch.perft(PACKED, "1")):
        try:
            call()
        except TypeError:
            pass
        else:
            raise AssertionError("accepted")
    batch.legal_moves(BAD, errors="mark")
    batch.play(PACKED, FIRST[::-1], errors="mark")


CASES = {
    "converters": (converters, 4_000),
    "listings": (listings, 4_000),
    "encodings": (encodings, 2_000),
    "failures": (failures, 2_000),
}


@pytest.mark.parametrize("name", list(CASES))
def test_no_growth(name):
    body, count = CASES[name]
    count = int(count * SCALE)
    grown = rss_growth(body, count)
    # A leak of one row's output per call would pass 2 MiB, one leaked position (4.7 kB) by far.
    assert grown < 2 * 2**20, f"{name}: RSS grew by {grown / 2**20:.2f} MiB over {count} calls"
