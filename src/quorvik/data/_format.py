"""The dataset format: its version, the shard columns, the manifest and its checks.

A dataset is a directory of Parquet shards and ``manifest.json``. The manifest is written last, so
a directory without one is no dataset (a conversion that did not finish); every number in it is
checked against the shards when the dataset is opened or a shard is read.
"""

from __future__ import annotations

import hashlib
import json
import os
from pathlib import Path
from types import ModuleType
from typing import Any

from quorvik._extras import require

FORMAT = "quorvik.data/1"
MANIFEST = "manifest.json"

MOVES_FORMAT = (
    "moves: one code a ply, the move's index in the list of legal moves of the position it is played in, "
    "in the order of quorvik's generator (Quorvik.moves(), quorvik.batch.legal_moves); an index below 255 "
    "is one byte, 255 is followed by a second byte holding index - 255 (positions with more than 255 legal "
    "moves only arise from FEN set-ups). The game starts from the standard position, or from its fen column."
)

COLUMNS = {
    "event": "Event header",
    "site": "Site header (lichess: the game's address)",
    "date": "Date header",
    "white_elo": "WhiteElo as an integer, null when absent or not a number",
    "black_elo": "BlackElo as an integer, null when absent or not a number",
    "time_control": "TimeControl header, null when absent",
    "result": "1-0, 0-1 or 1/2-1/2",
    "termination": "Termination header, null when absent",
    "eco": "ECO header, null when absent",
    "fen": "the FEN tag of a game set up from a position, null for the standard start",
    "plies": "mainline plies, each a position of the dataset",
    "moves": "the mainline as move codes (see moves_format)",
    "clocks": "seconds on the mover's clock after each ply ([%clk]), null for a game without, null items where absent",
    "eval_cp": "[%eval] in centipawns from White's view after each ply, null for a game without, null items where absent",
    "eval_mate": "[%eval #n] moves to mate from White's view after each ply, same nulls",
}

DROP_REASONS = {
    "error": "a reading error (illegal or ambiguous SAN, bad FEN tag, broken tag, unclosed comment or variation, too long)",
    "variant": "a variant other than standard chess",
    "null_move": "a null move in the mainline",
    "unknown_result": "a result other than 1-0, 0-1 and 1/2-1/2",
    "result": "a result not in results",
    "min_elo": "a player rated below min_elo, or without a rating",
    "time_control": "a time control not in time_controls",
    "min_plies": "fewer plies than min_plies",
}

# Positions whose legal-move lists fix the generator's order, which the move codes index: a dataset
# written under another order is refused instead of misread. Fixed here, never read from a file.
ORDER_POSITIONS = (
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
    "4k3/8/8/2pP4/8/8/8/4K3 w - c6 0 2",
    "r3k2r/8/8/8/3pPp2/8/8/R3K2R b KQkq e3 0 1",
    "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1",
)


class DataError(ValueError):
    """A dataset that cannot be written or read as it is: what is wrong, and where."""


def optional(module: str, extra: str) -> ModuleType:
    """Imports an optional dependency, or fails with one line naming the extra that brings it."""
    top = module.split(".")[0]
    return require(module, {"dask": "Dask"}.get(top, top), extra, "quorvik.data")


def move_order() -> str:
    """A digest of the generator's legal-move order on ORDER_POSITIONS."""
    from quorvik import batch

    moves, offsets = batch.legal_moves(batch.from_fens(list(ORDER_POSITIONS)), threads=1)
    h = hashlib.sha256()
    h.update(offsets.astype("<i8").tobytes())
    h.update(moves.astype("<i4").tobytes())
    return h.hexdigest()[:32]


def file_digest(path: str | os.PathLike[str]) -> str:
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)
    return h.hexdigest()


def write_manifest(out_dir: Path, manifest: dict[str, Any]) -> None:
    """Writes the manifest in one step (a file renamed into place), so it is whole or absent."""
    text = json.dumps(manifest, indent=1, sort_keys=False) + "\n"
    partial = out_dir / f".{MANIFEST}.partial"
    partial.write_text(text, encoding="utf-8")
    os.replace(partial, out_dir / MANIFEST)


def _count(m: dict[str, Any], key: str, where: str) -> int:
    v = m.get(key)
    if type(v) is not int or v < 0:
        raise DataError(f"{where}: {key} must be a count (an integer of 0 or more), got {v!r}")
    return v


def read_manifest(out_dir: Path) -> dict[str, Any]:
    """The manifest of a dataset directory, after checking everything it says about itself."""
    path = out_dir / MANIFEST
    try:
        text = path.read_text(encoding="utf-8")
    except FileNotFoundError:
        if not out_dir.is_dir():
            raise DataError(f"{out_dir}: no such dataset directory") from None
        raise DataError(f"{out_dir}: no {MANIFEST}: not a dataset, or its conversion did not finish") from None
    except (OSError, UnicodeDecodeError) as exc:
        raise DataError(f"{path}: cannot be read: {exc}") from None
    try:
        m = json.loads(text)
    except json.JSONDecodeError as exc:
        raise DataError(f"{path}: not valid JSON: {exc}") from None
    where = str(path)
    if not isinstance(m, dict):
        raise DataError(f"{where}: expected a JSON object, got {type(m).__name__}")
    if m.get("format") != FORMAT:
        raise DataError(f"{where}: format {m.get('format')!r} is not {FORMAT!r}")
    order = m.get("move_order")
    if order != move_order():
        raise DataError(
            f"{where}: the move codes were written under another legal-move order ({order!r}); "
            "convert the PGN files again with this quorvik"
        )
    games = _count(m, "games", where)
    positions = _count(m, "positions", where)
    shards = m.get("shards")
    if not isinstance(shards, list):
        raise DataError(f"{where}: shards must be a list, got {type(shards).__name__}")
    seen = set()
    for i, s in enumerate(shards):
        at = f"{where}: shards[{i}]"
        if not isinstance(s, dict):
            raise DataError(f"{at} must be an object, got {type(s).__name__}")
        name = s.get("file")
        if not isinstance(name, str) or not name.endswith(".parquet") or name != os.path.basename(name) or name.startswith("."):
            raise DataError(f"{at}.file must be a shard's file name in the dataset directory, got {name!r}")
        if name in seen:
            raise DataError(f"{at}.file names {name!r} twice")
        seen.add(name)
        for key in ("games", "positions", "bytes"):
            _count(s, key, at)
        digest = s.get("sha256")
        if not (isinstance(digest, str) and len(digest) == 64 and all(c in "0123456789abcdef" for c in digest)):
            raise DataError(f"{at}.sha256 must be 64 hexadecimal digits, got {digest!r}")
    if sum(s["games"] for s in shards) != games:
        raise DataError(f"{where}: games is {games}, but the shards hold {sum(s['games'] for s in shards)}")
    if sum(s["positions"] for s in shards) != positions:
        raise DataError(
            f"{where}: positions is {positions}, but the shards hold {sum(s['positions'] for s in shards)}"
        )
    return m
