"""pgx's chess environment as the oracle of quorvik.batch's policy encoding.

pgx (with jax) is a test oracle only, installed by ``pip install -r scripts/requirements-pgx.txt``.
The default test run does not need it: it checks a fixture that this file writes when run as a
script, seeded positions with pgx's legal action masks (tests/data/pgx_masks.txt.gz). The long run
(``QUORVIK_PGX_POSITIONS``, tests/test_batch_pgx.py) compares with pgx live.

    python tests/pgx_oracle.py [--positions 2000] [--seed 1] [--out tests/data/pgx_masks.txt.gz]

pgx's masks come from its own mask function, vectorised over a batch of game states built the way
``pgx.experimental.chess.from_fen`` builds one (checked against from_fen itself on a few positions
first; from_fen recompiles its mask function on every call, which makes it too slow for thousands).
python-chess decides where pgx and python-chess disagree: such positions are kept in the fixture
with both action lists.
"""

from __future__ import annotations

import argparse
import gzip
import random
import sys
import time
from collections.abc import Iterator
from pathlib import Path

import chess
import numpy as np

ROOT = Path(__file__).resolve().parent.parent
SUITE = ROOT / "src" / "quorvik" / "data" / "perft_suite.txt"
FIXTURE = Path(__file__).resolve().parent / "data" / "pgx_masks.txt.gz"
BATCH = 512  # pgx states per vectorised call; a fixed size compiles once


def suite_fens() -> list[str]:
    fens = []
    for line in SUITE.read_text().splitlines():
        line = line.strip()
        if line and not line.startswith("#"):
            fens.append(line.split(";")[0].strip())
    return fens


def special(board: chess.Board, move: chess.Move) -> bool:
    return bool(move.promotion) or board.is_castling(move) or board.is_en_passant(move)


def offers_en_passant(board: chess.Board, move: chess.Move) -> bool:
    """A double push that lands beside an enemy pawn."""
    if board.piece_type_at(move.from_square) != chess.PAWN or abs(move.to_square - move.from_square) != 16:
        return False
    beside = chess.BB_SQUARES[move.to_square] << 1 & ~chess.BB_FILE_A | chess.BB_SQUARES[move.to_square] >> 1 & ~chess.BB_FILE_H
    return bool(beside & board.pieces_mask(chess.PAWN, not board.turn))


def random_positions(count: int, seed: int) -> Iterator[str]:
    """FEN text of positions from seeded random games from every perft-suite position.

    The games prefer promotions, castling, en passant and the double pushes that offer it, so
    positions with those moves are common; every position that offers one is kept, one in eight of
    the others. Half the texts write the en passant square after every double push, half only when a
    capture is legal.
    """
    rng = random.Random(seed)
    starts = suite_fens()
    made = 0
    game = 0
    while made < count:
        board = chess.Board(starts[game % len(starts)])
        game += 1
        for _ in range(rng.randrange(10, 250)):
            moves = list(board.legal_moves)
            if not moves:
                break
            specials = [m for m in moves if special(board, m)]
            if specials or rng.random() < 1 / 8:
                yield board.fen(en_passant="fen" if rng.random() < 0.5 else "legal")
                made += 1
                if made >= count:
                    return
            wanted = specials + [m for m in moves if offers_en_passant(board, m)]
            board.push(rng.choice(wanted if wanted and rng.random() < 0.7 else moves))


# =============================================================================================
# pgx
# =============================================================================================


def pgx_state(fen: str) -> tuple[np.ndarray, int, np.ndarray, int]:
    """board, color, castling_rights, en_passant as pgx.experimental.chess.from_fen makes them."""
    placement, color, castling, ep = fen.split()[:4]
    cells: list[int] = []
    for row in placement.split("/"):
        for ch in row:
            if ch.isdigit():
                cells += [0] * int(ch)
            else:
                kind = "pnbrqk".index(ch.lower()) + 1
                cells.append(-kind if ch.islower() else kind)
    rights = np.array([["Q" in castling, "K" in castling], ["q" in castling, "k" in castling]])
    mat = np.array(cells, dtype=np.int32).reshape(8, 8)
    if color == "b":
        rights = rights[::-1]
        mat = -np.flip(mat, axis=0)
    square = -1 if ep == "-" else "abcdefgh".index(ep[0]) * 8 + int(ep[1]) - 1
    if color == "b" and square >= 0:
        square = (square // 8) * 8 + (7 - square % 8)
    return np.rot90(mat, k=3).flatten(), int(color == "b"), rights, square


class PgxMasks:
    """pgx's legal_action_mask for many FEN texts at once."""

    def __init__(self) -> None:
        import jax
        from pgx._src.games.chess import GameState, _legal_action_mask

        def one(board, color, rights, ep):  # type: ignore[no-untyped-def]
            state = GameState(color=color, board=board, castling_rights=rights, en_passant=ep)
            return _legal_action_mask(state)

        self._masks = jax.jit(jax.vmap(one))

    def __call__(self, fens: list[str]) -> np.ndarray:
        out = []
        for start in range(0, len(fens), BATCH):
            part = fens[start : start + BATCH]
            states = [pgx_state(f) for f in part]
            states += [states[-1]] * (BATCH - len(part))
            board, color, rights, ep = (np.stack(c) for c in zip(*states))
            masks = self._masks(board.astype(np.int32), color.astype(np.int32), rights.astype(bool), ep.astype(np.int32))
            out.append(np.asarray(masks)[: len(part)])
        return np.concatenate(out) if out else np.zeros((0, 4672), bool)

    def check_against_from_fen(self, fens: list[str]) -> None:
        """The batch path gives what pgx's own from_fen gives."""
        from pgx.experimental.chess import from_fen

        ours = self(fens)
        for fen, mask in zip(fens, ours):
            state = from_fen(fen)
            board, color, rights, ep = pgx_state(fen)
            assert (np.asarray(state._x.board) == board).all(), fen
            assert int(state._x.color) == color and int(state._x.en_passant) == ep, fen
            assert (np.asarray(state._x.castling_rights) == rights).all(), fen
            assert (np.asarray(state.legal_action_mask) == mask).all(), fen


def pychess_actions(fen: str) -> list[int]:
    """python-chess's legal moves as actions, placed with pgx's own tables."""
    from pgx._src.games.chess import FROM_PLANE, TO_PLANE

    board = chess.Board(fen)
    pieces = {chess.ROOK: 0, chess.BISHOP: 1, chess.KNIGHT: 2}
    actions = []
    for move in board.legal_moves:
        f, t = move.from_square, move.to_square
        if board.turn == chess.BLACK:
            f, t = f ^ 56, t ^ 56
        pf, pt = (f % 8) * 8 + f // 8, (t % 8) * 8 + t // 8
        if move.promotion and move.promotion != chess.QUEEN:
            plane = next(p for p in range(9) if p // 3 == pieces[move.promotion] and int(FROM_PLANE[pf, p]) == pt)
        else:
            plane = int(TO_PLANE[pf, pt])
        actions.append(pf * 73 + plane)
    return sorted(actions)


# =============================================================================================
# The fixture
# =============================================================================================


def write_fixture(path: Path, count: int, seed: int) -> None:
    started = time.perf_counter()
    fens = list(random_positions(count, seed))
    oracle = PgxMasks()
    oracle.check_against_from_fen([fens[0], next(f for f in fens if " b " in f and " - " not in f.split()[3])])
    masks = oracle(fens)
    lines = [
        f"# pgx {_version('pgx')} legal action masks of {len(fens)} positions from seeded random games",
        f"# (seed {seed}), written by tests/pgx_oracle.py. A line: FEN | pgx's legal actions [| python-chess's,",
        "# where the two disagree].",
    ]
    disagree = 0
    for fen, mask in zip(fens, masks):
        pgx = np.flatnonzero(mask).tolist()
        pychess = pychess_actions(fen)
        line = f"{fen}|{' '.join(map(str, pgx))}"
        if pychess != pgx:
            disagree += 1
            line += f"|{' '.join(map(str, pychess))}"
        lines.append(line)
    path.parent.mkdir(parents=True, exist_ok=True)
    with gzip.open(path, "wt", encoding="ascii", compresslevel=9) as out:
        out.write("\n".join(lines) + "\n")
    print(f"{path}: {len(fens)} positions, {disagree} where pgx and python-chess disagree, "
          f"{time.perf_counter() - started:.0f} s", file=sys.stderr)


def read_fixture(path: Path = FIXTURE) -> list[tuple[str, list[int], list[int] | None]]:
    """(FEN, pgx's actions, python-chess's actions where they differ, else None) per position."""
    rows = []
    with gzip.open(path, "rt", encoding="ascii") as f:
        for line in f:
            if line.startswith("#"):
                continue
            parts = line.rstrip("\n").split("|")
            pgx = [int(a) for a in parts[1].split()]
            pychess = [int(a) for a in parts[2].split()] if len(parts) > 2 else None
            rows.append((parts[0], pgx, pychess))
    return rows


def _version(name: str) -> str:
    from importlib.metadata import version

    return version(name)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--positions", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", type=Path, default=FIXTURE)
    args = parser.parse_args()
    write_fixture(args.out, args.positions, args.seed)


if __name__ == "__main__":
    main()
