"""quorvik mixed with python-chess: chess.Move wherever a Move is taken, quorvik.Board(chess.Board),
Boards in place of FEN rows in quorvik.batch, paths as open() takes them, and public modules whose
names are their API."""

from __future__ import annotations

import importlib
import io
import pathlib
from collections.abc import Callable
from typing import Any

import chess
import chess.variant
import numpy as np
import pytest

import quorvik
from quorvik import batch, pgn

from helpers import ADJACENT_KINGS, KIWIPETE, START

POSITIONS = {
    "start": START,
    "kiwipete": KIWIPETE,
    "promotions": "r3k2r/1P6/8/8/8/8/6p1/R3K2R w KQkq - 0 1",
    "en passant": "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
    "check": "r3k3/8/8/8/8/5n2/8/R3K2R w KQq - 0 1",
}

# Every Board call that takes a move, as a function of (board, move).
MOVE_CALLS: dict[str, Callable[[Any, Any], object]] = {
    name: (lambda n: lambda b, m: getattr(b, n)(m))(name)
    for name in ("is_legal", "is_pseudo_legal", "is_capture", "is_en_passant", "is_castling", "is_kingside_castling",
                 "is_queenside_castling", "is_zeroing", "is_irreversible", "gives_check", "gives_checkmate", "san",
                 "lan", "uci")
}
MOVE_CALLS |= {
    "in legal_moves": lambda b, m: m in b.legal_moves,
    "in pseudo_legal_moves": lambda b, m: m in b.pseudo_legal_moves,
    "is_into_check": lambda b, m: b.is_into_check(m),
    "push": lambda b, m: (b.push(m), b.fen(), b.move_stack, b.pop())[1:],
    "san_and_push": lambda b, m: (b.san_and_push(m), b.fen(), b.pop()),
    "variation_san": lambda b, m: b.variation_san([m]),
    "epd(bm=...)": lambda b, m: b.epd({"bm": [m], "sm": m}),
}


def outcome(call: Callable[[], object]) -> object:
    try:
        value = call()
    except (ValueError, TypeError) as e:
        return type(e).__name__, str(e).split(" in ")[0]
    return repr(value)


@pytest.mark.parametrize("call", MOVE_CALLS)
def test_every_call_taking_a_move_takes_python_chess_s(call: str) -> None:
    f = MOVE_CALLS[call]
    for fen in POSITIONS.values():
        theirs = chess.Board(fen)
        board = quorvik.Board(fen)
        # Legal and pseudo-legal moves, the null move, and moves that are neither.
        moves = list(theirs.pseudo_legal_moves) + [chess.Move.null(), chess.Move.from_uci("a1h8"),
                                                   chess.Move.from_uci("e1h1")]
        for m in moves:
            ours = quorvik.Move(m.from_square, m.to_square, m.promotion)
            assert outcome(lambda: f(board, m)) == outcome(lambda: f(board, ours)), (call, fen, m.uci())
        assert board.fen() == fen


@pytest.mark.parametrize("call", MOVE_CALLS)
def test_a_drop_is_refused_as_quorvik_move_refuses_it(call: str) -> None:
    board = quorvik.Board()
    drop = chess.Move.from_uci("N@e4")
    if call.startswith("in "):
        assert MOVE_CALLS[call](board, drop) is False  # python-chess's answer for a move not there
        return
    with pytest.raises(quorvik.InvalidMoveError, match="drops are not supported"):
        MOVE_CALLS[call](board, drop)
    with pytest.raises(quorvik.InvalidMoveError, match="drops are not supported"):
        quorvik.Move.from_uci("N@e4")
    assert board.fen() == START


@pytest.mark.parametrize("value, error", [
    ("e2e4", "got str"), (None, "got None"), (12, "got int"), ((12, 28), "got tuple"),
], ids=["str", "None", "int", "tuple"])
def test_what_is_no_move_is_a_type_error(value: object, error: str) -> None:
    board = quorvik.Board()
    with pytest.raises(TypeError, match=f"expected a quorvik.Move or a chess.Move, {error}"):
        board.push(value)  # type: ignore[arg-type]
    assert value not in board.legal_moves and value not in board.pseudo_legal_moves


def played_and_edited() -> chess.Board:
    b = chess.Board()
    for san in ("e4", "e5", "Nf3", "Nc6"):
        b.push_san(san)
    b.castling_rights &= ~chess.BB_H1  # an edit after a move
    b.push_san("Bb5")
    b.push(chess.Move.null())
    return b


@pytest.mark.parametrize("theirs", [chess.Board(), played_and_edited(), chess.Board("8/8/8/8/8/8/8/K6k w - - 0 1")],
                         ids=["start", "played and edited", "free position"])
def test_board_of_a_python_chess_board_is_from_chess(theirs: chess.Board) -> None:
    ours = quorvik.Board(theirs)
    same = quorvik.Board.from_chess(theirs)
    assert ours.fen() == same.fen() == theirs.fen() and ours.move_stack == same.move_stack
    assert [m.uci() for m in ours.move_stack] == [m.uci() for m in theirs.move_stack]
    while theirs.move_stack:  # each position back to the start, edits included
        assert ours.pop().uci() == theirs.pop().uci()
        assert ours.fen() == theirs.fen() and ours.castling_rights == theirs.castling_rights


@pytest.mark.parametrize("theirs", [chess.Board(chess960=True), chess.variant.AtomicBoard()],
                         ids=["chess960", "variant"])
def test_board_refuses_chess960_and_variants_as_from_chess_does(theirs: chess.Board) -> None:
    for make in (quorvik.Board, quorvik.Board.from_chess):
        with pytest.raises(ValueError, match="only standard chess boards can be converted"):
            make(theirs)
    with pytest.raises(ValueError, match="row 1: only standard chess boards"):
        batch.from_fens([START, theirs])


BOARD_ROWS = [START, KIWIPETE, "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3"]
FIRST_MOVES = [min(chess.Board(fen).legal_moves, key=chess.Move.uci) for fen in BOARD_ROWS]
TRIPLES = batch.legal_moves(BOARD_ROWS)[0][batch.legal_moves(BOARD_ROWS)[1][:-1]]
BATCH_CALLS: dict[str, Callable[[Any], Any]] = {
    "from_fens": batch.from_fens,
    "to_fens": batch.to_fens,
    "legal_moves": batch.legal_moves,
    "legal_actions": batch.legal_actions,
    "move_counts": batch.move_counts,
    "states": batch.states,
    "in_check": batch.in_check,
    "perft": lambda p: batch.perft(p, 2),
    "legal_action_mask": batch.legal_action_mask,
    "planes": batch.planes,
    "play": lambda p: batch.play(p, TRIPLES),
    "uci_to_move": lambda p: batch.uci_to_move(p, [m.uci() for m in FIRST_MOVES]),
    "action_to_move": lambda p: batch.action_to_move(p, batch.move_to_action(BOARD_ROWS, TRIPLES)),
    "move_to_action": lambda p: batch.move_to_action(p, TRIPLES),
    "to_boards": lambda p: [b.fen() for b in batch.to_boards(p)],
    "from_boards": batch.from_boards,
}


def as_text(value: Any) -> Any:
    if isinstance(value, tuple):
        return tuple(as_text(v) for v in value)
    if isinstance(value, np.ndarray):
        return value.tobytes() if value.dtype.kind == "V" else value.tolist()
    return value


@pytest.mark.parametrize("call", BATCH_CALLS)
def test_batch_calls_take_boards_for_their_positions(call: str) -> None:
    f = BATCH_CALLS[call]
    ours = [quorvik.Board(fen) for fen in BOARD_ROWS]
    theirs = [chess.Board(fen) for fen in BOARD_ROWS]
    want = as_text(f(ours if call == "from_boards" else BOARD_ROWS))
    mixed = [ours[0], theirs[1], ours[2] if call == "from_boards" else BOARD_ROWS[2]]
    for rows in (ours, theirs, mixed):
        assert as_text(f(rows)) == want, rows


def test_a_board_row_that_holds_no_legal_position_names_its_row() -> None:
    rows: list[Any] = [START, quorvik.Board(ADJACENT_KINGS), chess.Board("8/8/8/8/8/8/8/8 w - - 0 1")]
    with pytest.raises(ValueError, match="^row 1: "):
        batch.move_counts(rows)
    assert batch.states(rows, errors="mark").tolist() == [32, 128, 128]
    with pytest.raises(TypeError, match="row 1: "):
        batch.move_counts([START, 5])


# --- paths ---------------------------------------------------------------------------------------

PGN = '[Event "x"]\n[Result "1-0"]\n\n1. e4 e5 2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7# 1-0\n'
PATH_KINDS: dict[str, Callable[[pathlib.Path], Any]] = {
    "str": str, "bytes": lambda p: bytes(p), "pathlib": lambda p: p,
    "PathLike": lambda p: type("P", (), {"__fspath__": lambda self: str(p)})(),
}


@pytest.mark.parametrize("kind", PATH_KINDS)
def test_pgn_paths_as_open_takes_them(kind: str, tmp_path: pathlib.Path) -> None:
    src = tmp_path / "g.pgn"
    src.write_text(PGN)
    path = PATH_KINDS[kind]
    assert pgn.read_plies(path(src)).moves.tolist() == pgn.read_plies(str(src)).moves.tolist()
    assert [g.moves for g in pgn.read_games(path(src))] == [g.moves for g in pgn.read_games(str(src))]
    assert pgn.open_pgn(path(src)).read() == PGN.encode()
    out = tmp_path / "out.pgn"
    pgn.write_games(path(out), pgn.read_games(str(src)))
    assert pgn.read_plies(str(out)).moves.tolist() == pgn.read_plies(str(src)).moves.tolist()


@pytest.mark.parametrize("kind", PATH_KINDS)
def test_parquet_and_data_paths_as_open_takes_them(kind: str, tmp_path: pathlib.Path) -> None:
    pytest.importorskip("pyarrow")
    from quorvik import data

    src = tmp_path / "g.pgn"
    src.write_text(PGN)
    path = PATH_KINDS[kind]
    written = pgn.to_parquet(path(src), path(tmp_path / "tables"))
    assert written[0][2:] == (1, 7)
    manifest = data.convert(path(src), path(tmp_path / "set"))
    assert manifest["positions"] == 7 and len(data.Dataset(path(tmp_path / "set"))) == 7


# --- the package and its public modules ----------------------------------------------------------

def test_libquorvik_after_importing_quorvik() -> None:
    import subprocess
    import sys

    code = "import quorvik; print(quorvik.libquorvik.Quorvik().perft(2), 'libquorvik' in dir(quorvik))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout == "400 True\n"


# quorvik.libquorvik's namespace is fixed name by name (tests/test_module.py); the command line's
# module has one entry point, main.
PUBLIC = ["quorvik", "quorvik.batch", "quorvik.perft", "quorvik.pgn", "quorvik.svg", "quorvik.suite", "quorvik.data",
          "quorvik.env"]


@pytest.mark.parametrize("name", PUBLIC)
def test_a_public_module_s_names_are_its_api(name: str) -> None:
    if name == "quorvik.env":
        pytest.importorskip("gymnasium")
    module = importlib.import_module(name)
    submodules = {n for n, v in vars(module).items() if type(v) is type(io) and v.__name__ == f"{name}.{n}"}
    stray = {n for n in dir(module) if not n.startswith("_")} - set(module.__all__) - submodules - {"libquorvik"}
    assert not stray, f"{name}: {sorted(stray)}"
    assert all(hasattr(module, n) for n in module.__all__)
