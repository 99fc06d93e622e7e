"""pgx's chess environment as the oracle of quorvik.env.

pgx (with jax) is a test oracle only (``pip install -r scripts/requirements-pgx.txt``). The default
test run checks a fixture this file writes when run as a script: seeded games played by pgx with
random legal actions (and one illegal action in every fourth game), with a digest of every step's
observation, the mask, the rewards and the end (tests/data/pgx_env_games.json.gz). The long run
(``QUORVIK_PGX_ENV_GAMES``, tests/test_env_pgx.py) plays more games against pgx live.

    python tests/pgx_env_oracle.py [--games 64] [--seed 1] [--out tests/data/pgx_env_games.json.gz]
"""

from __future__ import annotations

import argparse
import gzip
import hashlib
import json
import sys
from pathlib import Path

import numpy as np

FIXTURE = Path(__file__).resolve().parent / "data" / "pgx_env_games.json.gz"
MAX_STEPS = 512


def digest(a: np.ndarray) -> str:
    return hashlib.sha1(np.ascontiguousarray(a).tobytes()).hexdigest()[:16]


def play(games: int, seed: int) -> list[dict]:
    """Plays `games` pgx games side by side; per game the actions and, per state, the digests."""
    import jax
    import jax.numpy as jnp
    import pgx

    env = pgx.make("chess")
    init = jax.jit(jax.vmap(env.init))
    step = jax.jit(jax.vmap(env.step))
    rng = np.random.default_rng(seed)
    state = init(jax.random.split(jax.random.PRNGKey(seed), games))
    # One game in four plays one illegal action, at a random ply.
    illegal_at = np.where(np.arange(games) % 4 == 3, rng.integers(0, 300, games), -1)
    records = [{"actions": [], "steps": []} for _ in range(games)]

    def snapshot(state, done_before):
        obs = np.asarray(state.observation)
        masks = np.asarray(state.legal_action_mask)
        rewards = np.asarray(state.rewards)
        order = np.asarray(state._player_order)
        terminated = np.asarray(state.terminated)
        colour = np.asarray(state._x.color)
        for g in range(games):
            if done_before[g]:
                continue
            by_colour = [float(rewards[g, order[g, 0]]), float(rewards[g, order[g, 1]])]
            records[g]["steps"].append({
                "obs": digest(obs[g]),
                "mask": digest(np.packbits(masks[g], bitorder="little")),
                "rewards": by_colour,
                "terminated": bool(terminated[g]),
                "colour": int(colour[g]),
            })

    done = np.zeros(games, bool)
    snapshot(state, done)
    for ply in range(MAX_STEPS):
        masks = np.asarray(state.legal_action_mask)
        actions = np.zeros(games, np.int32)
        for g in range(games):
            if done[g]:
                continue
            legal = np.flatnonzero(masks[g])
            if ply == illegal_at[g]:
                illegal = np.setdiff1d(np.arange(4672), legal)
                actions[g] = rng.choice(illegal)
            else:
                actions[g] = rng.choice(legal)
            records[g]["actions"].append(int(actions[g]))
        state = step(state, jnp.asarray(actions))
        snapshot(state, done)
        done = done | np.asarray(state.terminated)
        if done.all():
            break
    return records


def write_fixture(games: int, seed: int, out: Path) -> None:
    records = play(games, seed)
    with gzip.open(out, "wt") as f:
        json.dump({"seed": seed, "games": records}, f, separators=(",", ":"))


def read_fixture(path: Path = FIXTURE) -> list[dict]:
    with gzip.open(path, "rt") as f:
        return json.load(f)["games"]


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--games", type=int, default=64)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", type=Path, default=FIXTURE)
    args = ap.parse_args(argv)
    write_fixture(args.games, args.seed, args.out)
    games = read_fixture(args.out)
    plies = sum(len(g["actions"]) for g in games)
    print(f"wrote {args.out}: {len(games)} games, {plies} plies")
    return 0


if __name__ == "__main__":
    sys.exit(main())
