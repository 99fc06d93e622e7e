"""No growth of the process over long loops of one kind of call each.

Each case runs a warm-up, then a bounded loop, and compares the resident set size from
/proc/self/statm: a leak of a few bytes per call shows as megabytes. One case per kind of call, so
a failure names what leaks. QUORVIK_LEAK_SCALE multiplies the loop counts (5 gives a million
constructions).
"""

import copy
import os
import pickle

import pytest

from quorvik.libquorvik import Move, Quorvik, _unpickle_Move, moves, perft

from helpers import ADJACENT_KINGS, KIWIPETE, rss_growth

pytestmark = [
    pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc"),
    # Under AddressSanitizer freed memory sits in quarantine, so the process grows by design.
    pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="RSS is meaningless under ASan"),
]

SCALE = float(os.environ.get("QUORVIK_LEAK_SCALE", "1"))
MATED = "7k/6Q1/6K1/8/8/8/8/8 b - - 0 1"


def construct_good(i):
    Quorvik(KIWIPETE)
    Quorvik()
    Quorvik({"position": [("K", "e1"), ("k", "e8"), ("Q", "d1")], "turn": i & 1, "castling": "-"})
    Quorvik({"raw": [(5, 4), (13, 60), (14, i & 63)]}, strict=False)
    Quorvik({"raw": [(5, 4), (13, 60)]}, strict=False).perft(1)


BAD_INPUTS = [
    ("8/8/8/8/8/8/8/8", ValueError),  # no blank: the FEN reader fails part-way
    (ADJACENT_KINGS, ValueError),  # parses, then refused as illegal
    ({"raw": [(5, 4), (13, 5)]}, ValueError),  # the same from a piece list
    ({"raw": [(5, 4), (99, 0)]}, ValueError),
    ({"raw": [(5, 4), (13, 2**40)]}, OverflowError),
    ({"raw": [(5, 4, 1)]}, ValueError),
    ({"position": [("X", "e1")]}, ValueError),
    ({"position": [("K", "e1"), ("k", "e2")]}, ValueError),
    ({"turn": True}, ValueError),
    ({"raw": [], "epsq": "x"}, ValueError),
    (b"8/8/8/8/8/8/8/8 w", TypeError),
    (b"", TypeError),
    (3.5, TypeError),
]


def construct_failing(i):
    bad, exc = BAD_INPUTS[i % len(BAD_INPUTS)]
    try:
        Quorvik(bad)
    except exc:
        pass
    else:
        raise AssertionError(f"{bad!r} was accepted")
    u = Quorvik.__new__(Quorvik)
    try:
        u.set_fen(KIWIPETE)
    except RuntimeError:
        pass
    # A failed __init__, then a successful one on the same object.
    try:
        u.__init__(ADJACENT_KINGS)
    except ValueError:
        u.__init__()
    else:
        raise AssertionError("adjacent kings were accepted")


Q_LIST = Quorvik(KIWIPETE)
Q_MATED = Quorvik(MATED)


def listings(i):
    Q_LIST.moves()
    Q_LIST.moves(as_string=True)
    Q_LIST.legal_moves()
    Q_LIST.moves(color=1 - (i & 1))
    Q_MATED.moves()
    Q_MATED.moves(as_string=True)
    Q_MATED.legal_moves()
    try:
        Q_LIST.moves(color=2)
    except ValueError:
        pass


class TaggedMove(Move):
    pass


MOVE = Move(52, 60, 7)
TAGGED = TaggedMove(12, 28, 1)
TAGGED.note = "x"


def move_pickling(i):
    Move(i & 63, 0, 0)
    protocol = i % (pickle.HIGHEST_PROTOCOL + 1)
    back = pickle.loads(pickle.dumps(MOVE, protocol))
    assert back.flags == 7
    pickle.loads(pickle.dumps(TAGGED, protocol))
    copy.copy(MOVE)
    copy.deepcopy(TAGGED)
    MOVE.uci, repr(MOVE), MOVE.__reduce__()
    try:
        _unpickle_Move(Move, 1, None)
    except pickle.PickleError:
        pass
    try:
        Move(0, 70, 0).to_square_str
    except IndexError:
        pass


Q_PERFT = Quorvik(KIWIPETE)


def perft_calls(i):
    Q_PERFT.perft(1)
    Q_PERFT.perft(2) if i % 8 == 0 else Q_PERFT.perft(0)
    perft(None, 1)
    moves(None, i & 1)
    try:
        Q_PERFT.perft(-1)
    except ValueError:
        pass


def edit_and_play(i):
    q = Quorvik()
    q.play(12, 28, 1)
    q.move_piece(1, 18)
    try:
        q.play(0, 1, 0)  # not a listed move
    except ValueError:
        pass
    try:
        q.move_piece(20, 28)  # empty source
    except ValueError:
        pass
    try:
        q.set_fen(ADJACENT_KINGS)
    except ValueError:
        pass
    try:
        q.set_fen("not a fen")
    except ValueError:
        pass
    q.set_fen(KIWIPETE)
    q.fen()


CASES = {
    "construct_good": (construct_good, 200_000),
    "construct_failing": (construct_failing, 200_000),
    "listings": (listings, 100_000),
    "move_pickling": (move_pickling, 40_000),
    "perft_calls": (perft_calls, 200_000),
    "edit_and_play": (edit_and_play, 50_000),
}


@pytest.mark.parametrize("name", list(CASES))
def test_no_growth(name):
    body, count = CASES[name]
    count = int(count * SCALE)
    grown = rss_growth(body, count)
    # A leak of 10 bytes a call would pass 2 MiB; one leaked position would be gigabytes.
    assert grown < 2 * 2**20, f"{name}: RSS grew by {grown / 2**20:.2f} MiB over {count} calls"
