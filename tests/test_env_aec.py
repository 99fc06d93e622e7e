"""quorvik.env.aec_env against PettingZoo's classic chess_v6, move by move, and PettingZoo's
api_test. Random games with random legal moves; the same actions go to both."""

import numpy as np
import pytest

pytest.importorskip("pettingzoo")
pytest.importorskip("pygame")  # chess_v6 imports it

from pettingzoo.classic import chess_v6  # noqa: E402
from pettingzoo.test import api_test  # noqa: E402

from quorvik.env import aec_env  # noqa: E402


def test_api_test():
    api_test(aec_env(), num_cycles=300)


@pytest.mark.parametrize("seed", range(6))
def test_games_equal_chess_v6(seed):
    rng = np.random.default_rng(seed)
    ours, theirs = aec_env(), chess_v6.env()
    ours.reset()
    theirs.reset()
    for ply, _ in enumerate(theirs.agent_iter()):
        (oa, ra, ta, tra, _), (ob, rb, tb, trb, _) = ours.last(), theirs.last()
        assert np.array_equal(oa["observation"], ob["observation"]), ply
        assert np.array_equal(oa["action_mask"], ob["action_mask"]), ply
        assert (ra, ta, tra) == (rb, tb, trb), ply
        action = None if tb or trb else rng.choice(np.flatnonzero(ob["action_mask"]))
        if ply == 60 and seed == 5:
            action = int(np.flatnonzero(ob["action_mask"] == 0)[0])  # an illegal action ends it alike
        ours.step(action)
        theirs.step(action)
    assert ours.unwrapped.board.fen() == theirs.unwrapped.board.fen()
