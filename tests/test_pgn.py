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
import re
import subprocess
import sys
import threading
from collections.abc import Callable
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


@pytest.mark.parametrize(
    ("kwargs", "message"),
    [
        ({"errors": "ignore"}, "errors must be 'report' or 'raise', got 'ignore'"),
        ({"threads": 0}, "threads must be 1-1024, got 0"),
        ({"block_size": 0}, "block_size must be positive, got 0"),
        ({"block_size": -1}, "block_size must be positive, got -1"),
        ({"max_game_bytes": 0}, "max_game_bytes must be positive, got 0"),
    ],
    ids=["errors", "threads", "block_size 0", "block_size negative", "max_game_bytes"],
)
@pytest.mark.parametrize("read", [pgn.read_games, pgn.read_plies], ids=["read_games", "read_plies"])
def test_arguments_are_checked(tmp_path: Path, read: Callable[..., object], kwargs: dict[str, object],
                               message: str) -> None:
    path = tmp_path / "x.pgn"
    path.write_text("1. e4 *\n")
    with pytest.raises(ValueError, match=re.escape(message)):
        result = read(path, **kwargs)
        if not isinstance(result, pgn.Plies):
            list(result)  # type: ignore[call-overload]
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


# --- hostile input: every game comes out once, memory stays bounded, nothing is lost -------------

AFTER = '[Event "after"]\n\n1. Nf3 Nf6 1-0\n\n'


def nested(depth: int) -> str:
    """A game whose variations nest `depth` levels deep, each level one move."""
    return "1. e4 e5 " + "( e5 " * depth + ")" * depth + " *\n\n"


def depth_of(variations: list[dict[str, object]] | None) -> int:
    depth = 0
    while variations:
        depth += 1
        variations = variations[0]["variations"]  # type: ignore[assignment]
    return depth


HOSTILE = {
    # name: (text before AFTER, read_games arguments, error kinds of the first game, its moves, nesting)
    "game past max_game_bytes": ('[Event "long"]\n\n1. e4 e5 ' + "2. Nf3 Nf6 3. Ng1 Ng8 " * 40 + "*\n\n",
                                 {"max_game_bytes": 120}, ["too_long"], 19, 0),
    "no line breaks": ("1. e4 e5 " + "x" * 3000, {"max_game_bytes": 500}, ["too_long"], 2, 0),
    "cut inside a comment and a variation": ("1. e4 {" + "c " * 200 + "} e5 (1... c5 " + "2. Nf3 " * 80 + ") *\n\n",
                                             {"max_game_bytes": 300}, ["too_long"], 1, 0),
    "variations 1,500 deep": (nested(1500), {"variations": True}, [], 2, 1500),
    "variations past the limit": (nested(10_001), {"variations": True}, ["variation"], 2, 10_000),
}


@pytest.mark.parametrize("block_size", [1000, pgn.BLOCK_SIZE], ids=["small blocks", "one block"])
@pytest.mark.parametrize("name", HOSTILE)
def test_hostile_games_are_one_game_each(name: str, block_size: int) -> None:
    # A game past the limit used to come back as three games; deep nesting raised RecursionError
    # and lost the rest of the file.
    text, kwargs, kinds, moves, depth = HOSTILE[name]
    if "\n" not in text:
        text += "\n\n"
    games = list(pgn.read_games(io.StringIO(text + AFTER), block_size=block_size, **kwargs))  # type: ignore[arg-type]
    assert [g.headers["Event"] for g in games][1:] == ["after"] and len(games) == 2
    assert [e.kind for e in games[0].errors] == kinds
    assert len(games[0].moves) == moves
    if kwargs.get("variations"):
        assert depth_of(games[0].variations) == depth
    assert games[1].moves == ["g1f3", "g8f6"] and games[1].errors == []


class Zeros(io.RawIOBase):
    """`size` NUL bytes, a PGN text with no line break (quorvik pgn /dev/zero)."""

    def __init__(self, size: int) -> None:
        self.left = size

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: memoryview) -> int:  # type: ignore[override]
        n = min(len(buffer), self.left)
        buffer[:n] = bytes(n)
        self.left -= n
        return n


MEMORY_CHILD = """
import io, sys
sys.path.insert(0, {tests!r})
from test_pgn import Zeros, nested
from quorvik import pgn
case = sys.argv[1]
if case == "nesting":
    source, kwargs = io.StringIO(nested(10_000)), {{"variations": True}}  # 50 kB, at the depth limit
elif case == "tiny games":
    source, kwargs = io.BytesIO(b"*\\n\\n" * 350_000), {{}}  # 1 MB
else:
    source, kwargs = io.BufferedReader(Zeros(100 << 20)), {{"max_game_bytes": 4 << 20}}
def status(field):  # kB; VmHWM is this process's peak (ru_maxrss may hold the parent's, from fork)
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field))
before = status("VmRSS:")
games = sum(1 for _ in pgn.read_games(source, **kwargs))
print(games, (status("VmHWM:") - before) >> 10)
"""


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="RSS is meaningless under ASan")
@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="needs /proc")
@pytest.mark.parametrize(("case", "games"), [("nesting", 1), ("tiny games", 350_000), ("no line breaks", 1)])
def test_memory_stays_within_a_few_blocks(case: str, games: int) -> None:
    # They took 140 MB (14 kB a level), 600 MB, and memory growing with the input (in quadratic
    # time): a loose bound tells those apart from a few blocks.
    code = MEMORY_CHILD.format(tests=str(Path(__file__).parent))
    out = subprocess.run([sys.executable, "-c", code, case], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    read, grew_mib = map(int, out.stdout.split())
    print(f"{case}: {read} games, peak RSS grew {grew_mib} MiB")
    assert read == games
    assert grew_mib < 80


def test_a_block_comes_in_batches() -> None:
    # The games of a block were all built before the first was handed out.
    reader = _pgn.Reader(threads=2)
    first = reader.feed(b"*\n\n" * 5000, True)
    assert 0 < len(first) < 5000 and reader.more
    total = len(first)
    while reader.more:
        total += len(reader.feed(b"", True))
    assert total == 5000 == reader.games_read


def compressed_cases(text: bytes) -> dict[str, tuple[bytes, type[BaseException]]]:
    zstandard = pytest.importorskip("zstandard")
    gz, bz, zs = gzip.compress(text), bz2.compress(text), zstandard.ZstdCompressor(write_checksum=True).compress(text)

    def flipped(data: bytes) -> bytes:
        bad = bytearray(data)
        bad[len(bad) // 2] ^= 0x55
        return bytes(bad)

    return {
        "gz cut": (gz[: len(gz) * 9 // 10], EOFError),
        "bz2 cut": (bz[: len(bz) * 9 // 10], EOFError),
        "zst cut at 50%": (zs[: len(zs) // 2], EOFError),
        "zst cut at 99.9%": (zs[: len(zs) * 999 // 1000], EOFError),
        "gz corrupt": (flipped(gz), OSError),
        "zst corrupt": (flipped(zs), OSError),
    }


COMPRESSED = ["gz cut", "bz2 cut", "zst cut at 50%", "zst cut at 99.9%", "gz corrupt", "zst corrupt"]


@pytest.mark.parametrize("case", COMPRESSED)
def test_a_cut_or_corrupt_compressed_file_is_an_error_after_its_games(generated: Path, case: str) -> None:
    text = generated.read_bytes() * 16  # several Zstandard blocks
    data, error = compressed_cases(text)[case]
    expected = [g.moves for g in pgn.read_games(io.BytesIO(text))]
    got: list[list[str]] = []
    with pytest.raises(error):
        for game in pgn.read_games(io.BytesIO(data), block_size=4096):
            got.append(game.moves)
    if "cut" in case:
        # The games before the cut, unchanged. (Corrupt data may read as other text before its
        # checksum, at the end of its frame or member, says it is corrupt.)
        assert got == expected[: len(got)]
        if "99.9" in case:
            assert len(got) > len(expected) // 2


@pytest.mark.parametrize("case", COMPRESSED)
def test_cli_a_cut_or_corrupt_compressed_file_is_one_error_line(generated: Path, tmp_path: Path, case: str) -> None:
    data, _ = compressed_cases(generated.read_bytes())[case]
    path = tmp_path / ("c.pgn." + case.split()[0])
    path.write_bytes(data)
    out = subprocess.run([sys.executable, "-m", "quorvik", "pgn", str(path)], capture_output=True, text=True)
    assert out.returncode == 2 and out.stdout == ""
    assert re.fullmatch(f"quorvik pgn: error: cannot read {re.escape(str(path))}: [^\n]+\n", out.stderr), out.stderr


@pytest.mark.parametrize("space", ["\u00a0", "\u3000", "\u2003\u00a0"], ids=["no-break", "ideographic", "two"])
def test_fen_tags_split_at_any_whitespace(space: str) -> None:
    from quorvik import Board

    fen = "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1".replace(" ", space, 2)
    text = f'[FEN "{fen}"]\n\n1. e4 Kd7 *\n'
    ours = next(pgn.read_games(io.StringIO(text)))
    theirs = chess.pgn.read_game(io.StringIO(text))
    assert theirs is not None
    assert ours.errors == [] and ours.moves == [m.uci() for m in theirs.mainline_moves()] == ["e2e4", "e8d7"]
    assert Board(fen).fen() == "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"


def test_text_stream_with_surrogateescape(tmp_path: Path) -> None:
    # Latin-1 files are often opened so; the lone surrogates used to raise UnicodeEncodeError.
    path = tmp_path / "latin1.pgn"
    path.write_bytes('[White "Caf\xe9"]\n\n1. e4 e5 *\n\n[White "Zo\xeb"]\n\n1. d4 *\n'.encode("latin-1"))
    with open(path, encoding="utf-8", errors="surrogateescape") as handle:
        ours = list(pgn.read_games(handle))
    theirs = []
    with open(path, encoding="utf-8", errors="surrogateescape") as handle:
        while (game := chess.pgn.read_game(handle)) is not None:
            theirs.append(game)
    assert [g.moves for g in ours] == [[m.uci() for m in g.mainline_moves()] for g in theirs]
    # The undecodable bytes read as a binary read of the file reads them.
    assert [g.headers for g in ours] == [g.headers for g in pgn.read_games(path)]
    assert ours[0].headers["White"] == "Caf\ufffd"


def test_to_parquet_refuses_two_files_of_one_name_before_writing(generated: Path, tmp_path: Path) -> None:
    pytest.importorskip("pyarrow")
    for folder in ("a", "b"):
        (tmp_path / folder).mkdir()
        (tmp_path / folder / "g.pgn").write_bytes(generated.read_bytes())
    files = [str(tmp_path / "a" / "g.pgn"), str(tmp_path / "b" / "g.pgn")]
    with pytest.raises(ValueError, match=re.escape(f"{files[0]} and {files[1]} would both write g.pgn.plies.parquet")):
        pgn.to_parquet(files, tmp_path / "out")
    out = subprocess.run([sys.executable, "-m", "quorvik", "pgn", *files, "--to-parquet", str(tmp_path / "out")],
                         capture_output=True, text=True)
    assert (out.returncode, out.stdout) == (2, "")
    assert out.stderr.startswith(f"quorvik pgn: error: {files[0]} and {files[1]} would both write")
    assert not (tmp_path / "out").exists()
