"""A vectorized chess environment for reinforcement learning: Gymnasium's VectorEnv and a
PettingZoo AEC environment over native game records (quorvik._env).

Every env is a whole game held natively (position, the observation's eight-position history, the
repetition keys since the last irreversible move); all envs step on native threads with the GIL
released, and results do not depend on the thread count. Needs the ``env`` extra (Gymnasium);
``aec_env`` needs the ``pettingzoo`` extra.
"""

from __future__ import annotations

from typing import Any as _Any

import numpy as _np

from quorvik import _env
from quorvik._env import STATE_DTYPE, TERMINATIONS, start_states
from quorvik._extras import require as _require

# Without Gymnasium, the one line naming the extra; then the names, typed.
_require("gymnasium", "Gymnasium", "env", "quorvik.env")
import gymnasium as _gymnasium  # noqa: E402
from gymnasium import spaces as _spaces  # noqa: E402
from gymnasium.vector import AutoresetMode as _AutoresetMode  # noqa: E402
from gymnasium.vector import VectorEnv as _VectorEnv  # noqa: E402

__all__ = ["ChessVectorEnv", "STATE_DTYPE", "TERMINATIONS", "aec_env", "expand_bitplanes", "observe",
           "start_states", "step_states"]

_ACTIONS = 4672
_AUTORESET = {"next_step": _AutoresetMode.NEXT_STEP, "same_step": _AutoresetMode.SAME_STEP,
              "disabled": _AutoresetMode.DISABLED}


def expand_bitplanes(bitplanes: _np.ndarray) -> _np.ndarray:
    """pgx's (N, 8, 8, 119) float32 observations of (N, 119) uint64 bitplanes, in NumPy.

    Bit 8 r + c of channel k is cell (r, c) of channel k; channels 113 and 118 hold the step count
    and the halfmove clock, which become steps / 512 and halfmoves / 100 as pgx computes them (a
    product with the float32 reciprocal).
    """
    bp = _np.ascontiguousarray(bitplanes, dtype=_np.uint64)
    if bp.ndim != 2 or bp.shape[1] != 119:
        raise ValueError(f"bitplanes must have shape (N, 119), got {bp.shape}")
    bits = _np.unpackbits(bp.view(_np.uint8).reshape(len(bp), 119, 8), axis=2, bitorder="little")
    out = bits.reshape(len(bp), 119, 8, 8).transpose(0, 2, 3, 1).astype(_np.float32)
    out[..., 113] = (bp[:, 113].astype(_np.int32).astype(_np.float32) * _np.float32(1 / 512))[:, None, None]
    out[..., 118] = (bp[:, 118].astype(_np.int32).astype(_np.float32) * _np.float32(0.01))[:, None, None]
    return out


def step_states(states: _np.ndarray, actions: _Any, *, rules: str = "pgx", max_steps: int | None = 512,
                action_mask: str = "dense", threads: int | None = None
                ) -> tuple[_np.ndarray, _np.ndarray, _np.ndarray, _np.ndarray, _np.ndarray]:
    """One step from each record: ``(next_states, reward, terminated, truncated, mask)``.

    A pure function: ``states`` is not changed. ``reward`` is the mover's; ``mask`` the legal actions
    of the states reached, (N, 4672) bool or with ``action_mask="packed"`` (N, 584) uint8 bits
    (every action of a finished game). A finished record stays as it is with reward 0.
    """
    return _env.step_states(states, actions, rules=rules, max_steps=max_steps, action_mask=action_mask,
                            threads=threads)


def observe(states: _np.ndarray, *, observation: str = "pgx", threads: int | None = None) -> _np.ndarray:
    """The observations of records as they stand, of kind "pgx", "bitplanes", "planes" or "none"."""
    result = _env.observe(states, observation=observation, threads=threads)
    assert isinstance(result, _np.ndarray)
    return result


def _observation_space(observation: str) -> _spaces.Space[_Any]:
    shape = _env.obs_shape(observation)
    if observation == "pgx":
        return _spaces.Box(0.0, _np.inf, shape, _np.float32)
    if observation == "bitplanes":
        return _spaces.Box(0, _np.iinfo(_np.uint64).max, shape, _np.uint64)
    return _spaces.Box(0, 255, shape, _np.uint8)


class ChessVectorEnv(_VectorEnv):
    """``num_envs`` chess games stepped together natively (Gymnasium 1.x VectorEnv).

    observation: "pgx" ((8, 8, 119) float32, equal to pgx's), "bitplanes" ((119,) uint64, see
    expand_bitplanes), "planes" (quorvik.batch's (20, 8, 8) uint8 planes of the position) or "none".
    rules: "pgx" (pgx's ends) or "fide" (python-chess's). max_steps: plies after which a game is
    cut (truncated); None for no cut. autoreset_mode: "next_step", "same_step" or "disabled".
    illegal_action: "lose" (the game ends, -1 to the mover) or "raise" (ValueError naming the env,
    before any env moves). action_mask: info["legal_action_mask"] as "dense" (N, 4672) bool or
    "packed" (N, 584) uint8 bits. threads: native threads per call (None: every core). copy=False
    returns views into the env's own buffers, overwritten by the next call.
    """

    metadata = {"autoreset_mode": _AutoresetMode.NEXT_STEP}

    def __init__(self, num_envs: int, *, observation: str = "pgx", rules: str = "pgx",
                 max_steps: int | None = 512, autoreset_mode: str = "next_step", illegal_action: str = "lose",
                 action_mask: str = "dense", threads: int | None = None, copy: bool = True) -> None:
        if isinstance(num_envs, bool) or not isinstance(num_envs, (int, _np.integer)):
            raise TypeError(f"num_envs must be an int, got {type(num_envs).__name__}")
        if isinstance(autoreset_mode, _AutoresetMode):
            autoreset_mode = {v: k for k, v in _AUTORESET.items()}[autoreset_mode]
        self._core = _env.VectorCore(int(num_envs), observation=observation, rules=rules, max_steps=max_steps,
                                     autoreset_mode=autoreset_mode, illegal_action=illegal_action,
                                     action_mask=action_mask, threads=threads)
        self.num_envs = int(num_envs)
        self.copy = bool(copy)
        self.rules = rules
        self.observation_kind = observation
        self.metadata = {"autoreset_mode": _AUTORESET[autoreset_mode]}
        self.autoreset_mode = autoreset_mode
        self.single_observation_space = _observation_space(observation)
        self.single_action_space = _spaces.Discrete(_ACTIONS)
        self.observation_space = _gymnasium.vector.utils.batch_space(self.single_observation_space, self.num_envs)
        self.action_space = _gymnasium.vector.utils.batch_space(self.single_action_space, self.num_envs)
        self.closed = False

    def _out(self, a: _np.ndarray) -> _np.ndarray:
        return a.copy() if self.copy else a

    def _info(self) -> dict[str, _Any]:
        c = self._core
        return {"legal_action_mask": self._out(c.mask), "current_player": self._out(c.player),
                "rewards": self._out(c.rewards), "termination": self._out(c.termination)}

    def reset(self, *, seed: int | list[int] | None = None, options: dict[str, _Any] | None = None
              ) -> tuple[_np.ndarray, dict[str, _Any]]:
        """Starts the games: options may hold "fens" (FEN strings) or "positions" (packed records),
        one per env, the positions these envs start from from now on (autoreset included), and
        "reset_mask" (bool per env) to reset only some envs."""
        if seed is not None:
            self._np_random, self._np_random_seed = _gymnasium.utils.seeding.np_random(
                seed if isinstance(seed, int) else seed[0])
        options = dict(options or {})
        which = options.pop("reset_mask", None)
        starts = None
        for key in ("fens", "positions"):
            if key in options:
                if starts is not None:
                    raise ValueError("options may hold fens or positions, not both")
                starts = options.pop(key)
        if options:
            raise ValueError(f"unknown reset options: {sorted(options)}")
        if which is not None:
            which = _np.asarray(which)
            if which.dtype != _np.bool_ or which.shape != (self.num_envs,):
                raise ValueError(f"reset_mask must be a bool array of shape ({self.num_envs},)")
        if starts is not None:
            self._core.set_starts(starts, which)
        self._core.reset(which)
        return self._out(self._core.obs), self._info()

    def step(self, actions: _Any) -> tuple[_np.ndarray, _np.ndarray, _np.ndarray, _np.ndarray, dict[str, _Any]]:
        c = self._core
        c.step(actions)
        info = self._info()
        if self.autoreset_mode == "same_step" and c.final.any():
            ended = c.final.copy()
            final_obs = _np.full(self.num_envs, None, dtype=object)
            for i in _np.flatnonzero(ended):
                final_obs[i] = c.final_obs[i].copy()
            info["final_obs"] = final_obs
            info["_final_obs"] = ended
            info["final_info"] = {"rewards": c.rewards.copy(), "termination": c.termination.copy(),
                                  "_rewards": ended, "_termination": ended}
            info["_final_info"] = ended
        return (self._out(c.obs), self._out(c.reward), self._out(c.terminated), self._out(c.truncated), info)

    def get_state(self) -> _np.ndarray:
        """Every game as a record of STATE_DTYPE (a copy)."""
        return self._core.get_state()

    def set_state(self, states: _np.ndarray) -> None:
        """Replaces every game by a record of STATE_DTYPE (checked first; ValueError names a bad one)."""
        self._core.set_state(states)

    def observe(self) -> tuple[_np.ndarray, dict[str, _Any]]:
        """The observation and info of the games as they stand (after set_state, say)."""
        return self._out(self._core.obs), self._info()

    def close_extras(self, **kwargs: _Any) -> None:
        self._core.close()
        self.closed = True


# =============================================================================================
# PettingZoo
# =============================================================================================

def aec_env(render_mode: str | None = None) -> _Any:
    """A PettingZoo AEC environment that plays like ``pettingzoo.classic.chess_v6.env()``."""
    _require("pettingzoo", "PettingZoo", "pettingzoo", "quorvik.env.aec_env")
    from quorvik._aec import ChessAEC  # type: ignore[import-untyped,unused-ignore]

    return ChessAEC.wrapped(render_mode=render_mode)


del annotations  # the future import's name: no part of the API
