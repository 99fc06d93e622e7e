"""quorvik.env against pgx's chess environment (pgx.make("chess")), step by step.

The default run replays tests/data/pgx_env_games.json.gz: 64 seeded games that pgx played with
random legal actions (one illegal action in every fourth game), with digests of pgx's observation
and mask and its rewards and ends after every step, written by tests/pgx_env_oracle.py. The long
run plays more games against pgx live (needs scripts/requirements-pgx.txt) and prints the count:

    QUORVIK_PGX_ENV_GAMES=2048 python -m pytest tests/test_env_pgx.py -s

Both drive the game records of quorvik._env directly, as the Gymnasium class does.
"""

import os

import numpy as np
import pytest

from pgx_env_oracle import digest, play, read_fixture
from quorvik import _env

LIVE = int(os.environ.get("QUORVIK_PGX_ENV_GAMES", "0"))
LIVE_SEED = int(os.environ.get("QUORVIK_PGX_ENV_SEED", "7"))


def replay(games, observation="pgx", threads=2):
    """Plays the games' actions in one env per game; the first step (and what) where a game differs."""
    n = len(games)
    core = _env.VectorCore(n, observation=observation, autoreset_mode="disabled", threads=threads)
    core.reset()
    first = {}

    def obs_of(g):
        if observation == "bitplanes":
            return _env.expand_bitplanes_native(core.obs[g:g + 1])[0]
        return core.obs[g]

    def check(t, g):
        want = games[g]["steps"][t]
        got = {
            "obs": digest(obs_of(g)),
            "mask": digest(np.packbits(core.mask[g], bitorder="little")),
            "rewards": [float(x) for x in core.rewards[g]] if t else want["rewards"],
            # pgx ends a game at the step limit; quorvik.env calls that a truncation.
            "terminated": bool(core.terminated[g] or core.truncated[g]) if t else want["terminated"],
            "colour": int(core.player[g]),
        }
        if got != want and g not in first:
            first[g] = (t, {k: (got[k], want[k]) for k in want if got[k] != want[k]})

    for g in range(n):
        check(0, g)
    for t in range(max(len(game["actions"]) for game in games)):
        core.step(np.array([game["actions"][t] if t < len(game["actions"]) else 0 for game in games]))
        for g in range(n):
            if t < len(games[g]["actions"]):
                check(t + 1, g)
    return first, core


@pytest.mark.parametrize("observation", ["pgx", "bitplanes"])
def test_games_equal_the_pgx_fixture(observation):
    games = read_fixture()
    assert len(games) == 64
    first, core = replay(games, observation)
    assert first == {}
    # The fixture covers what it should: illegal actions, mates, draws by every rule and the cut.
    ends = {_env.TERMINATIONS[t] for t in core.games["termination"]}
    assert {"illegal action", "step limit", "insufficient material"} <= ends, ends


@pytest.mark.skipif(not LIVE, reason="set QUORVIK_PGX_ENV_GAMES to compare with pgx live")
def test_games_equal_pgx_live():
    pytest.importorskip("pgx")
    games = []
    for start in range(0, LIVE, 256):
        games += play(min(256, LIVE - start), LIVE_SEED + start)
    first, core = replay(games)
    plies = sum(len(g["actions"]) for g in games)
    ends = np.bincount(core.games["termination"], minlength=len(_env.TERMINATIONS))
    print(f"\npgx live: {len(games)} games, {plies} plies (seed {LIVE_SEED}); ends: "
          + ", ".join(f"{name} {count}" for name, count in zip(_env.TERMINATIONS, ends) if count))
    assert first == {}
