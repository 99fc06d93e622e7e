"""Typed use of quorvik.env, checked by strict mypy in the test command."""

import numpy as np

from quorvik.env import STATE_DTYPE, ChessVectorEnv, expand_bitplanes, observe, step_states


def one_step() -> float:
    env = ChessVectorEnv(2, observation="bitplanes", action_mask="packed", threads=1)
    obs, info = env.reset(seed=0)
    mask: np.ndarray = info["legal_action_mask"]
    obs, reward, terminated, truncated, info = env.step(np.full(2, 89))
    states = env.get_state()
    assert states.dtype == STATE_DTYPE
    nxt, r, t, tr, m = step_states(states, np.full(2, 89), rules="fide", threads=1)
    floats: np.ndarray = expand_bitplanes(obs)
    return float(reward.sum() + r.sum() + floats.sum() + observe(nxt).sum() + mask.sum() + m.sum())
