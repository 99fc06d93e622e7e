"""quorvik.batch against the one-position API (Quorvik) and python-chess.

Positions from seeded random games (tests/pgx_oracle.py, which prefers promotions, castling and en
passant) plus hand-picked ones: every batch call must give, row by row, what Quorvik gives for the
same FEN text, the same for one thread and two, from packed records and from FEN text alike.
QUORVIK_BATCH_POSITIONS sets the number of random positions (default 2000).
"""

import os
import random
import signal
import threading
import time

import chess
import numpy as np
import pytest

from pgx_oracle import random_positions
from quorvik import Board, batch
from quorvik.libquorvik import Quorvik

COUNT = int(os.environ.get("QUORVIK_BATCH_POSITIONS", "2000"))

HAND_PICKED = [
    "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3",  # checkmate
    "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",  # stalemate
    "R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1",  # 218 moves
    "8/P1k5/K7/8/8/8/8/8 w - - 0 1",  # promotions
    "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 5 40",  # castling both ways, Black to move
    "8/8/8/KPp4r/8/8/8/6k1 w - c6 0 2",  # en passant refused: the king's rank opens
    "4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 1",  # en passant for Black
]


@pytest.fixture(scope="module")
def fens():
    return list(random_positions(COUNT, seed=7)) + HAND_PICKED


@pytest.fixture(scope="module")
def packed(fens):
    return batch.from_fens(fens)


@pytest.fixture(scope="module")
def table(packed):
    return batch.legal_moves(packed)


def rows_of(values, offsets):
    return [values[offsets[i] : offsets[i + 1]] for i in range(len(offsets) - 1)]


def test_random_positions_offer_every_special_move(fens):
    boards = [chess.Board(f) for f in fens]
    kinds = {"promotion": 0, "castling": 0, "en passant": 0}
    for b in boards:
        moves = list(b.legal_moves)
        kinds["promotion"] += any(m.promotion for m in moves)
        kinds["castling"] += any(b.is_castling(m) for m in moves)
        kinds["en passant"] += any(b.is_en_passant(m) for m in moves)
    assert min(kinds.values()) >= len(fens) // 50, kinds


def test_moves_are_quorvik_moves_row_by_row(fens, packed, table):
    moves, offsets = table
    assert moves.dtype == np.int32 and offsets.dtype == np.int64
    assert moves.shape == (offsets[-1], 3) and offsets.shape == (len(fens) + 1,) and offsets[0] == 0
    for fen, row in zip(fens, rows_of(moves, offsets)):
        assert np.array_equal(row, Quorvik(fen).moves()), fen
    from_text = batch.legal_moves(fens)
    assert np.array_equal(from_text[0], moves) and np.array_equal(from_text[1], offsets)


def test_classification_is_quorvik_and_python_chess(fens, packed, table):
    counts = batch.move_counts(packed)
    codes = batch.states(packed)
    checks = batch.in_check(packed)
    assert (counts.dtype, codes.dtype, checks.dtype) == (np.int32, np.uint8, np.bool_)
    assert np.array_equal(counts, np.diff(table[1]))
    for i, fen in enumerate(fens):
        q = Quorvik(fen)
        assert codes[i] == q.state(q.turn()), fen
        assert checks[i] == chess.Board(fen).is_check(), fen


def test_fen_text_round_trip(fens, packed):
    assert packed.dtype == batch.PACKED_DTYPE and packed.shape == (len(fens),)
    assert (packed["status"] == 0).all()
    texts = batch.to_fens(packed)
    # A record holds an en passant square only where a capture is legal, as python-chess writes FEN.
    assert texts == [chess.Board(f).fen() for f in fens]
    assert any(Quorvik(f).fen() != t for f, t in zip(fens, texts))
    assert batch.from_fens(texts).tobytes() == packed.tobytes()
    assert batch.to_fens(fens) == texts


def test_boards_round_trip(fens, packed):
    boards = [Board(f) for f in fens]
    assert batch.from_boards(boards).tobytes() == packed.tobytes()
    back = batch.to_boards(packed)
    assert [b.fen() for b in back] == [b.fen() for b in boards]
    assert back == boards and not any(b.move_stack for b in back)
    # Boards in the middle of games: the current position is packed, the moves are not.
    rng = random.Random(5)
    played = []
    for fen in fens[:200]:
        b = Board(fen)
        for _ in range(rng.randrange(1, 6)):
            moves = list(b.legal_moves)
            if not moves:
                break
            b.push(rng.choice(moves))
        played.append(b)
    # Made from a Board or from its FEN text (either en passant convention), the same record.
    for convention in ("fen", "legal"):
        texts = [b.fen(en_passant=convention) for b in played]
        assert batch.from_boards(played).tobytes() == batch.from_fens(texts).tobytes()
        assert [b.fen() for b in batch.to_boards(texts)] == [b.fen() for b in played]


@pytest.mark.parametrize("fen, board_fen", [
    # Rights whose king or rook is not at home, and a fullmove number of 0, read as Board(fen) reads them.
    ("r3k2r/8/8/8/8/8/8/4K2R w KQkq - 3 0", "r3k2r/8/8/8/8/8/8/4K2R w Kkq - 3 1"),
    ("r3k2r/8/8/8/8/8/8/R4K1R b KQkq - 0 9", "r3k2r/8/8/8/8/8/8/R4K1R b kq - 0 9"),
    # An en passant square is kept only where a capture there is legal.
    ("4k3/8/8/8/8/8/8/4K3 b - e3 0 1", "4k3/8/8/8/8/8/8/4K3 b - - 0 1"),
    ("4k3/8/8/8/4P3/8/8/4K3 b - e3 0 1", "4k3/8/8/8/4P3/8/8/4K3 b - - 0 1"),
    ("4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 1", "4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 1"),
    ("8/8/8/8/k2pP2Q/8/8/4K3 b - e3 0 1", "8/8/8/8/k2pP2Q/8/8/4K3 b - - 0 1"),  # pinned
])
def test_to_boards_reads_records_as_board_reads_text(fen, board_fen):
    (b,) = batch.to_boards([fen])
    assert b.fen(en_passant="fen") == board_fen


@pytest.mark.parametrize("clocks, reason", [
    ("2147483648 1", "halfmove clock 2147483648"),
    ("-2147483649 1", "halfmove clock -2147483649"),
    ("0 2147483648", "fullmove number 2147483648"),
    ("0 99999999999999999999999", "fullmove number 99999999999999999999999"),
], ids=["halfmove", "negative-halfmove", "fullmove", "huge-fullmove"])
def test_a_clock_past_the_record_is_a_bad_row(clocks, reason):
    # Quorvik keeps its default for such a clock; a record would silently hold a wrong one.
    text = ["4k3/8/8/8/8/8/8/4K3 w - - 0 1", "4k3/8/8/8/8/8/8/4K3 w - - " + clocks]
    message = f"^row 1: {reason} does not fit the record \\(int32\\)$"
    for call in (batch.from_fens, batch.legal_moves, batch.planes):
        with pytest.raises(ValueError, match=message):
            call(text)
    assert batch.from_fens(text, errors="mark")["status"].tolist() == [batch.STATUS_OK, batch.STATUS_ILLEGAL]
    top = "4k3/8/8/8/8/8/8/4K3 w - - 2147483647 -2147483648"
    assert batch.to_fens([top]) == [top]


def test_board_conversions_refuse_what_a_board_or_a_record_cannot_hold():
    with pytest.raises(ValueError, match="^row 1: halfmove clock -4 is negative$"):
        batch.to_boards(["4k3/8/8/8/8/8/8/4K3 w - - 0 1", "4k3/8/8/8/8/8/8/4K3 w - - -4 1"])
    long_game = Board("4k3/8/8/8/8/8/8/4K3 w - - 0 4000000000")
    with pytest.raises(ValueError, match="^row 0: fullmove number 4000000000 does not fit the record"):
        batch.from_boards([long_game, Board()])
    marked = batch.from_boards([long_game, Board()], errors="mark")
    assert marked["status"].tolist() == [batch.STATUS_ILLEGAL, batch.STATUS_OK]
    kingless = Board("8/8/8/8/8/8/8/4K3 w - - 0 1")  # a Board takes it, as python-chess does; a record cannot
    with pytest.raises(ValueError, match=r"^row 0: the Board holds a position a record cannot: see its status\(\)$"):
        batch.from_boards([kingless])
    assert batch.from_boards([kingless], errors="mark")["status"].tolist() == [batch.STATUS_ILLEGAL]
    assert marked[1:].tobytes() == batch.from_fens([Board().fen()]).tobytes()
    for bad, message in [
        ([Board(), "8/8 w"], "row 1: expected a quorvik.Board, got str"),
        (Board(), "boards must be a sequence of quorvik.Board objects, got Board"),
        ("abc", "boards must be a sequence of quorvik.Board objects, got str"),
        (np.zeros(2), "boards must be a sequence of quorvik.Board objects, got ndarray"),
    ]:
        with pytest.raises(TypeError) as e:
            batch.from_boards(bad)
        assert str(e.value) == message
    with pytest.raises(ValueError, match="errors must be 'raise' or 'mark'"):
        batch.from_boards([], errors="skip")
    assert batch.from_boards([]).shape == (0,) and batch.to_boards(batch.from_boards([])) == []


def test_perft_is_quorvik_perft(fens, packed):
    some = packed[::20]
    for depth in (0, 1, 2):
        counts = batch.perft(some, depth)
        assert counts.dtype == np.int64
        assert counts.tolist() == [Quorvik(f).perft(depth) for f in fens[::20]]
    assert batch.perft([fens[0]] * 3, 3).tolist() == [Quorvik(fens[0]).perft(3)] * 3


def test_play_is_quorvik_play(fens, packed, table):
    moves, offsets = table
    rng = np.random.default_rng(3)
    playable = np.flatnonzero(np.diff(offsets) > 0)
    picks = offsets[playable] + rng.integers(0, np.diff(offsets)[playable])
    chosen = moves[picks]
    after = batch.play(packed[playable], chosen)
    actions, _ = batch.legal_actions(packed)
    by_action = batch.play(packed[playable], actions[picks])
    assert after.tobytes() == by_action.tobytes()
    expected = []
    for i, row in zip(playable, chosen):
        q = Quorvik(fens[i])
        q.play(*row)
        expected.append(chess.Board(q.fen()).fen())
    assert batch.to_fens(after) == expected


def test_every_legal_move_round_trips_through_actions_and_uci(fens, packed, table):
    moves, offsets = table
    actions, action_offsets = batch.legal_actions(packed)
    assert np.array_equal(action_offsets, offsets) and actions.dtype == np.int32
    owner = np.repeat(np.arange(len(fens)), np.diff(offsets))
    assert np.array_equal(batch.move_to_action(packed[owner], moves), actions)
    assert np.array_equal(batch.action_to_move(packed[owner], actions), moves)
    ucis = batch.move_to_uci(moves)
    assert np.array_equal(batch.uci_to_move(packed[owner], ucis), moves)
    # One action per move, and the UCI texts are python-chess's.
    for fen, acts, texts in zip(fens, rows_of(actions, offsets), rows_of(np.array(ucis, dtype=object), offsets)):
        assert len(set(acts.tolist())) == len(acts), fen
        assert sorted(texts) == sorted(m.uci() for m in chess.Board(fen).legal_moves), fen


def test_masks_hold_the_legal_actions(packed, table):
    actions, offsets = batch.legal_actions(packed)
    mask = batch.legal_action_mask(packed)
    assert mask.dtype == np.bool_ and mask.shape == (len(packed), batch.ACTIONS)
    for row, acts in zip(mask, rows_of(actions, offsets)):
        assert np.array_equal(np.flatnonzero(row), np.sort(acts))
    bits = batch.legal_action_mask(packed, packbits=True)
    assert bits.dtype == np.uint8 and np.array_equal(bits, np.packbits(mask, axis=1, bitorder="little"))


def test_start_position_actions_are_pgx_initial_mask():
    # pgx's INIT_LEGAL_ACTION_MASK.
    expected = [89, 90, 652, 656, 673, 674, 1257, 1258, 1841, 1842, 2425, 2426, 3009, 3010, 3572, 3576,
                3593, 3594, 4177, 4178]
    start = [chess.STARTING_FEN, chess.Board().mirror().fen()]  # the same position for Black
    masks = batch.legal_action_mask(start)
    assert np.flatnonzero(masks[0]).tolist() == expected
    assert np.flatnonzero(masks[1]).tolist() == expected


PIECE_PLANE = {chess.PAWN: 0, chess.KNIGHT: 1, chess.BISHOP: 2, chess.ROOK: 3, chess.QUEEN: 4, chess.KING: 5}


def expected_planes(fen, mover):
    board = chess.Board(fen)
    own = board.turn if mover else chess.WHITE
    flip = mover and board.turn == chess.BLACK
    out = np.zeros((batch.PLANES, 8, 8), np.int64)

    def cell(square):
        square = square ^ 56 if flip else square
        return square // 8, square % 8

    for square, piece in board.piece_map().items():
        out[(PIECE_PLANE[piece.piece_type] + (0 if piece.color == own else 6), *cell(square))] = 1
    out[12] = board.turn == chess.BLACK
    out[13] = board.has_kingside_castling_rights(own)
    out[14] = board.has_queenside_castling_rights(own)
    out[15] = board.has_kingside_castling_rights(not own)
    out[16] = board.has_queenside_castling_rights(not own)
    if board.has_legal_en_passant():
        out[(17, *cell(board.ep_square))] = 1
    out[18] = board.halfmove_clock
    out[19] = board.fullmove_number
    return out


@pytest.mark.parametrize("view", ["mover", "white"])
def test_planes_match_python_chess(fens, packed, view):
    got = batch.planes(packed, view=view)
    floats = batch.planes(packed, view=view, dtype=np.float32)
    assert got.dtype == np.uint8 and got.shape == (len(fens), batch.PLANES, 8, 8)
    assert floats.dtype == np.float32
    for fen, planes, exact in zip(fens, got, floats):
        want = expected_planes(fen, view == "mover")
        assert np.array_equal(exact, want.astype(np.float32)), fen
        assert np.array_equal(planes, np.clip(want, 0, 255)), fen


def test_clocks_at_their_extremes():
    # python-chess refuses a negative clock; Quorvik takes any int and stops counting at the largest.
    fen = "4k3/8/8/8/8/8/8/4K3 b - - -4 2147483647"
    packed = batch.from_fens([fen])
    assert (packed["halfmove"][0], packed["fullmove"][0]) == (-4, 2**31 - 1)
    assert batch.to_fens(packed) == [fen]
    planes = batch.planes(packed)
    assert (planes[0, 18] == 0).all() and (planes[0, 19] == 255).all()
    floats = batch.planes(packed, dtype=np.float32)
    assert (floats[0, 18] == -4).all() and (floats[0, 19] == np.float32(2**31 - 1)).all()
    q = Quorvik(fen)
    q.play(60, 59, 0)
    assert batch.to_fens(batch.play(packed, np.array([[60, 59, 0]]))) == [q.fen()]


def test_results_do_not_depend_on_the_thread_count(fens, packed):
    text = fens + ["not a fen", "8/8/8/8/8/8/8/8 w - - 0 1"]  # bad rows, marked
    mixed = batch.from_fens(text, errors="mark")
    moves, offsets = batch.legal_moves(mixed, errors="mark")
    some = np.repeat(np.arange(len(mixed)), np.diff(offsets))
    calls = [
        lambda t: batch.from_fens(text, errors="mark", threads=t),
        lambda t: batch.to_fens(mixed, errors="mark", threads=t),
        lambda t: batch.legal_moves(text, errors="mark", threads=t),
        lambda t: batch.legal_actions(mixed, errors="mark", threads=t),
        lambda t: batch.states(mixed, errors="mark", threads=t),
        lambda t: batch.perft(mixed[::10], 2, errors="mark", threads=t),
        lambda t: batch.legal_action_mask(mixed, packbits=True, errors="mark", threads=t),
        lambda t: batch.planes(mixed, errors="mark", threads=t),
        lambda t: batch.play(mixed[some[::7]], moves[::7], errors="mark", threads=t),
        lambda t: batch.move_to_action(mixed[some], moves, errors="mark", threads=t),
    ]
    for call in calls:
        one, two = call(1), call(2)
        if isinstance(one, tuple):
            assert all(np.array_equal(a, b) for a, b in zip(one, two))
        elif isinstance(one, list):
            assert one == two
        else:
            assert one.tobytes() == two.tobytes()


def test_python_threads_may_call_at_once(packed):
    expected = batch.legal_action_mask(packed, packbits=True)
    expected_moves = batch.legal_moves(packed)[0]
    results = []

    def work():
        for _ in range(3):
            results.append(np.array_equal(batch.legal_action_mask(packed, packbits=True, threads=2), expected))
            results.append(np.array_equal(batch.legal_moves(packed, threads=2)[0], expected_moves))

    workers = [threading.Thread(target=work) for _ in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert results == [True] * 24


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(), reason="signals go to the main thread")
@pytest.mark.parametrize("threads", [1, 2])
def test_ctrl_c_stops_a_long_call(threads):
    # perft 6 of the start position twenty times takes minutes; Ctrl-C must end it at once.
    positions = [chess.STARTING_FEN] * 20
    timer = threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    started = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            batch.perft(positions, 6, threads=threads)
        assert time.monotonic() - started < 3.0
    finally:
        timer.cancel()
    # The module is still usable.
    assert batch.perft(positions[:1], 2).tolist() == [400]


def test_typed_usage_runs_and_the_stubs_tell_the_truth():
    import ast
    import pathlib

    import typing_batch

    results = typing_batch.run()
    promised = {
        "packed": np.void, "moves": np.int32, "offsets": np.int64, "actions": np.int32, "counts": np.int32,
        "codes": np.uint8, "checks": np.bool_, "nodes": np.int64, "after": np.void, "mask": np.bool_,
        "bits": np.uint8, "first": np.int32, "back": np.int32, "again": np.int32, "planes": np.uint8,
        "floats": np.float32,
    }
    for name, scalar in promised.items():
        assert results[name].dtype.type is scalar, name
    assert all(isinstance(s, str) for s in results["fens"] + results["ucis"])
    stub = ast.parse((pathlib.Path(__file__).resolve().parent.parent / "src" / "quorvik" / "batch.pyi").read_text())
    declared = {n.name for n in stub.body if isinstance(n, ast.FunctionDef)}
    declared |= {n.target.id for n in stub.body if isinstance(n, ast.AnnAssign) and not n.target.id.startswith("_")}
    runtime = {n for n in vars(batch) if not n.startswith("_") and n != "np"}
    assert declared == runtime
