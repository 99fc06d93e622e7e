"""quorvik.env side by side with EnvPool's Chess-v1 and pgx's chess, ratios from one run.

    python bench/bench_env.py [--quick]

The peers are benchmark tools only: pip install -r bench/requirements-bench.txt (envpool) and, for
pgx, scripts/requirements-pgx.txt. A peer that is not installed is reported and left out. Every
env steps 256 games with random legal actions (chosen outside the timed calls); each figure is the
best of three runs.
"""

from __future__ import annotations

import argparse
import os
import time
from collections.abc import Callable

import numpy as np

from quorvik import _env
from quorvik.env import ChessVectorEnv, step_states

N = 256


def best(fn: Callable[[], float], repeat: int = 3) -> float:
    return min(fn() for _ in range(repeat))


def random_legal(rng: np.random.Generator, mask: np.ndarray) -> np.ndarray:
    """One random legal action per row of a (N, 4672) bool or (N, 584) bit mask."""
    if mask.dtype == np.uint8:
        mask = np.unpackbits(mask, axis=1, bitorder="little").astype(bool)
    rows, cols = np.nonzero(mask)
    counts = np.bincount(rows, minlength=len(mask))
    starts = np.concatenate(([0], np.cumsum(counts)[:-1]))
    return cols[starts + (rng.random(len(mask)) * counts).astype(np.int64)]


def line(label: str, rate: float, base: float | None = None, note: str = "") -> float:
    ratio = f"  {rate / base:8.1f}x" if base else ""
    print(f"{label:<72} {rate:>14,.0f}{ratio}  {note}")
    return rate


def quorvik_rate(observation: str, action_mask: str, threads: int, steps: int) -> tuple[float, float]:
    """Steps per second of env.step and the share of its time outside the native step."""
    env = ChessVectorEnv(N, observation=observation, action_mask=action_mask, threads=threads, copy=False)
    rng = np.random.default_rng(0)
    _, info = env.reset(seed=0)
    spent = 0.0
    native_before = env._core.native_seconds
    for _ in range(steps):
        actions = random_legal(rng, info["legal_action_mask"])
        started = time.perf_counter()
        _, _, _, _, info = env.step(actions)
        spent += time.perf_counter() - started
    native = env._core.native_seconds - native_before
    return N * steps / spent, (spent - native) / spent


def memory_floor(repeat: int) -> float:
    """Steps per second if a step did nothing but write a fresh (256, 8, 8, 119) float32 array once."""
    def once() -> float:
        started = time.perf_counter()
        a = np.empty((N, 8, 8, 119), np.float32)
        a.fill(1.0)
        return time.perf_counter() - started
    return N / best(once, repeat)


def envpool_rate(threads: int, steps: int) -> float | None:
    try:
        import envpool
    except ImportError:
        return None
    env = envpool.make("Chess-v1", env_type="gymnasium", num_envs=N, batch_size=N, num_threads=threads)
    rng = np.random.default_rng(0)
    _, info = env.reset()
    spent = 0.0
    for _ in range(steps):
        actions = random_legal(rng, info["legal_action_mask"])
        started = time.perf_counter()
        _, _, _, _, info = env.step(actions)
        spent += time.perf_counter() - started
    return N * steps / spent


def pgx_rate(steps: int) -> float | None:
    try:
        import jax
        import jax.numpy as jnp
        import pgx
    except ImportError:
        return None
    env = pgx.make("chess")
    init, step = jax.jit(jax.vmap(env.init)), jax.jit(jax.vmap(env.step))
    state = init(jax.random.split(jax.random.PRNGKey(0), N))
    rng = np.random.default_rng(0)
    state = step(state, jnp.asarray(random_legal(rng, np.asarray(state.legal_action_mask))))  # compile
    spent = 0.0
    for _ in range(steps):
        actions = jnp.asarray(random_legal(rng, np.asarray(state.legal_action_mask)))
        started = time.perf_counter()
        state = step(state, actions)
        state.observation.block_until_ready()
        spent += time.perf_counter() - started
    return N * steps / spent


def step_states_rate(threads: int, count: int) -> float:
    """States per second of step_states from positions of random games (MCTS expansion)."""
    rng = np.random.default_rng(1)
    # Spread the states over many plies of random games.
    env = ChessVectorEnv(count, observation="none", threads=threads)
    _, info = env.reset()
    for _ in range(40):
        _, _, _, _, info = env.step(random_legal(rng, info["legal_action_mask"]))
    states = env.get_state()
    actions = random_legal(rng, info["legal_action_mask"])

    def once() -> float:
        started = time.perf_counter()
        step_states(states, actions, action_mask="packed", threads=threads)
        return time.perf_counter() - started
    return count / best(once)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="fewer steps (a smoke run)")
    args = ap.parse_args()
    steps = 20 if args.quick else 200
    load = os.getloadavg()[0]
    print(f"256 envs, random legal actions, steps/s (load average {load:.2f}, {os.cpu_count()} cores)\n")

    pgx = pgx_rate(max(steps // 10, 5))
    line("pgx chess (jit, vmap, CPU)", pgx) if pgx else print("pgx: not installed")
    pool = {t: envpool_rate(t, steps) for t in (1, 2)}
    for t, rate in pool.items():
        line(f"EnvPool Chess-v1, {t} thread(s) (obs for both players)", rate) if rate else print("envpool: not installed")
    floor = memory_floor(10)
    line("memory alone: a new (256, 8, 8, 119) float32 array written once", floor)
    base = pool.get(2) or pool.get(1)
    for t in (1, 2):
        rate, outside = quorvik_rate("pgx", "dense", t, steps)
        line(f"quorvik.env pgx obs + dense mask, {t} thread(s)", rate, base,
             f"x EnvPool; {rate / pgx:,.0f}x pgx; {100 * outside:.0f}% outside the native step" if pgx else "")
    for t in (1, 2):
        rate, outside = quorvik_rate("bitplanes", "packed", t, steps)
        line(f"quorvik.env bitplanes + packed mask, {t} thread(s)", rate, base,
             f"x EnvPool; {100 * outside:.0f}% outside the native step")
    for t in (1, 2):
        line(f"step_states (65,536 states from random games, packed masks), {t} thread(s), states/s",
             step_states_rate(t, 65536))
    record = _env.STATE_DTYPE.itemsize
    print(f"\nmemory: a state record {record} B; per env (game and start records, observation and mask "
          f"buffers, rewards and flags; same-step autoreset adds a second observation buffer): pgx obs and "
          f"dense mask {2 * record + 8 * 8 * 119 * 4 + 4672 + 16:,} B, bitplanes and packed mask "
          f"{2 * record + 119 * 8 + 584 + 16:,} B")


if __name__ == "__main__":
    main()
