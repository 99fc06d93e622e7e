"""A converted dataset read back: its games, and training batches replayed from the move codes."""

from __future__ import annotations

import operator
import sys
from collections.abc import Iterator
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import numpy as np
import numpy.typing as npt

from quorvik import _args, _data
from quorvik.data._format import DataError, file_digest, optional, read_manifest

SHUFFLE_BUFFER = 1 << 15
OBSERVATIONS = ("planes", "bitplanes", "pgx")

_RESULT_VALUE = {"1-0": 1, "0-1": -1, "1/2-1/2": 0}


@dataclass
class _Shard:
    """What replaying a shard's games needs."""

    codes: npt.NDArray[np.uint8]
    code_offsets: npt.NDArray[np.int64]
    plies: npt.NDArray[np.int32]
    start_index: npt.NDArray[np.int32]
    starts: npt.NDArray[np.void]
    results: npt.NDArray[np.int8]


def _worker() -> tuple[int, int]:
    """This process's place among a PyTorch DataLoader's workers: (id, workers), or (0, 1).

    PyTorch is asked only when the process has already imported it."""
    torch: Any = sys.modules.get("torch")
    if torch is None:
        return 0, 1
    try:
        info = torch.utils.data.get_worker_info()
    except AttributeError:
        return 0, 1
    if info is None:
        return 0, 1
    return int(info.id), int(info.num_workers)


def _count(name: str, value: Any, minimum: int) -> int:
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an int, got bool")
    try:
        v = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an int, got {type(value).__name__}") from None
    if v < minimum:
        raise ValueError(f"{name} must be at least {minimum}, got {v}")
    return v


class Dataset:
    """A dataset directory written by :func:`quorvik.data.convert`.

    Opening checks the manifest and every shard's size and game count (``verify=True`` also checks
    each shard's SHA-256). ``len()`` is the number of positions; ``games()`` the per-game table;
    ``batches()`` the training batches.
    """

    def __init__(self, out_dir: _args.PathArg, *, verify: bool = False) -> None:
        self._pa: Any = optional("pyarrow", "parquet")
        self._pq: Any = optional("pyarrow.parquet", "parquet")
        if not _args.is_path(out_dir):
            raise TypeError(f"out_dir must be a path, got {type(out_dir).__name__}")
        self.path = Path(_args.path(out_dir))
        self.verify = bool(verify)
        self.manifest = read_manifest(self.path)
        shards = self.manifest["shards"]
        for s in shards:
            self._check_file(s)
        games = [s["games"] for s in shards]
        self._first_game = np.concatenate([[0], np.cumsum(games, dtype=np.int64)])
        self._cached: tuple[int, _Shard] | None = None

    # --- what it holds ---------------------------------------------------------------------------

    def __len__(self) -> int:
        return int(self.manifest["positions"])

    @property
    def num_games(self) -> int:
        return int(self.manifest["games"])

    def __repr__(self) -> str:
        return f"<quorvik.data.Dataset {str(self.path)!r}: {self.num_games} games, {len(self)} positions>"

    def __getstate__(self) -> dict[str, Any]:
        # A copy for another process (a DataLoader worker) opens the directory again.
        return {"path": str(self.path), "verify": self.verify}

    def __setstate__(self, state: dict[str, Any]) -> None:
        self.__init__(state["path"], verify=state["verify"])  # type: ignore[misc]

    def games(self) -> Any:
        """The games as a ``pyarrow.Table``, one row each in the dataset's order: ``game`` (its
        index), ``first_position`` (the index of its first position), then the stored columns but
        the move codes (docs/data.md describes them)."""
        tables = []
        for i, s in enumerate(self.manifest["shards"]):
            names = [n for n in self._pq.read_schema(self.path / s["file"]).names if n != "moves"]
            tables.append(self._read(i, names))
        if not tables:
            from quorvik.data._convert import _schema

            schema = _schema(self._pa)
            table = schema.empty_table().drop_columns(["moves"])
        else:
            table = self._pa.concat_tables(tables)
        plies = table.column("plies").to_numpy().astype(np.int64)
        first = np.concatenate([[0], np.cumsum(plies)[:-1]]) if len(plies) else np.zeros(0, np.int64)
        table = table.add_column(0, "first_position", self._pa.array(first, self._pa.int64()))
        return table.add_column(0, "game", self._pa.array(np.arange(len(plies), dtype=np.int64)))

    # --- batches ---------------------------------------------------------------------------------

    def batches(
        self,
        batch_size: int,
        *,
        observation: str = "planes",
        shuffle: bool = True,
        seed: int = 0,
        epochs: int | None = 1,
        skip_plies: int = 0,
        threads: int | None = None,
        rank: int = 0,
        world_size: int = 1,
        legal_action_mask: bool = False,
        shuffle_buffer: int = SHUFFLE_BUFFER,
        drop_last: bool = False,
    ) -> Iterator[dict[str, npt.NDArray[Any]]]:
        """Yields training batches: dicts of NumPy arrays with one row per position (docs/data.md
        lists the keys). The arguments are checked here, before the first batch."""
        batch_size = _count("batch_size", batch_size, 1)
        if observation not in OBSERVATIONS:
            raise ValueError(f"observation must be one of {', '.join(OBSERVATIONS)}, got {observation!r}")
        seed = _count("seed", seed, 0)
        if epochs is not None:
            epochs = _count("epochs", epochs, 1)
        skip_plies = _count("skip_plies", skip_plies, 0)
        threads = _args.threads(threads)
        world_size = _count("world_size", world_size, 1)
        rank = _count("rank", rank, 0)
        if rank >= world_size:
            raise ValueError(f"rank must be below world_size ({world_size}), got {rank}")
        shuffle_buffer = _count("shuffle_buffer", shuffle_buffer, 1)
        return self._batches(
            batch_size, observation, bool(shuffle), seed, epochs, skip_plies, threads, rank, world_size,
            bool(legal_action_mask), shuffle_buffer, bool(drop_last),
        )

    def _batches(
        self,
        batch_size: int,
        observation: str,
        shuffle: bool,
        seed: int,
        epochs: int | None,
        skip: int,
        threads: int,
        rank: int,
        world_size: int,
        mask: bool,
        buffer: int,
        drop_last: bool,
    ) -> Iterator[dict[str, npt.NDArray[Any]]]:
        # A DataLoader worker takes every workers-th game of its rank's share.
        worker, workers = _worker()
        part, parts = rank + world_size * worker, world_size * workers
        nshards = len(self.manifest["shards"])
        epoch = 0
        while epochs is None or epoch < epochs:
            # 1. The games of this part: shards in a random order, games shuffled within each.
            order = np.random.default_rng([seed, epoch]).permutation(nshards) if shuffle else np.arange(nshards)
            rng = np.random.default_rng([seed, epoch, part, 1])
            carry: dict[str, Any] | None = None
            for s in order.tolist():
                shard = self._load(s)
                n = len(shard.plies)
                games = np.random.default_rng([seed, epoch, s]).permutation(n) if shuffle else np.arange(n)
                games = games[part::parts].astype(np.int64)
                # 2. Windows of games holding about `buffer` positions each, replayed at once, each
                # position written straight to its place in a random order of the window's.
                counts = np.maximum(shard.plies[games].astype(np.int64) - skip, 0)
                ends = np.searchsorted(np.cumsum(counts), np.arange(buffer, counts.sum() + buffer, buffer), "left") + 1
                begin = 0
                for end in np.unique(np.minimum(ends, len(games))).tolist():
                    if end <= begin:
                        continue
                    total = int(counts[begin:end].sum())
                    slots = rng.permutation(total) if shuffle else None
                    rows = self._replay(s, shard, games[begin:end], skip, threads, observation, mask, slots)
                    begin = end
                    # 3. Batches are slices of the window; the few positions left over from one window
                    # open the next one's first batch.
                    at = 0
                    if carry is not None:
                        take = min(batch_size - len(carry["ply"]), total)
                        carry = {k: np.concatenate([carry[k], v[:take]]) for k, v in rows.items()}
                        at = take
                        if len(carry["ply"]) == batch_size:
                            yield self._batch(carry, observation)
                            carry = None
                    while carry is None and total - at >= batch_size:
                        yield self._batch({k: v[at : at + batch_size] for k, v in rows.items()}, observation)
                        at += batch_size
                    if carry is None and at < total:
                        carry = {k: v[at:].copy() for k, v in rows.items()}
            if carry is not None and not drop_last:
                yield self._batch(carry, observation)
            epoch += 1

    @staticmethod
    def _batch(rows: dict[str, Any], observation: str) -> dict[str, npt.NDArray[Any]]:
        out = {k: rows[k] for k in ("obs", "action", "value", "position", "game", "ply")}
        if observation == "pgx":
            # pgx's float32 array from the window's bitplanes, by quorvik.env's own expansion.
            from quorvik import _env

            out["obs"] = _env.expand_bitplanes_native(out["obs"])
        if "mask" in rows:
            out["legal_action_mask"] = np.unpackbits(rows["mask"], axis=1, bitorder="little").view(np.bool_)
        return out

    def _replay(
        self, s: int, shard: _Shard, games: npt.NDArray[np.int64], skip: int, threads: int, observation: str,
        mask: bool, slots: npt.NDArray[np.int64] | None,
    ) -> dict[str, Any]:
        try:
            positions, actions, values, plies, game, obs, bits = _data.replay(
                shard.codes, shard.code_offsets, shard.plies, shard.start_index, shard.starts, shard.results,
                games, skip, threads, "planes" if observation == "planes" else "bitplanes", mask, slots,
            )
        except ValueError as exc:
            if len(exc.args) == 3:
                g, ply, why = exc.args
                at = f", ply {ply}" if ply >= 0 else ""
                raise DataError(f"{self._where(s)}: game {g}{at}: {why}") from None
            raise
        rows = {"position": positions, "action": actions, "value": values, "game": game + self._first_game[s],
                "ply": plies, "obs": obs}
        if mask:
            rows["mask"] = bits
        return rows

    # --- shards ----------------------------------------------------------------------------------

    def _where(self, s: int) -> str:
        return str(self.path / self.manifest["shards"][s]["file"])

    def _check_file(self, s: dict[str, Any]) -> None:
        path = self.path / s["file"]
        try:
            size = path.stat().st_size
        except OSError as exc:
            raise DataError(f"{path}: the manifest lists this shard, but it cannot be read: {exc.strerror}") from None
        if size != s["bytes"]:
            raise DataError(f"{path}: {size} bytes, but the manifest says {s['bytes']}")
        try:
            rows = self._pq.read_metadata(path).num_rows
        except Exception as exc:
            raise DataError(f"{path}: not a readable Parquet file: {exc}") from None
        if rows != s["games"]:
            raise DataError(f"{path}: {rows} games, but the manifest says {s['games']}")
        if self.verify and file_digest(path) != s["sha256"]:
            raise DataError(f"{path}: its SHA-256 is not the one in the manifest")

    def _read(self, s: int, columns: list[str]) -> Any:
        path = self._where(s)
        try:
            table = self._pq.read_table(path, columns=columns)
        except Exception as exc:
            raise DataError(f"{path}: cannot be read: {exc}") from None
        from quorvik.data._convert import _schema

        expected = _schema(self._pa)
        for name in columns:
            want = expected.field(name).type
            if table.schema.field(name).type != want:
                raise DataError(f"{path}: column {name} is {table.schema.field(name).type}, not {want}")
        return table

    def _load(self, s: int) -> _Shard:
        if self._cached is not None and self._cached[0] == s:
            return self._cached[1]
        info = self.manifest["shards"][s]
        path = self._where(s)
        table = self._read(s, ["moves", "plies", "result", "fen"])
        moves = table.column("moves").combine_chunks()
        if moves.null_count:
            raise DataError(f"{path}: a game without moves (a null moves entry)")
        offsets = moves.offsets.to_numpy().astype(np.int64)
        codes = moves.values.to_numpy(zero_copy_only=False)[offsets[0] : offsets[-1]] if len(offsets) else np.zeros(0, np.uint8)
        offsets -= offsets[0] if len(offsets) else 0
        plies = table.column("plies").to_numpy()
        if table.column("plies").null_count or (plies < 0).any():
            raise DataError(f"{path}: plies must be counts")
        if int(plies.sum()) != info["positions"]:
            raise DataError(f"{path}: {int(plies.sum())} positions, but the manifest says {info['positions']}")
        # The results through their few distinct values; a null or another text is refused.
        column = table.column("result").combine_chunks().dictionary_encode()
        values = np.array([_RESULT_VALUE.get(v, 2) for v in column.dictionary.to_pylist()] + [2], np.int8)
        index = column.indices.fill_null(len(column.dictionary)).to_numpy()
        results = values[index]
        if (results == 2).any():
            i = int(np.argmax(results == 2))
            raise DataError(f"{path}: game {i}: result {table.column('result')[i].as_py()!r} is none of 1-0, 0-1, 1/2-1/2")
        fen = table.column("fen").combine_chunks()
        set_up = np.flatnonzero(fen.is_valid().to_numpy(zero_copy_only=False))
        start_index = np.full(len(plies), -1, np.int32)
        start_index[set_up] = np.arange(len(set_up), dtype=np.int32)
        try:
            starts = _data.start_records(fen.take(set_up).to_pylist())
        except ValueError as exc:
            raise DataError(f"{path}: a fen column entry that does not load: {exc}") from None
        shard = _Shard(codes, offsets, plies.astype(np.int32), start_index, starts, results)
        for a in (shard.codes, shard.code_offsets, shard.plies, shard.start_index, shard.starts, shard.results):
            a.flags.writeable = False
        self._cached = (s, shard)
        return shard
