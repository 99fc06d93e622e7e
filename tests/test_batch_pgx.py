"""quorvik.batch's legal action masks against pgx's chess environment (pgx.make("chess")).

The default run checks tests/data/pgx_masks.txt.gz: 2,000 positions from seeded random games with
pgx's masks, written by tests/pgx_oracle.py. The long run compares with pgx live (needs
scripts/requirements-pgx.txt), printing the figures with -s:

    QUORVIK_PGX_POSITIONS=100000 python -m pytest tests/test_batch_pgx.py -s

Where pgx and python-chess disagree on the legal moves, python-chess decides.
"""

import os

import numpy as np
import pytest

from pgx_oracle import PgxMasks, pychess_actions, random_positions, read_fixture
from quorvik import batch

LIVE = int(os.environ.get("QUORVIK_PGX_POSITIONS", "0"))
LIVE_SEED = int(os.environ.get("QUORVIK_PGX_SEED", "11"))


def test_masks_equal_the_pgx_fixture():
    rows = read_fixture()
    assert len(rows) >= 2000
    masks = batch.legal_action_mask([fen for fen, _, _ in rows])
    for (fen, pgx, pychess), mask in zip(rows, masks):
        assert np.flatnonzero(mask).tolist() == (pgx if pychess is None else pychess), fen
    disagreements = [fen for fen, _, pychess in rows if pychess is not None]
    assert disagreements == []  # none so far; a new fixture that has some lists them here


@pytest.mark.skipif(not LIVE, reason="set QUORVIK_PGX_POSITIONS to compare with pgx live")
def test_masks_equal_pgx_live():
    pytest.importorskip("pgx")
    fens = list(random_positions(LIVE, LIVE_SEED))
    theirs = PgxMasks()(fens)
    ours = batch.legal_action_mask(fens)
    disagreements = []
    for fen, mine, pgx in zip(fens, ours, theirs):
        if np.array_equal(mine, pgx):
            continue
        disagreements.append(fen)
        assert np.flatnonzero(mine).tolist() == pychess_actions(fen), fen
    print(f"\npgx live: {len(fens)} positions (seed {LIVE_SEED}), {len(disagreements)} where pgx and "
          f"python-chess disagree (python-chess decided): {disagreements}")
