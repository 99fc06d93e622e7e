"""quorvik.env: the Gymnasium vector env, its rules against python-chess, the state records and
step_states, and hostile input. pgx's rules and observations: tests/test_env_pgx.py."""

import os
import pickle
import threading

import chess
import numpy as np
import pytest

gymnasium = pytest.importorskip("gymnasium")

from quorvik import batch  # noqa: E402
from quorvik.env import STATE_DTYPE, ChessVectorEnv, expand_bitplanes, observe, start_states, step_states  # noqa: E402

FIDE_GAMES = int(os.environ.get("QUORVIK_ENV_FIDE_GAMES", "24"))

# Starts where random play reaches every end of the rules: the standard start, and endgames that
# repeat, run into the fifty-move rule or lose their last mating material.
FIDE_STARTS = [
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "8/8/4k3/8/8/3RK3/8/8 w - - 0 1",
    "8/8/2k5/8/8/3NK3/3N4/8 w - - 80 1",
    "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1",
    "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
    "6k1/5ppp/8/8/8/8/5PPP/3Q2K1 b - - 0 1",
]


def random_actions(rng, mask):
    return np.array([rng.choice(np.flatnonzero(row)) for row in mask])


def python_chess_end(board):
    """(ended, mover's reward) by python-chess's is_game_over, is_repetition(3) and is_fifty_moves."""
    if board.is_checkmate():
        return True, 1.0
    return board.is_game_over() or board.is_repetition(3) or board.is_fifty_moves(), 0.0


def test_fide_rules_equal_python_chess():
    starts = [FIDE_STARTS[i % len(FIDE_STARTS)] for i in range(FIDE_GAMES)]
    env = ChessVectorEnv(FIDE_GAMES, observation="none", rules="fide", max_steps=None,
                         autoreset_mode="disabled", threads=2)
    _, info = env.reset(options={"fens": starts})
    boards = [chess.Board(f) for f in starts]
    live = np.ones(FIDE_GAMES, bool)
    rng = np.random.default_rng(5)
    ends = {}
    for _ in range(400):
        mask = info["legal_action_mask"]
        for g in np.flatnonzero(live):
            want = sorted(batch.move_to_action(batch.from_fens([boards[g].fen()]),
                                               batch.uci_to_move(batch.from_fens([boards[g].fen()]),
                                                                 [m.uci()])).item()
                          for m in boards[g].legal_moves)
            assert np.flatnonzero(mask[g]).tolist() == want, boards[g].fen()
        actions = random_actions(rng, mask)
        packed = env.get_state()["position"]
        ucis = batch.move_to_uci(batch.action_to_move(packed[live], actions[live]))
        _, reward, terminated, truncated, info = env.step(actions)
        assert not truncated.any()
        for g, uci in zip(np.flatnonzero(live), ucis):
            boards[g].push_uci(uci)
            ended, mover_reward = python_chess_end(boards[g])
            assert (bool(terminated[g]), float(reward[g])) == (ended, mover_reward), boards[g].fen()
            if ended:
                live[g] = False
                ends[int(info["termination"][g])] = ends.get(int(info["termination"][g]), 0) + 1
        if not live.any():
            break
    # checkmate, insufficient material, stalemate or not, the fifty moves and repetition all came up
    assert {1, 2, 4, 5} <= set(ends), ends


def test_spaces_and_buffers():
    env = ChessVectorEnv(3, threads=1)
    obs, info = env.reset(seed=3)
    assert env.single_action_space == gymnasium.spaces.Discrete(4672)
    assert obs.shape == (3, 8, 8, 119) and obs.dtype == np.float32
    assert all(env.single_observation_space.contains(o) for o in obs)
    assert info["legal_action_mask"].shape == (3, 4672) and info["legal_action_mask"].sum() == 60
    assert info["current_player"].tolist() == [0, 0, 0]
    views = ChessVectorEnv(2, copy=False, observation="bitplanes", action_mask="packed")
    first, info = views.reset()
    assert info["legal_action_mask"].shape == (2, 584)
    views.step(np.full(2, 89))  # a2a3
    assert first is views.observe()[0]  # a view of the env's buffer, overwritten by the step
    assert np.array_equal(expand_bitplanes(first), observe(views.get_state()))


@pytest.mark.parametrize("observation", ["pgx", "bitplanes", "planes", "none"])
def test_observations_of_states(observation):
    env = ChessVectorEnv(2, observation=observation)
    env.reset(options={"fens": [FIDE_STARTS[1], FIDE_STARTS[4]]})
    obs, _, _, _, _ = env.step(np.array([8 * 73 + 56 + 9, 4 * 73 + 9 + 16]))  # Rd3-... and a castling step
    assert np.array_equal(obs, observe(env.get_state(), observation=observation))
    if observation == "planes":
        assert np.array_equal(obs, batch.planes(env.get_state()["position"]))
    # A double push no pawn can capture: the record and its planes hold no en passant square.
    env.reset(options={"fens": ["rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"] * 2})
    e4 = batch.move_to_action(env.get_state()["position"], batch.uci_to_move(env.get_state()["position"], ["e2e4"] * 2))
    obs, *_ = env.step(e4)
    assert np.array_equal(obs, observe(env.get_state(), observation=observation))
    if observation == "planes":
        assert np.array_equal(obs, batch.planes(env.get_state()["position"]))


def test_autoreset_modes():
    mate = ["rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq - 0 2"]  # Qh4# ends it
    packed = batch.from_fens(mate)
    qh4 = int(batch.move_to_action(packed, batch.uci_to_move(packed, ["d8h4"]))[0])
    for mode in ("next_step", "same_step", "disabled"):
        env = ChessVectorEnv(1, autoreset_mode=mode, observation="bitplanes")
        start, _ = env.reset(options={"fens": mate})
        obs, reward, terminated, truncated, info = env.step([qh4])
        assert (reward.tolist(), terminated.tolist(), info["rewards"].tolist()) == ([1.0], [True], [[-1.0, 1.0]])
        if mode == "same_step":
            assert np.array_equal(obs, start) and info["_final_obs"].tolist() == [True]
            assert info["final_obs"][0] is not None and not np.array_equal(info["final_obs"][0], start[0])
            continue
        assert info["legal_action_mask"].all()  # every action at a terminal state, as pgx
        obs2, reward, terminated, _, _ = env.step([0])
        if mode == "next_step":
            assert np.array_equal(obs2, start) and terminated.tolist() == [False]
        else:
            assert np.array_equal(obs2, obs) and (reward.tolist(), terminated.tolist()) == ([0.0], [True])
            again, _ = env.reset(options={"reset_mask": np.array([True])})
            assert np.array_equal(again, start)


def test_state_records_and_step_states_equal_stepping():
    env = ChessVectorEnv(16, observation="pgx", autoreset_mode="disabled", threads=2)
    _, info = env.reset(options={"fens": FIDE_STARTS * 2 + FIDE_STARTS[:4]})
    rng = np.random.default_rng(1)
    for ply in range(60):
        states = env.get_state()
        assert states.dtype == STATE_DTYPE and STATE_DTYPE.itemsize <= 2048
        assert pickle.loads(pickle.dumps(states)).tobytes() == states.tobytes()
        actions = random_actions(rng, info["legal_action_mask"])
        actions[ply % 16] = 0  # an illegal action now and then
        nxt, reward, terminated, truncated, mask = step_states(states, actions, threads=1)
        assert env.get_state().tobytes() == states.tobytes()  # pure
        obs, *results, info = env.step(actions)
        assert all(np.array_equal(a, b) for a, b in zip((reward, terminated, truncated), results))
        assert np.array_equal(mask, info["legal_action_mask"])
        assert nxt.tobytes() == env.get_state().tobytes()
        assert np.array_equal(observe(nxt), obs)
    restored = ChessVectorEnv(16)
    restored.set_state(env.get_state())
    assert np.array_equal(restored.observe()[0], observe(env.get_state()))


def test_results_independent_of_threads():
    # 4,096 games: enough work that a call starts all four threads.
    rng = np.random.default_rng(2)
    one = four = start_states(n=4096)
    for _ in range(20):
        actions = rng.integers(0, 4672, 4096)
        one = step_states(one, actions, threads=1)[0]
        four = step_states(four, actions, threads=4)[0]
    assert one.tobytes() == four.tobytes()


@pytest.mark.parametrize("call, error, message", [
    (lambda e: e.step(np.zeros(3, np.int64)), ValueError, r"shape \(4,\)"),
    (lambda e: e.step(np.zeros(4, np.float64)), TypeError, "integers"),
    (lambda e: e.step([0, 1, 2, 4672]), ValueError, r"actions\[3\] is 4672"),
    (lambda e: e.step([-1, 0, 0, 0]), ValueError, r"actions\[0\] is -1"),
    (lambda e: e.reset(options={"fens": ["8/8/8/8/8/8/8/8 w"] * 4}), ValueError, r"fens\[0\]: illegal position"),
    (lambda e: e.reset(options={"fens": ["x"] * 4}), ValueError, r"fens\[0\]"),
    (lambda e: e.reset(options={"fens": ["7k/5QQ1/8/8/8/8/8/K7 b - - 0 1"] * 4}), ValueError, "already over: checkmate"),
    (lambda e: e.reset(options={"fens": FIDE_STARTS[:3]}), ValueError, "4 starting positions"),
    (lambda e: e.reset(options={"colour": 1}), ValueError, "unknown reset options"),
    (lambda e: e.set_state(np.zeros(4, np.uint8)), TypeError, "STATE_DTYPE"),
    (lambda e: e.set_state(np.zeros(4, STATE_DTYPE)), ValueError, r"states\[0\]: position"),
])
def test_hostile_env_calls(call, error, message):
    env = ChessVectorEnv(4, threads=2)
    env.reset()
    before = env.get_state()
    with pytest.raises(error, match=message):
        call(env)
    assert env.get_state().tobytes() == before.tobytes()


@pytest.mark.parametrize("field, value, message", [
    ("steps", -1, "steps"),
    ("termination", 9, "termination"),
    ("illegal_action", 5, "illegal_action"),
    ("key_count", 0, "key_count"),
    ("key_count", 102, "key_count"),
    ("history_count", 8, "history_count"),
    ("window_ep", 8, "window_ep"),
    ("repeated", 0x80, "repeated"),
])
def test_bad_state_records(field, value, message):
    states = start_states(n=2)
    states[1][field] = value
    with pytest.raises(ValueError, match=rf"states\[1\]: {message}"):
        step_states(states, [0, 0])
    keys = start_states(n=1)
    keys["keys"][0, 0] ^= 1
    with pytest.raises(ValueError, match="last key"):
        observe(keys)


@pytest.mark.parametrize("kwargs, error", [
    ({"threads": 0}, ValueError), ({"threads": -1}, ValueError), ({"threads": 1.5}, TypeError),
    ({"observation": "rgb"}, ValueError), ({"rules": "chess960"}, ValueError), ({"max_steps": 0}, ValueError),
    ({"illegal_action": "ignore"}, ValueError), ({"action_mask": "sparse"}, ValueError),
    ({"autoreset_mode": "never"}, ValueError), ({"num_envs": 0}, ValueError),
])
def test_bad_options(kwargs, error):
    with pytest.raises(error):
        ChessVectorEnv(**{"num_envs": 2, **kwargs})


def test_illegal_action_raise_names_the_env_and_changes_nothing():
    env = ChessVectorEnv(3, illegal_action="raise")
    env.reset()
    before = env.get_state()
    with pytest.raises(ValueError, match=r"envs\[2\]: action 0 is not legal"):
        env.step([89, 89, 0])
    assert env.get_state().tobytes() == before.tobytes()


def test_closed_env_and_concurrent_calls():
    env = ChessVectorEnv(2048, observation="pgx", threads=1)
    env.reset()
    errors = []

    def stepper():
        try:
            for _ in range(20):
                env.step(np.full(2048, 89))
        except RuntimeError as exc:
            errors.append(str(exc))

    threads = [threading.Thread(target=stepper) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all("in use by another thread" in e for e in errors)
    env.close()
    with pytest.raises(RuntimeError, match="closed"):
        env.step(np.zeros(2048, np.int64))


def test_extras_stay_optional():
    import subprocess
    import sys

    check = "import sys, quorvik, quorvik.batch; assert 'gymnasium' not in sys.modules and 'pettingzoo' not in sys.modules"
    subprocess.run([sys.executable, "-c", check], check=True)
    blocked = subprocess.run([sys.executable, "-c", "import sys; sys.modules['gymnasium'] = None; import quorvik.env"],
                             capture_output=True, text=True)
    assert 'pip install "quorvik[env]"' in blocked.stderr.splitlines()[-1]
    no_pz = subprocess.run([sys.executable, "-c", "import sys; sys.modules['pettingzoo'] = None; "
                            "import quorvik.env; quorvik.env.aec_env()"], capture_output=True, text=True)
    assert 'pip install "quorvik[pettingzoo]"' in no_pz.stderr.splitlines()[-1]


def test_packed_masks_equal_the_batch_layers():
    kiwipete = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
    env = ChessVectorEnv(32, observation="none", action_mask="packed", threads=2)
    _, info = env.reset(options={"fens": [kiwipete] * 32})
    rng = np.random.default_rng(4)
    for _ in range(40):
        states = env.get_state()
        live = states["termination"] == 0
        want = batch.legal_action_mask(states["position"][live], packbits=True)
        assert np.array_equal(info["legal_action_mask"][live], want)
        mask = np.unpackbits(info["legal_action_mask"], axis=1, bitorder="little").astype(bool)
        _, _, _, _, info = env.step(random_actions(rng, mask))


@pytest.mark.parametrize("observation", ["pgx", "bitplanes"])
def test_gymnasium_checks_that_apply_to_vector_envs(observation):
    from gymnasium.utils import env_checker

    env = ChessVectorEnv(4, observation=observation, copy=False)
    env_checker.check_reset_seed_determinism(env)
    env_checker.check_reset_return_type(env)
    # check_step_determinism asks for a single env's bool truncation; the same check for arrays:
    actions = env.action_space.sample()
    first = [np.copy(x) for x in (env.reset(seed=5)[0], *env.step(actions)[:4])]
    again = [np.copy(x) for x in (env.reset(seed=5)[0], *env.step(actions)[:4])]
    assert all(env_checker.data_equivalence(a, b, exact=True) for a, b in zip(first, again))
    env_checker.check_space_limit(env.single_observation_space, "observation")
    obs, _ = env.reset(seed=1)
    assert obs in env.observation_space


@pytest.mark.parametrize("rules, start, ends_at, repeats_at_4", [
    ("pgx", None, 9, False),  # pgx's initial state never counts as repeated: Nf3 repeats first
    ("pgx", "fen", 8, True),  # a FEN start counts, as pgx's from_fen does
    ("fide", None, 8, False),  # python-chess counts the start; the planes stay pgx's
])
def test_knight_shuffle_from_the_start(rules, start, ends_at, repeats_at_4):
    env = ChessVectorEnv(1, rules=rules, autoreset_mode="disabled")
    options = {"fens": ["rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"]} if start else None
    env.reset(options=options)
    for ply, action in enumerate([3572, 3572, 3137, 3137] * 3, start=1):  # Nf3 Nf6 Ng1 Ng8 ...
        obs, _, terminated, _, info = env.step([action])
        if ply == 4:
            assert bool(obs[0, 0, 0, 13]) == repeats_at_4  # the repetition plane of the position now
        if terminated[0]:
            break
    assert (ply, int(info["termination"][0])) == (ends_at, 5)
