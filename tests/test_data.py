"""quorvik.data against python-chess and quorvik.pgn: every position of a converted collection is
the one python-chess reaches replaying the game (FEN, move played, result for the mover), the games
python-chess reads with errors are the ones dropped, batches without shuffling equal read_plies,
and the output is the same from one thread, two and a Dask cluster. Shuffling, ranks and DataLoader
workers split the positions without loss or overlap; hostile files, directories and manifests give
clear errors and leave nothing that reads as a dataset."""

from __future__ import annotations

import bz2
import collections
import gzip
import json
import logging
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import types
from pathlib import Path
from typing import Any

import chess
import chess.pgn
import numpy as np
import pytest

from quorvik import batch, data, pgn

sys.path.insert(0, str(Path(__file__).parent))
import pgn_gen  # noqa: E402

pa = pytest.importorskip("pyarrow")
logging.getLogger("chess.pgn").setLevel(logging.CRITICAL)

ECO = Path("/usr/share/pgn-extract/eco.pgn")
# Generated games in the differential tests; a long run raises it.
GAMES = int(os.environ.get("QUORVIK_DATA_GAMES", "60"))

SPECIAL = (
    '[Event "null move"]\n[Result "1-0"]\n\n1. e4 -- 2. d4 1-0\n\n'
    '[Event "variant"]\n[Variant "Atomic"]\n[Result "1-0"]\n\n1. e4 e5 1-0\n\n'
    '[Event "illegal"]\n[Result "0-1"]\n\n1. e4 e5 2. Ke3 0-1\n\n'
    '[Event "no result"]\n\n1. e4 e5 *\n\n'
    '[Event "set up"]\n[FEN "4k3/1P6/8/8/8/8/8/4K3 w - - 0 1"]\n[Result "1-0"]\n\n1. b8=Q+ Kd7 2. Qb7+ 1-0\n\n'
    '[Event "short"]\n[Result "0-1"]\n\n1. f3 e5 2. g4 Qh4# 0-1\n\n'
    '[Event "back to the start"]\n[Result "1/2-1/2"]\n\n1. Nf3 Nf6 2. Ng1 Ng8 3. e4 e5 1/2-1/2\n\n'
)
STANDARD = {"standard", "chess", "classical", "normal", "from position"}


@pytest.fixture(scope="module")
def collection(tmp_path_factory: pytest.TempPathFactory) -> Path:
    path = tmp_path_factory.mktemp("data") / "games.pgn"
    text = pgn_gen.lichess_collection(3, GAMES) + "\n" + pgn_gen.collection(5, max(8, GAMES // 4)) + "\n" + SPECIAL
    path.write_text(text, encoding="utf-8")
    return path


@pytest.fixture(scope="module")
def converted(collection: Path, tmp_path_factory: pytest.TempPathFactory) -> Path:
    out = tmp_path_factory.mktemp("converted") / "ds"
    data.convert(collection, out, threads=2)
    return out


def drop_reason(game: chess.pgn.Game, results: tuple[str, ...] = ("1-0", "0-1", "1/2-1/2")) -> str | None:
    """Why a conversion drops a game python-chess has read, or None when it keeps it."""
    if game.headers.get("Variant", "standard").lower() not in STANDARD:
        return "variant"
    if game.errors:
        return "error"
    if any(not m for m in game.mainline_moves()):
        return "null_move"
    if game.headers.get("Result") not in ("1-0", "0-1", "1/2-1/2"):
        return "unknown_result"
    if game.headers["Result"] not in results:
        return "result"
    return None


def all_rows(ds: data.Dataset, **kwargs: Any) -> dict[str, np.ndarray]:
    parts = list(ds.batches(1000, shuffle=False, **kwargs))
    return {k: np.concatenate([p[k] for p in parts]) for k in parts[0]} if parts else {}


def assert_same_as_python_chess(pgn_path: Path, out: Path) -> int:
    """Every kept game's positions, moves and results are python-chess's; the drops are counted."""
    ds = data.Dataset(out)
    games = pgn_gen.read_with_python_chess(str(pgn_path))
    reasons = [drop_reason(g) for g in games]
    dropped = collections.Counter(r for r in reasons if r)
    assert {k: v for k, v in ds.manifest["dropped"].items() if v} == dict(dropped)
    assert ds.manifest["read"] == len(games)
    kept = [g for g, r in zip(games, reasons) if r is None]
    rows = all_rows(ds, legal_action_mask=True)
    table = ds.games()
    assert table.num_rows == len(kept) == ds.num_games
    fens, ucis, values, counts = [], [], [], []
    for game in kept:
        board = game.board()
        sign = {"1-0": 1, "0-1": -1, "1/2-1/2": 0}[game.headers["Result"]]
        for move in game.mainline_moves():
            fens.append(board.fen())
            ucis.append(move.uci())
            values.append(sign if board.turn == chess.WHITE else -sign)
            counts.append(board.legal_moves.count())
            board.push(move)
    assert len(ds) == len(fens)
    assert batch.to_fens(rows["position"]) == fens
    assert batch.move_to_uci(batch.action_to_move(rows["position"], rows["action"])) == ucis
    assert rows["value"].tolist() == values
    assert rows["legal_action_mask"].sum(axis=1).tolist() == counts
    # The headers and the per-ply annotations.
    for name, column in [("site", "Site"), ("date", "Date"), ("result", "Result"), ("event", "Event"),
                         ("time_control", "TimeControl"), ("eco", "ECO"), ("termination", "Termination")]:
        assert table.column(name).to_pylist() == [g.headers.get(column) for g in kept], name
    for name, column in [("white_elo", "WhiteElo"), ("black_elo", "BlackElo")]:
        expected = [int(v) if (v := g.headers.get(column, "")).isdigit() else None for g in kept]
        assert table.column(name).to_pylist() == expected, name
    clocks = table.column("clocks").to_pylist()
    evals = table.column("eval_cp").to_pylist()
    for g, c, e in zip(kept, clocks, evals):
        theirs = [n.clock() for n in g.mainline()]
        assert c == (theirs if any(x is not None for x in theirs) else None)
        cp = [None if n.eval() is None else n.eval().white().score() for n in g.mainline()]
        assert e == (cp if any(x is not None for x in cp) else None)
    return len(kept)


def test_every_position_is_python_chess_s(collection: Path, converted: Path) -> None:
    assert assert_same_as_python_chess(collection, converted) > GAMES // 2


@pytest.mark.skipif(not ECO.exists(), reason="pgn-extract's eco.pgn is not installed")
def test_debian_eco_pgn_positions_are_python_chess_s(tmp_path: Path) -> None:
    # Every game there ends in "*", which a conversion drops; with a result they are all kept.
    text = re.sub(r" \*$", " 1/2-1/2", ECO.read_text(encoding="utf-8"), flags=re.M)
    path = tmp_path / "eco.pgn"
    path.write_text(text, encoding="utf-8")
    data.convert(path, tmp_path / "ds")
    assert assert_same_as_python_chess(path, tmp_path / "ds") > 1900


def test_batches_in_order_equal_read_plies(collection: Path, converted: Path) -> None:
    plies = pgn.read_plies(collection, positions=True, annotations=True)
    games = pgn_gen.read_with_python_chess(str(collection))
    keep = [i for i, g in enumerate(games) if drop_reason(g) is None]
    rows = np.concatenate([np.arange(plies.offsets[i], plies.offsets[i + 1]) for i in keep])
    got = all_rows(data.Dataset(converted))
    assert plies.positions is not None
    assert got["position"].tobytes() == plies.positions[rows].tobytes()
    assert np.array_equal(got["action"], batch.move_to_action(plies.positions[rows], plies.moves[rows]))
    assert np.array_equal(got["ply"], plies.ply[rows])
    # game numbers the kept games from 0 in order
    assert np.array_equal(got["game"], np.repeat(np.arange(len(keep)), np.diff(plies.offsets)[keep]))


@pytest.mark.parametrize("observation", ["planes", "bitplanes", "pgx"])
def test_observations_are_quorvik_env_s(converted: Path, observation: str) -> None:
    """Each game stepped by quorvik.env with the moves played shows the dataset's observations."""
    from quorvik import _env

    ds = data.Dataset(converted)
    rows = all_rows(ds, observation=observation)
    table = ds.games()
    plies = table.column("plies").to_numpy()
    first = table.column("first_position").to_numpy()
    # A game without a FEN tag starts as an env reset without positions does (pgx's initial state).
    fens = table.column("fen").to_pylist()
    states = _env.start_states(n=len(fens), rules="fide")
    set_up = [i for i, f in enumerate(fens) if f]
    states[set_up] = _env.start_states([fens[i] for i in set_up], rules="fide")
    over = np.zeros(len(plies), bool)
    compared = 0
    for ply in range(int(plies.max())):
        live = np.flatnonzero((plies > ply) & ~over)
        at = first[live] + ply
        assert np.array_equal(_env.observe(states[live], observation=observation), rows["obs"][at]), ply
        compared += len(live)
        states[live], _, terminated, truncated, _ = _env.step_states(
            states[live], rows["action"][at], rules="fide", max_steps=None)
        over[live[terminated | truncated]] = True  # a threefold repetition ends the env's game
    assert compared > len(ds) * 0.8
    if observation == "planes":  # the env's planes are the batch layer's planes of the record
        assert np.array_equal(rows["obs"], batch.planes(rows["position"]))


def _files(out: Path) -> dict[str, bytes]:
    return {p.name: p.read_bytes() for p in sorted(out.iterdir())}


def test_same_output_from_one_thread_two_and_a_dask_cluster(
    collection: Path, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    from quorvik.data import _convert

    gz = tmp_path / "games.pgn.gz"
    gz.write_bytes(gzip.compress(collection.read_bytes()))
    sources = [collection, gz]
    # Small parts, shards and row groups, so that each has several.
    monkeypatch.setattr(_convert, "PART_BYTES", collection.stat().st_size // 5)
    monkeypatch.setattr(_convert, "SHARD_GAMES", 7)
    monkeypatch.setattr(_convert, "ROW_GROUP_GAMES", 3)
    one = data.convert(sources, tmp_path / "one", threads=1)
    assert one["sources"][0]["parts"] >= 4 and one["sources"][1]["parts"] == 1
    data.convert(sources, tmp_path / "two", threads=2)
    assert _files(tmp_path / "one") == _files(tmp_path / "two")
    # Parts end and start at game boundaries: the games are those of the file read whole.
    whole = all_rows(data.Dataset(tmp_path / "one"))
    monkeypatch.setattr(_convert, "PART_BYTES", 1 << 30)
    data.convert(collection, tmp_path / "whole", threads=2)
    single = all_rows(data.Dataset(tmp_path / "whole"))
    n = len(single["ply"])
    assert whole["position"][:n].tobytes() == single["position"].tobytes()
    assert whole["position"][n:].tobytes() == single["position"].tobytes()
    # Shuffled over many shards, every position comes once an epoch.
    many = data.Dataset(tmp_path / "one")
    assert len(many.manifest["shards"]) > 10
    assert sorted(_keys(many.batches(50, seed=3, shuffle_buffer=200))) == sorted(_keys(many.batches(50, shuffle=False)))

    pytest.importorskip("dask.distributed")
    monkeypatch.setattr(_convert, "PART_BYTES", collection.stat().st_size // 5)
    seen = []
    data.convert(sources, tmp_path / "dask", client="local", progress=seen.append)
    assert _files(tmp_path / "one") == _files(tmp_path / "dask")
    assert seen and seen[-1].games == one["read"] and seen[-1].positions == one["positions"]


# --- filters -----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "filters,reason,keeps",
    [
        ({"min_elo": 1500}, "min_elo", lambda g: all(g.headers.get(s, "?").isdigit() and int(g.headers[s]) >= 1500
                                                     for s in ("WhiteElo", "BlackElo"))),
        ({"time_controls": ["blitz"]}, "time_control",
         lambda g: g.headers.get("TimeControl") in ("180+0", "180+2", "300+0", "300+3")),
        ({"time_controls": ["600+0", "-"]}, "time_control", lambda g: g.headers.get("TimeControl") in ("600+0", "-")),
        ({"min_plies": 30}, "min_plies", lambda g: len(list(g.mainline_moves())) >= 30),
    ],
    ids=["min_elo", "speed", "exact-time-controls", "min_plies"],
)
def test_filters_keep_and_count(collection: Path, tmp_path: Path, filters: dict[str, Any], reason: str,
                                keeps: Any) -> None:
    m = data.convert(collection, tmp_path / "ds", **filters)
    games = [g for g in pgn_gen.read_with_python_chess(str(collection)) if drop_reason(g) is None]
    assert m["games"] == sum(1 for g in games if keeps(g)) > 0
    assert m["dropped"][reason] == sum(1 for g in games if not keeps(g)) > 0
    assert m["filters"][next(iter(filters))] == next(iter(filters.values()))


def test_results_filter(collection: Path, tmp_path: Path) -> None:
    m = data.convert(collection, tmp_path / "ds", results=["1-0"])
    games = pgn_gen.read_with_python_chess(str(collection))
    assert m["dropped"]["result"] == sum(1 for g in games if drop_reason(g) is None and g.headers["Result"] != "1-0")
    assert set(data.Dataset(tmp_path / "ds").games().column("result").to_pylist()) == {"1-0"}


# --- batches -----------------------------------------------------------------------------------


def _keys(batches: Any) -> list[tuple[int, int]]:
    return [(int(g), int(p)) for b in batches for g, p in zip(b["game"], b["ply"])]


def test_shuffling_is_complete_and_deterministic(converted: Path) -> None:
    ds = data.Dataset(converted)
    everything = sorted(_keys(ds.batches(97, shuffle=False)))
    assert len(everything) == len(ds)
    a = _keys(ds.batches(97, seed=1, shuffle_buffer=500))
    assert sorted(a) == everything and a != everything
    assert a == _keys(ds.batches(97, seed=1, shuffle_buffer=500, threads=1))
    assert a != _keys(ds.batches(97, seed=2, shuffle_buffer=500))
    two = _keys(ds.batches(97, seed=1, epochs=2))
    half = len(two) // 2
    assert sorted(two[:half]) == sorted(two[half:]) == everything and two[:half] != two[half:]
    sizes = [len(b["ply"]) for b in ds.batches(97, drop_last=True)]
    assert set(sizes) == {97} and len(sizes) == len(ds) // 97


def test_ranks_and_dataloader_workers_split_the_games(converted: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    ds = data.Dataset(converted)
    everything = sorted(_keys(ds.batches(64, shuffle=False)))
    parts = [_keys(ds.batches(64, rank=r, world_size=3, seed=4)) for r in range(3)]
    assert sorted(k for p in parts for k in p) == everything
    owners = [{g for g, _ in p} for p in parts]
    assert not (owners[0] & owners[1] or owners[0] & owners[2] or owners[1] & owners[2])
    # Inside a DataLoader worker each worker takes its own share of the rank's games.
    rank1 = sorted(parts[1])
    info = types.SimpleNamespace(id=0, num_workers=2)
    torch = types.ModuleType("torch")
    torch.utils = types.SimpleNamespace(data=types.SimpleNamespace(get_worker_info=lambda: info))  # type: ignore[attr-defined]
    monkeypatch.setitem(sys.modules, "torch", torch)
    shares = []
    for worker in (0, 1):
        info.id = worker
        shares.append(_keys(ds.batches(64, rank=1, world_size=3, seed=4)))
    assert sorted(shares[0] + shares[1]) == rank1
    assert not {g for g, _ in shares[0]} & {g for g, _ in shares[1]}


def test_skip_plies_masks_and_observations(converted: Path) -> None:
    ds = data.Dataset(converted)
    rows = all_rows(ds, skip_plies=5, legal_action_mask=True)
    plies = ds.games().column("plies").to_numpy()
    assert len(rows["ply"]) == int(np.maximum(plies - 5, 0).sum()) and rows["ply"].min() == 5
    assert np.array_equal(rows["legal_action_mask"], batch.legal_action_mask(rows["position"]))
    assert rows["legal_action_mask"][np.arange(len(rows["action"])), rows["action"]].all()
    assert rows["obs"].dtype == np.uint8 and rows["obs"].shape[1:] == (20, 8, 8)


@pytest.mark.parametrize(
    "kwargs,error",
    [
        ({"batch_size": 0}, ValueError),
        ({"batch_size": 8, "rank": 2, "world_size": 2}, ValueError),
        ({"batch_size": 8, "observation": "fen"}, ValueError),
        ({"batch_size": 8, "threads": 0}, ValueError),
        ({"batch_size": 8, "epochs": 0}, ValueError),
        ({"batch_size": 8.5}, TypeError),
        ({"batch_size": 8, "seed": -1}, ValueError),
    ],
    ids=["batch_size", "rank", "observation", "threads", "epochs", "float", "seed"],
)
def test_batch_arguments_are_checked_at_the_call(converted: Path, kwargs: dict[str, Any], error: type) -> None:
    with pytest.raises(error):
        data.Dataset(converted).batches(**kwargs)


# --- hostile input -----------------------------------------------------------------------------


def _truncated(raw: bytes) -> bytes:
    return raw[: len(raw) * 2 // 3]


def _corrupt(raw: bytes) -> bytes:
    mid = len(raw) // 2
    return raw[:mid] + bytes(b ^ 0x5A for b in raw[mid : mid + 64]) + raw[mid + 64 :]


@pytest.mark.parametrize("kind", [
    "gz-truncated", "gz-corrupt", "bz2-truncated", "bz2-corrupt",
    "zst-truncated",
    "zst-corrupt",
])
def test_truncated_or_corrupt_compressed_files(collection: Path, tmp_path: Path, kind: str) -> None:
    fmt, damage = kind.split("-")
    text = collection.read_bytes()
    if fmt == "zst":
        zstandard = pytest.importorskip("zstandard")
        raw = zstandard.ZstdCompressor().compress(text)
    else:
        raw = gzip.compress(text) if fmt == "gz" else bz2.compress(text)
    path = tmp_path / f"games.pgn.{fmt}"
    path.write_bytes(_truncated(raw) if damage == "truncated" else _corrupt(raw))
    with pytest.raises(data.DataError, match=f"{re.escape(str(path))}: the compressed data is truncated or corrupt"):
        data.convert(path, tmp_path / "out")
    assert not (tmp_path / "out").exists()


def test_unusable_out_dirs(collection: Path, tmp_path: Path) -> None:
    full = tmp_path / "full"
    full.mkdir()
    (full / "keep.txt").write_text("mine")
    with pytest.raises(data.DataError, match="out_dir is not empty"):
        data.convert(collection, full)
    assert [p.name for p in full.iterdir()] == ["keep.txt"]
    a_file = tmp_path / "file"
    a_file.write_text("x")
    with pytest.raises(data.DataError, match="not a directory"):
        data.convert(collection, a_file)
    with pytest.raises(data.DataError, match="cannot create out_dir"):
        data.convert(collection, a_file / "sub")
    with pytest.raises(data.DataError, match="cannot create out_dir"):
        data.convert(collection, "/proc/quorvik-data-test")
    with pytest.raises(data.DataError, match="no such PGN file"):
        data.convert(tmp_path / "missing.pgn", tmp_path / "out")
    assert not (tmp_path / "out").exists()


INTERRUPT = """
import sys
from quorvik import data
from quorvik.data import _convert
_convert.SHARD_GAMES = 50
_convert.ROW_GROUP_GAMES = 50
_convert.BLOCK_SIZE = 1 << 14
print("start", flush=True)
data.convert(sys.argv[1], sys.argv[2], threads=1)
"""


def test_ctrl_c_during_convert_leaves_nothing_that_reads_as_complete(tmp_path: Path) -> None:
    path = tmp_path / "big.pgn"
    path.write_text(pgn_gen.lichess_collection(9, 150) * 40, encoding="utf-8")
    out = tmp_path / "out"
    proc = subprocess.Popen([sys.executable, "-c", INTERRUPT, str(path), str(out)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    assert proc.stdout is not None and proc.stdout.readline().strip() == "start"
    deadline = time.monotonic() + 60
    while not any(out.glob("*.parquet")) and time.monotonic() < deadline and proc.poll() is None:
        time.sleep(0.01)
    assert any(out.glob("*.parquet")), "no shard was finished before the interrupt"
    proc.send_signal(signal.SIGINT)
    _, err = proc.communicate(timeout=30)
    assert proc.returncode != 0 and "KeyboardInterrupt" in err
    assert not out.exists() or not any(out.iterdir())
    with pytest.raises(data.DataError, match="no such dataset directory|no manifest.json"):
        data.Dataset(out)


def _edit(out: Path, change: Any) -> None:
    path = out / "manifest.json"
    m = json.loads(path.read_text())
    change(m)
    path.write_text(json.dumps(m))


MANIFEST_EDITS = {
    "positions": (lambda m: m.update(positions=m["positions"] + 1), "positions is .*, but the shards hold"),
    "games": (lambda m: m.update(games=m["games"] - 1), "games is .*, but the shards hold"),
    "shard positions": (lambda m: (m["shards"][0].update(positions=m["shards"][0]["positions"] + 1),
                                   m.update(positions=m["positions"] + 1)), "positions, but the manifest says"),
    "shard games": (lambda m: (m["shards"][0].update(games=m["shards"][0]["games"] + 1),
                               m.update(games=m["games"] + 1)), "games, but the manifest says"),
    "shard bytes": (lambda m: m["shards"][0].update(bytes=1), "bytes, but the manifest says 1"),
    "shard file": (lambda m: m["shards"][0].update(file="other.parquet"), "cannot be read"),
    "path outside": (lambda m: m["shards"][0].update(file="../x.parquet"), "a shard's file name"),
    "negative": (lambda m: m.update(games=-1), "games must be a count"),
    "format": (lambda m: m.update(format="quorvik.data/0"), "format 'quorvik.data/0'"),
    "move order": (lambda m: m.update(move_order="0" * 32), "another legal-move order"),
    "digest": (lambda m: m["shards"][0].update(sha256="z"), "sha256 must be 64"),
    "not an object": (lambda m: m["shards"].__setitem__(0, 5), r"shards\[0\] must be an object"),
}


@pytest.mark.parametrize("name", MANIFEST_EDITS)
def test_a_hand_edited_manifest_is_refused(converted: Path, tmp_path: Path, name: str) -> None:
    out = tmp_path / "ds"
    shutil.copytree(converted, out)
    change, message = MANIFEST_EDITS[name]
    _edit(out, change)
    with pytest.raises(data.DataError, match=message):
        ds = data.Dataset(out)
        all_rows(ds)


def test_damaged_shards_and_manifests(converted: Path, tmp_path: Path) -> None:
    out = tmp_path / "ds"
    shutil.copytree(converted, out)
    (out / "manifest.json").write_text("{not json")
    with pytest.raises(data.DataError, match="not valid JSON"):
        data.Dataset(out)
    shutil.copy(converted / "manifest.json", out / "manifest.json")
    shard = out / json.loads((out / "manifest.json").read_text())["shards"][0]["file"]
    raw = bytearray(shard.read_bytes())
    raw[len(raw) // 3] ^= 0xFF
    shard.write_bytes(bytes(raw))
    data.Dataset(out)  # the same size and footer: only the digest tells
    with pytest.raises(data.DataError, match="SHA-256"):
        data.Dataset(out, verify=True)
    shard.write_bytes(bytes(raw[:-100]))
    with pytest.raises(data.DataError, match="bytes, but the manifest says"):
        data.Dataset(out)


def _moves_of_first_game(t: Any, code: int) -> Any:
    moves = t.column("moves").to_pylist()
    moves[0] = [code] + moves[0][1:]
    return t.set_column(t.schema.get_field_index("moves"), "moves", pa.array(moves, pa.list_(pa.uint8())))


def _column(name: str, value: Any, kind: Any) -> Any:
    def change(t: Any) -> Any:
        values = t.column(name).to_pylist()
        values[1] = value
        return t.set_column(t.schema.get_field_index(name), name, pa.array(values, kind))
    return change


REWRITTEN_SHARDS = {
    "move code": (lambda t: _moves_of_first_game(t, 254), "game 0, ply 0: move code 254 names no legal move"),
    "result": (_column("result", "2-0", pa.string()), "game 1: result '2-0' is none of"),
    "fen": (_column("fen", "8/8/8/8 w - - 0 1", pa.string()), "a fen column entry that does not load"),
    "plies": (_column("plies", 1000, pa.int32()), "positions, but the manifest says"),
}


@pytest.mark.parametrize("name", REWRITTEN_SHARDS)
def test_a_rewritten_shard_is_refused_where_it_is_wrong(converted: Path, tmp_path: Path, name: str) -> None:
    """A shard replaced by a valid Parquet file of other contents, its size and digest put in the
    manifest: the games themselves say what is wrong."""
    import pyarrow.parquet as pq

    out = tmp_path / "ds"
    shutil.copytree(converted, out)
    m = json.loads((out / "manifest.json").read_text())
    shard = out / m["shards"][0]["file"]
    change, message = REWRITTEN_SHARDS[name]
    pq.write_table(change(pq.read_table(shard)), shard)
    m["shards"][0].update(bytes=shard.stat().st_size, sha256=data._format.file_digest(shard))
    (out / "manifest.json").write_text(json.dumps(m))
    ds = data.Dataset(out, verify=True)
    with pytest.raises(data.DataError, match=re.escape(str(shard)) + ": .*" + message):
        all_rows(ds)


# --- the module and the command line -----------------------------------------------------------


def test_importing_data_imports_no_optional_package() -> None:
    code = "import sys, quorvik.data; print(sorted({'pyarrow', 'dask', 'zstandard', 'torch'} & set(sys.modules)))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "[]"
    code = "import sys; sys.modules['pyarrow'] = None\nfrom quorvik import data\ndata.Dataset('.')"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.returncode == 1
    assert out.stderr.strip().splitlines()[-1] == (
        "ImportError: quorvik.data needs pyarrow: pip install \"quorvik[parquet]\"")


def _cli(*args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, "-m", "quorvik", "data", *args], capture_output=True, text=True)


def test_cli_convert_and_info(collection: Path, converted: Path, tmp_path: Path) -> None:
    out = _cli("convert", str(collection), "--out", str(tmp_path / "ds"), "--threads", "2", "--min-elo", "1000")
    assert out.returncode == 0, out.stderr
    lines = dict(line.split(" ", 1) for line in out.stdout.splitlines())
    m = json.loads((tmp_path / "ds" / "manifest.json").read_text())
    assert int(lines["games"]) == m["games"] and int(lines["positions"]) == m["positions"]
    assert int(lines["dropped_min_elo"]) == m["dropped"]["min_elo"] > 0
    assert float(lines["bytes_per_position"]) == pytest.approx(m["bytes"] / m["positions"], abs=0.01)
    info = _cli("info", str(tmp_path / "ds"))
    assert info.returncode == 0
    assert {k: v for k, v in (line.split(" ", 1) for line in info.stdout.splitlines())}["games"] == lines["games"]
    for args, message in [
        (("convert", str(collection), "--out", str(converted)), "out_dir is not empty"),
        (("convert", str(tmp_path / "none.pgn"), "--out", str(tmp_path / "x")), "no such PGN file"),
        (("convert", str(collection), "--out", str(tmp_path / "y"), "--threads", "0"), "threads must be 1-1024, got 0"),
        (("info", str(tmp_path)), "no manifest.json"),
    ]:
        bad = _cli(*args)
        assert bad.returncode == 2 and bad.stdout == ""
        assert bad.stderr.count("\n") == 1 and message in bad.stderr and bad.stderr.startswith("quorvik data")


def test_a_pytorch_dataloader_reads_it(converted: Path) -> None:
    torch = pytest.importorskip("torch")

    class Positions(torch.utils.data.IterableDataset):  # type: ignore[misc]
        def __init__(self, ds: data.Dataset) -> None:
            self.ds = ds

        def __iter__(self) -> Any:
            return self.ds.batches(50, seed=3)

    ds = data.Dataset(converted)
    loader = torch.utils.data.DataLoader(Positions(ds), batch_size=None, num_workers=2)
    keys = sorted((int(g), int(p)) for b in loader for g, p in zip(b["game"], b["ply"]))
    assert keys == sorted(_keys(ds.batches(50, shuffle=False)))
    assert math.isfinite(float(len(keys)))
