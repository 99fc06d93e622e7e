"""Every call that runs on native threads checks `threads` the same way, with the same limits."""

import io

import pytest

from quorvik import batch, env, pgn
from quorvik.perft import perft

START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
CALLS = {
    "batch": lambda threads: batch.states([START], threads=threads),
    "env": lambda threads: env.step_states(env.start_states(n=2, threads=threads), [0, 0], threads=threads),
    "perft": lambda threads: perft(START, 2, threads=threads, hash_mib=1),
    "pgn": lambda threads: pgn.read_plies(io.StringIO("1. e4 e5 *\n"), threads=threads),
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
@pytest.mark.parametrize("threads, error, message", [
    (0, ValueError, "threads must be 1-1024, got 0"),
    (1025, ValueError, "threads must be 1-1024, got 1025"),
    (-(2**70), ValueError, f"threads must be 1-1024, got {-(2**70)}"),
    (2.0, TypeError, "threads must be an int or None, got float"),
    ("2", TypeError, "threads must be an int or None, got str"),
    (True, TypeError, "threads must be an int or None, got bool"),
], ids=["zero", "too-many", "huge-negative", "float", "str", "bool"])
def test_threads_are_checked_alike(call, threads, error, message):
    with pytest.raises(error, match=f"^{message}$"):
        call(threads)


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_any_thread_count_in_range_gives_the_same_answer(call):
    def same(result):
        return repr(result) if not hasattr(result, "moves") else repr(result.moves)
    assert same(call(None)) == same(call(1)) == same(call(1024))
