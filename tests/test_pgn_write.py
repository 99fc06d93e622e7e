"""Writing PGN: quorvik.pgn against python-chess's exporters (the oracle), byte for byte.

Generated games (comments, [%clk]/[%eval] commands, NAGs, nested variations, FEN starts, results)
are written by python-chess; quorvik reads that text and must write it again exactly: ``str(game)``
as ``str()`` of python-chess's game, ``game.pgn()`` as its ``StringExporter`` (80 columns) and
``write_games`` as its ``FileExporter``. What quorvik writes reads back into the same games.
``Game.from_board`` makes the game ``chess.pgn.Game.from_board`` makes.
"""

from __future__ import annotations

import io
import math
import os
import random
import sys
from pathlib import Path
from typing import Any

import chess
import chess.engine
import chess.pgn
import numpy as np
import pytest

import quorvik
from quorvik import pgn

sys.path.insert(0, str(Path(__file__).parent))
import pgn_gen  # noqa: E402

GAMES = int(os.environ.get("QUORVIK_PGN_GAMES", "25"))


@pytest.fixture(scope="module")
def generated() -> list[chess.pgn.Game]:
    rng = random.Random(11)
    return [pgn_gen.random_game(rng, i) for i in range(GAMES)]


def read_back(text: str, **kwargs: Any) -> list[pgn.Game]:
    options = {"comments": True, "variations": True, "annotations": True, **kwargs}
    return list(pgn.read_games(io.StringIO(text), **options))


def same_game(a: pgn.Game, b: pgn.Game) -> None:
    assert a.headers == b.headers and list(a.headers) == list(b.headers)
    assert a.moves == b.moves and a.variations == b.variations
    assert (a.comments, a.nags, a.root_comments, a.root_nags) == (b.comments, b.nags, b.root_comments, b.root_nags)
    for x, y in [(a.clocks, b.clocks), (a.evals, b.evals), (a.mates, b.mates)]:
        assert x is not None and y is not None and np.array_equal(x, y, equal_nan=True)


def test_generated_games_are_written_as_python_chess_writes_them(generated: list[chess.pgn.Game]) -> None:
    features = {"variation": 0, "nag": 0, "comment": 0, "clock": 0, "fen": 0}
    for theirs in generated:
        text = str(theirs)
        [ours] = read_back(text)
        assert str(ours) == text
        assert ours.pgn() == theirs.accept(chess.pgn.StringExporter(columns=80))
        assert ours.pgn(columns=None) == text
        assert ours.pgn(columns=30) == theirs.accept(chess.pgn.StringExporter(columns=30))
        features["variation"] += bool(ours.variations)
        features["nag"] += any(ours.nags or [])
        features["comment"] += any(c and "[%" not in c[0] for c in ours.comments or [])
        features["clock"] += "[%clk" in text
        features["fen"] += "FEN" in ours.headers
    assert all(features.values()), f"the generated games lack a feature: {features}"


def test_write_games_is_python_chess_file_exporter_and_reads_back(generated: list[chess.pgn.Game], tmp_path: Path) -> None:
    theirs = io.StringIO()
    for game in generated:
        game.accept(chess.pgn.FileExporter(theirs))
    games = read_back("".join(str(g) + "\n\n" for g in generated))
    path = tmp_path / "ours.pgn"
    written = pgn.write_games(path, games)
    assert path.read_text(encoding="utf-8") == theirs.getvalue() and written == len(theirs.getvalue())
    for a, b in zip(read_back(path.read_text(encoding="utf-8")), games, strict=True):
        same_game(a, b)
    binary = io.BytesIO()
    pgn.write_games(binary, games[:2], columns=None)
    assert binary.getvalue().decode("utf-8") == "".join(str(g) + "\n\n" for g in generated[:2])


def test_clocks_and_evals_read_without_comments_are_written_as_set_clock_and_set_eval_write_them() -> None:
    rng = random.Random(5)
    theirs = chess.pgn.Game()
    node: chess.pgn.GameNode = theirs
    board = chess.Board()
    for ply in range(30):
        move = rng.choice(list(board.legal_moves))
        board.push(move)
        node = node.add_variation(move)
        node.set_clock(rng.choice([0.0, 59.9996, 61.5, 3600 * 2 + 0.25, rng.random() * 1000]))
        if ply % 3:
            node.set_eval(chess.engine.PovScore(chess.engine.Cp(rng.randrange(-900, 900)), chess.WHITE))
        elif ply % 2:
            node.set_eval(chess.engine.PovScore(chess.engine.Mate(rng.choice([-3, 2])), chess.WHITE))
    [ours] = read_back(str(theirs), comments=False, variations=False)
    assert ours.comments is None and str(ours) == str(theirs)


def test_wrapping_counts_characters_not_bytes() -> None:
    theirs = chess.pgn.Game()
    node: chess.pgn.GameNode = theirs
    for i, san in enumerate(["e4", "e5", "Nf3", "Nc6", "Bb5", "a6"]):
        node = node.add_variation(node.board().parse_san(san))
        node.comment = "\u00e9\u4e2d" * (7 + 3 * i)
        node.nags.add(i + 1)
    [ours] = read_back(str(theirs))
    assert ours.pgn() == theirs.accept(chess.pgn.StringExporter(columns=80))


BOARDS = {
    "start": ("", []),
    "a game": ("", ["e4", "e5", "Nf3", "Nc6", "Bb5", "a6", "O-O"]),
    "mate": ("", ["f3", "e5", "g4", "Qh4#"]),
    "a FEN start, Black to move": ("4k3/8/8/8/8/8/4P3/4K3 b - - 3 40", ["Kd7", "e4"]),
    "null moves": ("", ["e4", "--", "d4", "--"]),
    "promotion": ("8/P3k3/8/8/8/8/8/4K3 w - - 0 1", ["a8=Q", "Kd6"]),
}


@pytest.mark.parametrize("fen, sans", BOARDS.values(), ids=BOARDS.keys())
def test_from_board_makes_python_chess_game(fen: str, sans: list[str]) -> None:
    board = quorvik.Board(fen or quorvik.STARTING_FEN)
    for san in sans:
        board.push_san(san)
    ours = pgn.Game.from_board(board)
    theirs = chess.pgn.Game.from_board(board.to_chess())
    assert str(ours) == str(theirs) and ours.headers == dict(theirs.headers)
    assert ours.moves == [m.uci() for m in board.move_stack]
    if "--" not in sans:  # the reader refuses a null move only in check; these are not
        [again] = read_back(str(ours))
        assert again.moves == ours.moves and again.headers == ours.headers


def game(**changes: Any) -> pgn.Game:
    g = pgn.Game(3, 0, {"Event": "?", "Result": "*"}, np.array([[12, 28, 1], [52, 36, 1]], dtype=np.int32))
    for k, v in changes.items():
        setattr(g, k, v)
    return g


WRITE_ERRORS = {
    "illegal move": (game(move_array=np.array([[12, 36, 0]], dtype=np.int32)), "game 3: illegal move e2e5"),
    "header name": (game(headers={"Bad Name": "x"}), "invalid pgn header tag: 'Bad Name'"),
    "line break": (game(headers={"Event": "a\nb"}), "line break in pgn header Event"),
    "variation start": (game(variations=[{"start": 5, "moves": ["d2d4"], "variations": []}]),
                        "game 3: a variation starts at move 5 of a line of 2"),
    "variation move": (game(variations=[{"start": 0, "moves": ["e2e5"], "variations": []}]), "game 3: illegal move e2e5"),
    "variant": (game(headers={"Variant": "Atomic"}), "game 3: unsupported variant: Atomic"),
    "FEN tag": (game(headers={"FEN": "8/8 w"}), "game 3: invalid fen"),
}


@pytest.mark.parametrize("bad, message", WRITE_ERRORS.values(), ids=WRITE_ERRORS.keys())
def test_games_that_cannot_be_written_are_refused_with_the_reason(bad: pgn.Game, message: str) -> None:
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        str(bad)
    with pytest.raises(ValueError):
        pgn.write_games(io.StringIO(), [bad])


def test_columns_must_be_positive() -> None:
    with pytest.raises(ValueError, match="columns must be positive"):
        game().pgn(columns=0)
    assert not math.isnan(len(game().pgn(columns=1)))


ODD_TEXTS = {
    "a variation of a variation's first move": "1. e4 (1. d4 (1. c4) d5) e5 2. Nf3 *",
    "a variation before its parent's first move": "1. e4 e5 ( ( 2. Nc3 ) 1... c5 ) 2. Nf3 *",
    "empty variations": "1. e4 ( ) e5 ( { lone } $2 ) 2. Nf3 *",
    "comments and NAGs everywhere": "{ start } $10 1. e4 ! { a } { b } ( $142 { instead } 1. d4 ?! { c } ) 1... e5 !? *",
    "braces and long comments": "1. e4 { " + "x" * 90 + " } e5 { é" * 3 + " } 2. Nf3 *",
    "a null move": "1. e4 -- 2. d4 Z0 3. c4 *",
}


@pytest.mark.parametrize("text", ODD_TEXTS.values(), ids=ODD_TEXTS.keys())
def test_odd_movetext_is_written_as_python_chess_writes_what_it_read(text: str) -> None:
    theirs = chess.pgn.read_game(io.StringIO(text))
    assert theirs is not None
    [ours] = read_back(text)
    assert str(ours) == str(theirs)
    assert ours.pgn() == theirs.accept(chess.pgn.StringExporter(columns=80))
    # Written text reads back into a game that writes the same text (the tree python-chess built from
    # odd nesting is written in its canonical order, so the records may be arranged differently).
    [again] = read_back(str(ours))
    assert str(again) == str(ours)
