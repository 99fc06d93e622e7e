"""quorvik.batch on bad input: every entry point checks its arguments with clear errors, names the
lowest bad row and why, or with errors="mark" marks that row and returns the rest whole."""

import numpy as np
import pytest

from quorvik import batch

START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
E2E4 = np.array([[12, 28, 1]])


def one_packed(fen=START):
    return batch.from_fens([fen])


# Every entry point that takes positions, with whatever else it needs for N positions, and what a
# marked row gives (checked on the row of a two-row call whose other row is the start position).
ENTRY_POINTS = {
    "from_fens": (lambda p, n, **k: batch.from_fens(p, **k), lambda out: out["status"][0] != 0),
    "to_fens": (lambda p, n, **k: batch.to_fens(p, **k), lambda out: out[0] is None),
    "to_boards": (lambda p, n, **k: batch.to_boards(p, **k), lambda out: out[0] is None),
    "legal_moves": (lambda p, n, **k: batch.legal_moves(p, **k), lambda out: out[1][1] == 0),
    "legal_actions": (lambda p, n, **k: batch.legal_actions(p, **k), lambda out: out[1][1] == 0),
    "move_counts": (lambda p, n, **k: batch.move_counts(p, **k), lambda out: out[0] == 0),
    "states": (lambda p, n, **k: batch.states(p, **k), lambda out: out[0] == 128),
    "in_check": (lambda p, n, **k: batch.in_check(p, **k), lambda out: not out[0]),
    "perft": (lambda p, n, **k: batch.perft(p, 2, **k), lambda out: out[0] == 0),
    "play": (lambda p, n, **k: batch.play(p, np.repeat(E2E4, n, axis=0), **k), lambda out: out["status"][0] != 0),
    "legal_action_mask": (lambda p, n, **k: batch.legal_action_mask(p, **k), lambda out: not out[0].any()),
    "action_to_move": (lambda p, n, **k: batch.action_to_move(p, np.full(n, 673), **k), lambda out: (out[0] == -1).all()),
    "move_to_action": (lambda p, n, **k: batch.move_to_action(p, np.repeat(E2E4, n, axis=0), **k), lambda out: out[0] == -1),
    "uci_to_move": (lambda p, n, **k: batch.uci_to_move(p, ["e2e4"] * n, **k), lambda out: (out[0] == -1).all()),
    "planes": (lambda p, n, **k: batch.planes(p, **k), lambda out: not out[0].any()),
}
NAMES = sorted(ENTRY_POINTS)
PACKED_ONLY_OK = {"from_fens"}  # takes FEN text only


def call(name, positions, **kwargs):
    n = len(positions)
    return ENTRY_POINTS[name][0](positions, n, **kwargs)


def packed_with(**fields):
    p = one_packed()
    for k, v in fields.items():
        p[k] = v
    return p


def with_code(square, code):
    """The start position with piece code `code` on `square`."""
    p = one_packed()
    board = p["board"][0]
    for k in range(4):
        bit = np.uint64(1) << np.uint64(square)
        board[k] = (board[k] | bit) if (code >> k) & 1 else (board[k] & ~bit)
    p["board"][0] = board
    return p


BAD_FENS = [
    ("8/8/8/8/8/8/8/8", "Invalid FEN (missing fields): 8/8/8/8/8/8/8/8"),
    ("8/8/8/8/8/8/8/X7 w", "Invalid FEN (bad piece character): 8/8/8/8/8/8/8/X7 w"),
    ("ppppppppp/8/8/8/8/8/8/8 w", "Invalid FEN (piece placement out of range): ppppppppp/8/8/8/8/8/8/8 w"),
    ("8/8/8/8/8/8/8/8 W", "Invalid FEN (side to move must be 'w' or 'b'): 8/8/8/8/8/8/8/8 W"),
    ("8/8/8/8/8/8/8/8 w", "illegal position: no white king"),
    ("4k3/8/8/8/8/8/8/4KK2 w - - 0 1", "illegal position: more than one white king"),
    ("4k3/8/8/8/8/8/8/4K2P w - - 0 1", "illegal position: a pawn on the first or last rank"),
    ("4k3/8/8/8/8/8/8/3KQ3 w - - 0 1", "illegal position: the side not to move is in check"),
    ("8/8/8/3kK3/8/8/8/8 w - - 0 1", "illegal position: the kings stand next to each other"),
    ("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq \udcff", "FEN text that cannot be encoded as UTF-8"),
]

BAD_RECORDS = [
    (lambda: packed_with(turn=2), "turn must be 0 or 1, got 2"),
    (lambda: packed_with(castling=16), "castling must be 0-15, got 16"),
    (lambda: packed_with(ep=65), "ep must be 0-64, got 65"),
    (lambda: packed_with(status=1), "the row holds no position (status 1: FEN text that does not parse)"),
    (lambda: packed_with(status=9), "the row holds no position (status 9: an unknown status)"),
    (lambda: packed_with(reserved=[0, 0, 1, 0]), "reserved bytes must be zero"),
    (lambda: with_code(28, 7), "piece code 7 on e4 names no piece"),
    (lambda: with_code(28, 8), "piece code 8 on e4 names no piece"),
    (lambda: with_code(0, 15), "piece code 15 on a1 names no piece"),
    (lambda: np.zeros(1, batch.PACKED_DTYPE), "illegal position: no white king"),
    (lambda: with_code(60, 0), "illegal position: no black king"),
]


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("fen, reason", BAD_FENS, ids=[r for _, r in BAD_FENS])
def test_bad_fen_row(name, fen, reason):
    with pytest.raises(ValueError) as e:
        call(name, [START, fen])
    assert str(e.value) == f"row 1: {reason}"
    out = call(name, [fen, START], errors="mark")
    assert ENTRY_POINTS[name][1](out)
    whole = call(name, [START, START])  # the good row is untouched by the bad one
    if isinstance(out, tuple):
        assert np.array_equal(out[0], whole[0][whole[1][1]:]) and out[1][2] - out[1][1] == whole[1][1]
    elif isinstance(out, list):
        assert out[1] == whole[1]
    else:
        assert out[1:].tobytes() == whole[1:].tobytes()


@pytest.mark.parametrize("name", sorted(set(NAMES) - PACKED_ONLY_OK))
@pytest.mark.parametrize("make, reason", BAD_RECORDS, ids=[r for _, r in BAD_RECORDS])
def test_bad_record(name, make, reason):
    bad = make()
    rows = np.concatenate([one_packed(), bad])
    with pytest.raises(ValueError) as e:
        call(name, rows)
    assert str(e.value) == f"row 1: {reason}"
    assert ENTRY_POINTS[name][1](call(name, rows[::-1].copy(), errors="mark"))


def test_marked_records_say_why():
    out = batch.from_fens(["8/8/8/8/8/8/8/8", "8/8/8/8/8/8/8/8 w", START], errors="mark")
    assert out["status"].tolist() == [batch.STATUS_BAD_FEN, batch.STATUS_ILLEGAL, batch.STATUS_OK]
    blank = np.zeros(2, batch.PACKED_DTYPE)
    blank["status"] = [batch.STATUS_BAD_FEN, batch.STATUS_ILLEGAL]
    assert out[:2].tobytes() == blank.tobytes()
    played = batch.play(out, np.repeat(E2E4, 3, axis=0), errors="mark")
    assert played["status"].tolist() == [batch.STATUS_BAD_FEN, batch.STATUS_ILLEGAL, batch.STATUS_OK]
    illegal = batch.play(out[2:], np.array([[12, 36, 0]]), errors="mark")
    assert illegal["status"].tolist() == [batch.STATUS_ILLEGAL_MOVE]


@pytest.mark.parametrize("threads", [1, 2])
def test_the_lowest_bad_row_is_named_whatever_the_thread_count(threads):
    fens = [START] * 6000
    for i in (5900, 4100, 2345, 2346):
        fens[i] = "8/8/8/8/8/8/8/8"
    with pytest.raises(ValueError, match=r"^row 2345: Invalid FEN \(missing fields\)"):
        batch.legal_moves(fens, threads=threads)
    packed = batch.from_fens(fens, errors="mark", threads=threads)
    with pytest.raises(ValueError, match=r"^row 2345: the row holds no position \(status 1"):
        batch.legal_action_mask(packed, threads=threads)


@pytest.mark.parametrize("name", sorted(set(NAMES) - PACKED_ONLY_OK))
def test_positions_argument_checks(name):
    packed = one_packed()
    cases = [
        (np.zeros(3), TypeError, "positions must be a packed array (quorvik.batch.PACKED_DTYPE) or a sequence of "
                                 "FEN strings, got an array of dtype float64"),
        (np.zeros((1, 1), batch.PACKED_DTYPE), ValueError, "positions must be one-dimensional, got shape (1, 1)"),
        (np.zeros(1, [("board", "<u8", (4,))]), TypeError, "positions must have dtype quorvik.batch.PACKED_DTYPE, got"),
        (START, TypeError, "positions must be a sequence of FEN strings, not a single str"),
        (42, TypeError, "positions must be a packed array (quorvik.batch.PACKED_DTYPE) or a sequence of FEN strings, got int"),
        ([START, 3], TypeError, "row 1: expected FEN text as str, got int"),
        ([START, b"8/8 w"], TypeError, "row 1: expected FEN text as str, got bytes"),
    ]
    for value, exc, message in cases:
        with pytest.raises(exc) as e:
            ENTRY_POINTS[name][0](value, 1)
        assert str(e.value).startswith(message), (value, str(e.value))
    for kwargs, exc, message in [
        ({"errors": "ignore"}, ValueError, "errors must be 'raise' or 'mark', got 'ignore'"),
        ({"errors": None}, ValueError, "errors must be 'raise' or 'mark', got None"),
        ({"threads": 0}, ValueError, "threads must be 1-1024, got 0"),
        ({"threads": 1025}, ValueError, "threads must be 1-1024, got 1025"),
        ({"threads": 2**80}, ValueError, f"threads must be 1-1024, got {2**80}"),
        ({"threads": 1.5}, TypeError, "threads must be an int or None, got float"),
    ]:
        with pytest.raises(exc) as e:
            call(name, packed, **kwargs)
        assert str(e.value) == message


def test_from_fens_takes_text_only():
    with pytest.raises(TypeError, match="fens must be a sequence of FEN strings, got a packed array"):
        batch.from_fens(one_packed())


@pytest.mark.parametrize(
    "moves, exc, message",
    [
        (np.array([[12, 28]]), ValueError, "moves must have shape (N, 3), got (1, 2)"),
        (np.zeros((1, 3, 1), int), ValueError, "moves must have shape (N,), got (1, 3, 1)"),
        (np.array([[12.0, 28.0, 1.0]]), TypeError, "moves must be an integer array, got dtype float64"),
        (np.array([[12, 28, 1]] * 2), ValueError, "moves has 2 rows for 1 positions"),
        (np.array([[12, 36, 0]]), ValueError, "row 0: illegal move: from=12, to=36, flags=0"),
        (np.array([[12, 28, 0]]), ValueError, "row 0: illegal move: from=12, to=28, flags=0"),
        (np.array([[2**40, -1, 7]]), ValueError, f"row 0: illegal move: from={2**40}, to=-1, flags=7"),
        (np.array([4672]), ValueError, "row 0: action 4672 is not a legal move here"),
        (np.array([-1]), ValueError, "row 0: action -1 is not a legal move here"),
        (np.array([0]), ValueError, "row 0: action 0 is not a legal move here"),
        ([[12, 28, 1]], None, None),
        (np.array([[12, 28, 1]], np.uint8), None, None),
    ],
)
def test_play_checks_its_moves(moves, exc, message):
    if exc is None:
        assert batch.to_fens(batch.play([START], moves))[0].startswith("rnbqkbnr/pppppppp/8/8/4P3/")
        return
    with pytest.raises(exc) as e:
        batch.play([START], moves)
    assert str(e.value) == message


def test_conversions_check_their_arguments():
    with pytest.raises(ValueError, match="^actions must have shape \\(N,\\), got \\(1, 3\\)$"):
        batch.action_to_move([START], E2E4)
    with pytest.raises(ValueError, match="^row 0: action 9 is not a legal move here$"):
        batch.action_to_move([START], [9])
    with pytest.raises(ValueError, match="^row 0: illegal move: from=12, to=28, flags=0$"):
        batch.move_to_action([START], [[12, 28, 0]])
    for text in ["e2e5", "e2e4q", "E2E4", "", "0000", "e2e4 "]:
        with pytest.raises(ValueError) as e:
            batch.uci_to_move([START], [text])
        assert str(e.value) == f"row 0: not a legal move in UCI: '{text}'"
    assert batch.uci_to_move(["8/P1k5/K7/8/8/8/8/8 w - - 0 1"] * 2, ["a7a8n", "a7a8"], errors="mark").tolist() == [
        [48, 56, 4], [-1, -1, -1]]
    with pytest.raises(TypeError, match="^row 0: expected UCI text as str, got int$"):
        batch.uci_to_move([START], [7])
    with pytest.raises(TypeError, match="^ucis must be a sequence of UCI strings, not a single str$"):
        batch.uci_to_move([START], "e2e4")
    with pytest.raises(ValueError, match="^ucis has 2 rows for 1 positions$"):
        batch.uci_to_move([START], ["e2e4", "d2d4"])
    bad = np.array([[12, 28, 1], [64, 0, 0], [0, 1, 9], [0, 1, -1], [-1, 0, 0], [1, 2, 16]])
    with pytest.raises(ValueError, match="^row 1: not a move: from=64, to=0, flags=0$"):
        batch.move_to_uci(bad)
    assert batch.move_to_uci(bad, errors="mark") == ["e2e4", None, None, None, None, None]
    with pytest.raises(ValueError, match="^moves must have shape \\(N, 3\\), got \\(3,\\)$"):
        batch.move_to_uci([1, 2, 3])
    with pytest.raises(ValueError, match="^errors must be 'raise' or 'mark', got 'x'$"):
        batch.move_to_uci(E2E4, errors="x")


def test_perft_and_planes_check_their_options():
    for depth, exc, message in [(-1, ValueError, "depth must be 0-256, got -1"),
                                (257, ValueError, "depth must be 0-256, got 257"),
                                ("2", TypeError, "'str' object cannot be interpreted as an integer")]:
        with pytest.raises(exc) as e:
            batch.perft([START], depth)
        assert str(e.value) == message
    with pytest.raises(ValueError, match="^view must be 'mover' or 'white', got 'black'$"):
        batch.planes([START], view="black")
    with pytest.raises(ValueError, match="^dtype must be uint8 or float32, got int16$"):
        batch.planes([START], dtype=np.int16)


def test_input_arrays_are_read_not_changed():
    packed = batch.from_fens([START, KIWIPETE] * 400)
    before = packed.copy()
    strided = packed[::2]  # not contiguous
    assert not strided.flags.c_contiguous
    assert batch.to_fens(strided) == [START] * 400
    readonly = packed.copy()
    readonly.flags.writeable = False
    assert batch.move_counts(readonly).tolist() == [20, 48] * 400
    moves = np.repeat(E2E4, 800, axis=0)[:, ::-1].copy()[:, ::-1]  # reversed view of a copy
    batch.play(packed[::2], moves[::2])
    assert packed.tobytes() == before.tobytes()


@pytest.mark.parametrize("name", NAMES)
def test_no_rows(name):
    out = call(name, [])
    if isinstance(out, tuple):
        assert len(out[0]) == 0 and out[1].tolist() == [0]
    else:
        assert len(out) == 0
    if name == "legal_moves":
        assert out[0].shape == (0, 3)
    if name == "legal_action_mask":
        assert out.shape == (0, batch.ACTIONS)
    if name == "planes":
        assert out.shape == (0, batch.PLANES, 8, 8)
