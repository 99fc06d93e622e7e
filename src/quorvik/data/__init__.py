"""Training data from PGN game collections: convert once to compact Parquet shards, then read
shuffled batches of (observation, move played, game result) rebuilt natively from the moves.

``convert(sources, out_dir, ...)`` reads PGN files (plain, .gz, .bz2, .zst) with ``quorvik.pgn``'s
reader and writes one row per kept game: the headers training uses, the mainline as one-byte move
codes (the move's index among the legal moves, in the generator's order), and the clocks and evals
the PGN has. Games with a reading error, a variant, a null move or an unknown result are dropped and
counted, as are those the filters leave out; ``manifest.json`` lists the shards, the counts, the
filters and every drop by reason. With a Dask client (or ``client="local"``) each file, or each
part of a large plain file, is one task, and the output is the same as a local run's.

``Dataset(out_dir)`` reads it back: ``len()`` positions, ``games()`` the per-game table, and
``batches(batch_size, ...)`` dicts of NumPy arrays (``obs``, ``action``, ``value``, ``position``,
``game``, ``ply``, and ``legal_action_mask`` on request); ``obs`` is quorvik.env's observation
("planes", "bitplanes" or "pgx"), made by its encoders from its game record replayed natively.

pyarrow is needed for both (the ``quorvik[parquet]`` extra), Dask for clusters
(``quorvik[distributed]``); importing this module imports neither.
"""

from quorvik.data._convert import (
    BLOCK_SIZE,
    PART_BYTES,
    ROW_GROUP_GAMES,
    SHARD_GAMES,
    SPEEDS,
    ConvertProgress,
    convert,
)
from quorvik.data._dataset import OBSERVATIONS, SHUFFLE_BUFFER, Dataset
from quorvik.data._format import COLUMNS, DROP_REASONS, FORMAT, MOVES_FORMAT, DataError

__all__ = [
    "BLOCK_SIZE",
    "COLUMNS",
    "DROP_REASONS",
    "FORMAT",
    "MOVES_FORMAT",
    "OBSERVATIONS",
    "PART_BYTES",
    "ROW_GROUP_GAMES",
    "SHARD_GAMES",
    "SHUFFLE_BUFFER",
    "SPEEDS",
    "ConvertProgress",
    "DataError",
    "Dataset",
    "convert",
]
