"""Generators and moves are freed: the process does not grow over many constructions."""

import os

import pytest

from quorvik.libquorvik import Move, Quorvik, moves, perft

KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
PAGE = os.sysconf("SC_PAGE_SIZE")


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


def churn(n):
    for i in range(n):
        Quorvik()
        q = Quorvik(KIWIPETE)
        q.moves()
        q.legal_moves()
        q.moves(as_string=True)
        Quorvik({"raw": [(5, 4), (13, 60)]}, strict=False).perft(1)
        # Failing constructions: each builds (or half builds) a position before refusing.
        for bad in ("8/8/8/8/8/8/8/Kk6 w - - 0 1", "8/8/8/8/8/8/8/8", {"raw": [(5, 4), (99, 0)]},
                    {"raw": [(5, 4), (13, 5)]}, {"position": [("X", "e1")]}, b""):
            try:
                Quorvik(bad)
            except (ValueError, TypeError):
                pass
        u = Quorvik.__new__(Quorvik)
        try:
            u.__init__("8/8/8/8/8/8/8/Kk6 w - - 0 1")
        except ValueError:
            u.__init__()
        try:
            q.play(0, 1, 0)
        except ValueError:
            pass
        Move(i & 63, 0, 0)
        moves(None, i & 1)
        perft(None, 1)


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
def test_no_growth_over_many_generators():
    churn(3000)  # warm up allocator pools and caches
    before = rss_bytes()
    churn(30000)
    grown = rss_bytes() - before
    # One leaked position per iteration would be hundreds of megabytes.
    assert grown < 8 * 2**20, f"RSS grew by {grown / 2**20:.1f} MiB"
