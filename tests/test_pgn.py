"""quorvik.pgn against python-chess's chess.pgn (the oracle): generated collections and Debian's
eco.pgn give the same games, headers, mainline moves, clocks, evals and errors; bad input is
reported with game, line and text and reading goes on; results do not depend on threads or
block boundaries; compressed input, Parquet and Dask output."""

from __future__ import annotations

import bz2
import gzip
import io
import logging
import math
import os
import subprocess
import sys
from pathlib import Path

import chess.pgn
import numpy as np
import pytest

from quorvik import _pgn, pgn

sys.path.insert(0, str(Path(__file__).parent))
import pgn_gen  # noqa: E402

logging.getLogger("chess.pgn").setLevel(logging.CRITICAL)

ECO = Path("/usr/share/pgn-extract/eco.pgn")
# Generated games in the differential tests; 25 hold every feature below, long runs raise it.
GAMES = int(os.environ.get("QUORVIK_PGN_GAMES", "25"))


@pytest.fixture(scope="module")
def generated(tmp_path_factory: pytest.TempPathFactory) -> Path:
    path = tmp_path_factory.mktemp("pgn") / "generated.pgn"
    path.write_text(pgn_gen.collection(7, GAMES), encoding="utf-8")
    return path


def assert_same_as_python_chess(path: Path, **kwargs: object) -> int:
    ours = list(pgn.read_games(path, annotations=True, **kwargs))  # type: ignore[arg-type]
    theirs = pgn_gen.read_with_python_chess(str(path))
    assert len(ours) == len(theirs)
    for a, b in zip(ours, theirs):
        where = f"game {a.index} (line {a.line})"
        assert a.headers == dict(b.headers), where
        assert list(a.headers) == list(b.headers), where
        assert a.moves == [m.uci() for m in b.mainline_moves()], where
        assert [e.message for e in a.errors if e.kind == "san"] == [str(e) for e in b.errors], where
        nodes = list(b.mainline())
        assert a.clocks is not None and a.evals is not None and a.mates is not None
        for i, node in enumerate(nodes):
            clock, ev = node.clock(), node.eval()
            assert (math.isnan(a.clocks[i]) if clock is None else a.clocks[i] == clock), f"{where} ply {i}"
            cp = None if ev is None else ev.white().score()
            mate = None if ev is None else ev.white().mate()
            assert (math.isnan(a.evals[i]) if cp is None else a.evals[i] == cp), f"{where} ply {i}"
            assert (math.isnan(a.mates[i]) if mate is None else a.mates[i] == mate), f"{where} ply {i}"
    return len(ours)


def features(games: list[chess.pgn.Game]) -> set[str]:
    found = set()
    for game in games:
        if "FEN" in game.headers:
            found.add("fen start")
        board = game.board()
        for node in game.mainline():
            move = node.move
            found |= {name for name, hit in [
                ("promotion", move.promotion), ("en passant", board.is_en_passant(move)),
                ("castling", board.is_castling(move)), ("check", board.gives_check(move)),
                ("variation", len(node.parent.variations) > 1), ("nag", node.nags),
                ("clock", node.clock() is not None), ("eval", node.eval() is not None),
            ] if hit}
            board.push(move)
    return found


def test_generated_collection_reads_as_python_chess_reads_it(generated: Path) -> None:
    assert assert_same_as_python_chess(generated) == GAMES
    # A smaller collection would compare less than it seems to.
    missing = {"fen start", "promotion", "en passant", "castling", "check", "variation", "nag", "clock", "eval"}
    missing -= features(pgn_gen.read_with_python_chess(str(generated)))
    assert not missing, f"QUORVIK_PGN_GAMES={GAMES} generates no game with {sorted(missing)}"


@pytest.mark.skipif(not ECO.exists(), reason="pgn-extract's eco.pgn is not installed")
def test_debian_eco_pgn_reads_as_python_chess_reads_it() -> None:
    assert assert_same_as_python_chess(ECO) > 2000


@pytest.mark.parametrize("threads,block_size", [(1, 1 << 20), (3, 1 << 20), (2, 997), (1, 64)])
def test_results_do_not_depend_on_threads_or_blocks(generated: Path, threads: int, block_size: int) -> None:
    base = list(pgn.read_games(generated, threads=1, variations=True))
    other = list(pgn.read_games(generated, threads=threads, block_size=block_size, variations=True))
    assert [(g.line, g.headers, g.moves, g.variations) for g in base] == [
        (g.line, g.headers, g.moves, g.variations) for g in other
    ]


def test_read_plies_matches_read_games(generated: Path) -> None:
    games = list(pgn.read_games(generated, annotations=True))
    plies = pgn.read_plies(generated, annotations=True, threads=2, block_size=4096)
    assert plies.moves.dtype == np.int32 and plies.moves.shape == (sum(len(g.moves) for g in games), 3)
    assert plies.headers == [g.headers for g in games]
    for g in games:
        rows = slice(plies.offsets[g.index], plies.offsets[g.index + 1])
        assert (plies.game[rows] == g.index).all()
        assert plies.ply[rows].tolist() == list(range(len(g.moves)))
        assert np.array_equal(plies.moves[rows], g.move_array)
        assert plies.clock is not None and g.clocks is not None
        np.testing.assert_array_equal(plies.clock[rows], g.clocks)


POSITION_CASES = (
    # A null move, double pushes with no capture behind them and with legal ones, ambiguous and
    # illegal moves ending a game, rights lost to a capture on a rook's corner, an en passant
    # capture that would uncover check (so no square in the FEN text).
    '[Event "null"]\n\n1. e4 -- 2. d4 c5 3. d5 e5 4. dxe6 Nf6 5. e5 d5 6. Qh5 Nd7 7. Bb5 *\n\n'
    '[FEN "r3k2r/8/8/8/8/8/6p1/R3K2R b KQkq - 0 1"]\n\n1... gxh1=Q+ 2. Kd2 Qxa1 3. Ke3 O-O-O *\n\n'
    '[FEN "8/8/8/8/kp5R/8/2P5/4K3 w - - 0 1"]\n\n1. c4 Kb3 2. Kd2 Kxc4 *\n'
)


@pytest.mark.parametrize("source", ["generated", "cases"])
def test_packed_positions_are_python_chess_positions(generated: Path, source: str) -> None:
    from quorvik import batch

    path = generated if source == "generated" else io.StringIO(POSITION_CASES)
    plies = pgn.read_plies(path, positions=True, threads=2, block_size=4096)
    handle = open(generated, encoding="utf-8") if source == "generated" else io.StringIO(POSITION_CASES)
    fens = []
    with handle:
        while (game := chess.pgn.read_game(handle)) is not None:
            board = game.board()
            for move in game.mainline_moves():
                fens.append(board.fen())
                board.push(move)
    assert plies.positions is not None and plies.positions.dtype == batch.PACKED_DTYPE
    assert len(plies.positions) == len(fens) == len(plies)
    expected = batch.from_fens(fens)
    wrong = [(i, fens[i]) for i in range(len(fens)) if plies.positions[i].tobytes() != expected[i].tobytes()]
    assert wrong == []


BAD = {
    # name: (text, game index, kind, line, offending text, moves kept in that game)
    "illegal move": ('[Event "a"]\n\n1. e4 e5 2. Ke3 Nc6 *\n', 0, "san", 3, "Ke3", 2),
    "ambiguous move": ('[FEN "4k3/8/8/8/8/8/8/N1N1K3 w - - 0 1"]\n\n1. Nb3 *\n', 0, "san", 3, "Nb3", 0),
    "bad fen": ('[FEN "8/8/8 w - - 0 1"]\n\n1. e4 *\n', 0, "fen", 1, "8/8/8 w - - 0 1", 0),
    "broken tag": ('[Event "a]\n[Site "b"]\n\n1. e4 *\n', 0, "tag", 1, '[Event "a]', 0),
    "unterminated comment": ('1. e4 {no end\n1. d4\n\n[Event "next"]\n\n1. c4 *\n', 0, "comment", 1, "{no end", 1),
    "unterminated variation": ("1. e4 (1. d4 d5 *\n", 0, "variation", 1, "(", 1),
    "unsupported variant": ('[Variant "Atomic"]\n\n1. e4 *\n', 0, "variant", 1, "Atomic", 0),
}


@pytest.mark.parametrize("name", BAD)
def test_bad_input_is_reported_and_reading_goes_on(name: str) -> None:
    text, game, kind, line, offending, kept = BAD[name]
    source = text + '\n[Event "after"]\n\n1. Nf3 Nf6 1-0\n\n'
    games = list(pgn.read_games(io.StringIO(source)))
    assert games[-1].headers["Event"] == "after" and games[-1].moves == ["g1f3", "g8f6"]
    bad = games[game]
    found = [(e.game, e.line, e.text) for e in bad.errors if e.kind == kind]
    assert found[:1] == [(game, line, offending)]
    assert len(bad.moves) == kept
    with pytest.raises(pgn.PgnError, match=f"game {game}, line ") as info:
        list(pgn.read_games(io.StringIO(source), errors="raise"))
    assert info.value.game == game


def test_bom_crlf_escapes_null_moves_and_games_without_moves() -> None:
    text = (
        '\ufeff[Event "crlf"]\r\n[White "A \\"B\\" \\\\ C"]\r\n\r\n1. e4 -- 2. Nf3 $4 ; note\r\n'
        "% escaped line\r\n2... Nc6 1-0\r\n\r\n"
        '[Event "empty"]\r\n[Result "0-1"]\r\n\r\n\r\n'
        '[Event "setup"]\r\n[SetUp "1"]\r\n[FEN "4k3/1P6/8/8/8/8/8/4K3 w - - 0 1"]\r\n\r\n1. b8=N Kf7 *\r\n'
    )
    games = list(pgn.read_games(io.BytesIO(text.encode("utf-8"))))
    assert [g.headers["Event"] for g in games] == ["crlf", "empty", "setup"]
    assert games[0].headers["White"] == 'A "B" \\ C'
    assert games[0].moves == ["e2e4", "0000", "g1f3", "b8c6"]
    assert games[0].move_array[1].tolist() == [0, 0, 0]
    assert games[1].moves == [] and games[1].result == "0-1"
    assert games[2].moves == ["b7b8n", "e8f7"] and games[2].move_array[0, 2] == 4
    theirs = []
    handle = io.StringIO(text.replace("\r\n", "\n"))
    while (g := chess.pgn.read_game(handle)) is not None:
        theirs.append([m.uci() for m in g.mainline_moves()])
    assert theirs == [g.moves for g in games]


@pytest.mark.parametrize("kind", ["gz", "bz2", "zst", "text-file", "binary-file"])
def test_compressed_and_open_files(generated: Path, tmp_path: Path, kind: str) -> None:
    data = generated.read_bytes()
    expected = [g.moves for g in pgn.read_games(generated)]
    source: object
    if kind == "gz":
        source = tmp_path / "c.pgn.gz"
        source.write_bytes(gzip.compress(data))
    elif kind == "bz2":
        source = tmp_path / "c.pgn.bz2"
        source.write_bytes(bz2.compress(data))
    elif kind == "zst":
        zstandard = pytest.importorskip("zstandard")
        source = tmp_path / "c.pgn.zst"
        source.write_bytes(zstandard.ZstdCompressor().compress(data))
    elif kind == "text-file":
        source = open(generated, encoding="utf-8")
    else:
        source = open(generated, "rb")
    assert [g.moves for g in pgn.read_games(source, block_size=5000)] == expected  # type: ignore[arg-type]


def test_arguments_are_checked(tmp_path: Path) -> None:
    path = tmp_path / "x.pgn"
    path.write_text("1. e4 *\n")
    with pytest.raises(ValueError, match="errors must be"):
        list(pgn.read_games(path, errors="ignore"))  # type: ignore[arg-type]
    with pytest.raises(ValueError, match="^threads must be 1-1024, got 0$"):
        list(pgn.read_games(path, threads=0))
    assert list(pgn.read_games(io.StringIO(""))) == []


def test_importing_pgn_imports_no_optional_package() -> None:
    code = "import sys, quorvik, quorvik.pgn; print(sorted({'pyarrow', 'dask', 'zstandard'} & set(sys.modules)))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "[]"


def test_to_parquet_locally_and_on_dask(generated: Path, tmp_path: Path) -> None:
    pq = pytest.importorskip("pyarrow.parquet")
    plies = pgn.read_plies(generated, annotations=True)
    (plies_path, games_path, n_games, n_plies), = pgn.to_parquet(generated, tmp_path / "local", annotations=True)
    table = pq.read_table(plies_path)
    assert table.num_rows == n_plies == len(plies) and n_games == len(plies.headers)
    assert table.column("uci").to_pylist() == pgn.uci(plies.moves)
    games = pq.read_table(games_path).to_pylist()
    assert [dict(g["headers"]) for g in games] == plies.headers

    pytest.importorskip("dask.distributed")
    second = tmp_path / "second.pgn"
    second.write_bytes(generated.read_bytes()[: len(generated.read_bytes()) // 2])
    done = pgn.to_parquet([generated, second], tmp_path / "dask", dask=True, threads=1)
    assert [Path(p).name for p, _, _, _ in done] == ["generated.pgn.plies.parquet", "second.pgn.plies.parquet"]
    assert pq.read_table(done[0][0]).equals(pq.read_table(plies_path).drop_columns(["clock", "eval_cp", "eval_mate"]))


def test_cli_reports_errors_and_totals(tmp_path: Path) -> None:
    path = tmp_path / "c.pgn"
    path.write_text('[Event "a"]\n\n1. e4 e5 2. Ke3 *\n\n1. d4 1-0\n')
    out = subprocess.run(
        [sys.executable, "-m", "quorvik", "pgn", str(path), "--stats", "--threads", "2"], capture_output=True, text=True
    )
    assert out.returncode == 1
    lines = out.stdout.splitlines()
    assert lines[0].startswith(f"ERROR {path}: game 0, line 3: illegal san: 'Ke3'")
    assert lines[1] == f"file {path} games 2 plies 3 errors 1 results * 1 1-0 1"
    assert lines[2:5] == ["games 2", "plies 3", "errors 1"]
