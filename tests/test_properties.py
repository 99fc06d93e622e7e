"""Property tests: any input ends in a value or a documented exception, and leaves the object whole.

"Whole" means: its FEN text loads into a new generator (strict=False) with the same moves of both
sides and the same state, perft agrees with the listing, and where python-chess accepts the board
as valid it lists the same moves. Examples are derandomized, so CI sees the same cases every
run; QUORVIK_HYPOTHESIS_EXAMPLES raises the count for a longer search.
"""

import copy
import os
import pickle

import chess
import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from quorvik.libquorvik import PC, SQ, Move, Quorvik, _unpickle_Move, moves, perft

from helpers import KIWIPETE, oracle_fen, oracle_moves, oracle_state, suite_fens, uci

EXAMPLES = int(os.environ.get("QUORVIK_HYPOTHESIS_EXAMPLES", "150"))
SETTINGS = settings(
    max_examples=EXAMPLES,
    derandomize=True,
    database=None,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much],
)

SUITE_FENS = suite_fens()

# Errors an argument may legitimately cause; anything else (or a crash) is a fault.
ARGUMENT_ERRORS = (TypeError, ValueError, OverflowError, IndexError)


def assert_consistent(q):
    fen = q.fen()
    turn = q.turn()
    state = q.state(turn)
    assert turn in (0, 1) and state in (0, 2, 4, 32, 128)
    assert q.state(1 - turn) == state
    assert q.is_legal() == (state != 128)
    arr = q.moves()
    assert arr.dtype == np.int32 and arr.ndim == 2 and arr.shape[1] == 3
    if not q.is_legal():
        assert arr.shape == (0, 3) and len(q.moves(color=1 - turn)) == 0
        assert q.perft(0) == 0 and q.perft(1) == 0
        return
    assert ((arr[:, :2] >= 0) & (arr[:, :2] < 64)).all()
    assert q.perft(0) == 1 and q.perft(1) == len(arr)
    assert (len(arr) == 0) == (state in (0, 2))
    assert q.fen() == fen, "a reading call changed the position"
    if "~" in fen or ">" in fen:
        return  # the nameless values 6 and 7 have no FEN letter
    again = Quorvik(fen, strict=False)
    assert again.fen() == fen
    assert again.state(again.turn()) == state
    for color in (0, 1):
        assert np.array_equal(again.moves(color=color), q.moves(color=color))
    try:
        board = chess.Board(fen)
    except ValueError:
        return  # clocks python-chess will not read, e.g. negative ones
    if board.is_valid():
        assert sorted(uci(r) for r in arr) == oracle_moves(board), fen
        assert state == oracle_state(board), fen


# ---------------------------------------------------------------------------------------------
# Strategies
# ---------------------------------------------------------------------------------------------

FEN_ALPHABET = "pnbrqkPNBRQK12345678/ -wbKQkqabcdefgh09~>.\t\n\x00é"
small_ints = st.integers(-3, 70)
int32s = st.integers(-(2**31), 2**31 - 1)
any_ints = st.one_of(
    small_ints,
    int32s,
    st.sampled_from([2**31, -(2**31) - 1, 2**63, -(2**64), 6, 7, 14, 64, 65]),
)
junk = st.one_of(
    st.none(),
    st.booleans(),
    any_ints,
    st.floats(allow_nan=True, allow_infinity=True),
    st.text(max_size=6),
    st.binary(max_size=6),
    st.lists(small_ints, max_size=3),
    st.tuples(),
    st.dictionaries(st.text(max_size=2), small_ints, max_size=2),
)


@st.composite
def mutated_fens(draw):
    chars = list(draw(st.sampled_from(SUITE_FENS + [KIWIPETE])))
    for _ in range(draw(st.integers(1, 4))):
        i = draw(st.integers(0, len(chars)))
        kind = draw(st.integers(0, 2))
        c = draw(st.sampled_from(FEN_ALPHABET))
        if kind == 0:
            chars.insert(i, c)
        elif kind == 1 and i < len(chars):
            del chars[i]
        elif i < len(chars):
            chars[i] = c
    return "".join(chars)


fen_texts = st.one_of(
    mutated_fens(),
    st.text(alphabet=FEN_ALPHABET, max_size=90),
    st.text(st.characters(blacklist_categories=()), max_size=40),  # surrogates included
    st.sampled_from(["", " ", "w", "8/8/8/8/8/8/8/8 w", "K7/8/8/8/8/8/8/7k w - - 2147483647 -9"]),
)

piece_names = st.sampled_from([m.name for m in PC] + ["X", "", "KK", "K "])
square_names = st.sampled_from([m.name for m in SQ] + ["i9", "E4", ""])


@st.composite
def plausible_raw(draw):
    """Two kings and some pieces, codes 0-14 (gaps and NO_PIECE included), squares may repeat."""
    pairs = [(5, draw(st.integers(0, 63))), (13, draw(st.integers(0, 63)))]
    codes = st.one_of(st.sampled_from([0, 1, 2, 3, 4, 8, 9, 10, 11, 12]), st.integers(0, 14))
    extra = draw(st.lists(st.tuples(codes, st.integers(0, 63)), max_size=10))
    pairs += extra
    draw(st.randoms()).shuffle(pairs)
    return pairs


raw_values = st.one_of(
    plausible_raw(),
    st.lists(st.one_of(st.tuples(any_ints, any_ints), st.lists(small_ints, max_size=3), junk), max_size=8),
    junk,
)
position_values = st.one_of(
    st.lists(st.tuples(piece_names, square_names), max_size=10),
    st.lists(st.one_of(st.tuples(piece_names, square_names), st.tuples(piece_names), junk), max_size=6),
    junk,
)


@st.composite
def realistic_dicts(draw):
    pairs = draw(plausible_raw())
    d = {
        "turn": draw(st.booleans()),
        "epsq": draw(st.one_of(st.just(64), st.integers(16, 23), st.integers(40, 47), small_ints)),
        "castling": draw(st.text("KQkq-", max_size=5)),
    }
    if draw(st.booleans()):
        d["raw"] = pairs
    else:
        d["position"] = [(PC(p).name, SQ(s).name) for p, s in pairs if p not in (6, 7)]
    return d


random_dicts = st.fixed_dictionaries(
    {},
    optional={
        "raw": raw_values,
        "position": position_values,
        "turn": st.one_of(st.booleans(), junk),
        "epsq": st.one_of(small_ints, any_ints, junk),
        "castling": st.one_of(st.text("KQkq-x", max_size=6), junk),
    },
)
position_dicts = st.one_of(realistic_dicts(), random_dicts)


# ---------------------------------------------------------------------------------------------
# Construction
# ---------------------------------------------------------------------------------------------


@SETTINGS
@given(text=fen_texts)
def test_fen_text_builds_a_whole_position_or_is_refused(text):
    try:
        q = Quorvik(text, strict=False)
    except ValueError as e:  # UnicodeEncodeError included
        assert isinstance(e, UnicodeEncodeError) or str(e).startswith("Failed to initialize position from FEN: ")
        return
    assert_consistent(q)
    if q.is_legal():
        Quorvik(text)
    else:
        with pytest.raises(ValueError, match="^Invalid position from FEN: "):
            Quorvik(text)


@SETTINGS
@given(text=fen_texts)
def test_set_fen_loads_or_leaves_the_position_as_it_was(text):
    q = Quorvik(KIWIPETE)
    q.play(4, 6, 2)  # some history behind it
    before = q.fen()
    try:
        q.set_fen(text)
    except ValueError as e:
        if isinstance(e, UnicodeEncodeError) or str(e).startswith("Invalid FEN string: "):
            assert q.fen() == before
        else:
            assert str(e) == "Invalid FEN: " + text and not q.is_legal()
    assert_consistent(q)


@SETTINGS
@given(d=position_dicts, strict=st.booleans())
def test_position_dict_builds_a_whole_position_or_raises_an_argument_error(d, strict):
    try:
        q = Quorvik(d, strict=strict)
    except ARGUMENT_ERRORS:
        return
    assert_consistent(q)
    if strict:
        assert q.is_legal()


# ---------------------------------------------------------------------------------------------
# Editing and playing
# ---------------------------------------------------------------------------------------------

start_fens = st.one_of(st.sampled_from(SUITE_FENS), st.just(KIWIPETE))
square_args = st.one_of(st.integers(0, 63), st.integers(-2, 66), any_ints)


@SETTINGS
@given(fen=start_fens, edits=st.lists(st.tuples(square_args, square_args), max_size=12))
def test_move_piece_edits_keep_the_position_whole(fen, edits):
    q = Quorvik(fen)
    for frm, to in edits:
        before = q.fen()
        try:
            q.move_piece(frm, to)
        except (ValueError, OverflowError):
            assert q.fen() == before
        assert_consistent(q)


@SETTINGS
@given(fen=start_fens, data=st.data())
def test_play_accepts_exactly_the_listed_moves(fen, data):
    q = Quorvik(fen)
    for _ in range(data.draw(st.integers(1, 20))):
        listed = {tuple(int(v) for v in r) for r in q.moves()}
        if listed and data.draw(st.booleans()):
            triple = data.draw(st.sampled_from(sorted(listed)))
        else:
            triple = data.draw(st.tuples(square_args, square_args, st.one_of(st.integers(-2, 17), any_ints)))
        before = q.fen()
        try:
            q.play(*triple)
        except (ValueError, OverflowError):
            assert triple not in listed
            assert q.fen() == before
        else:
            assert triple in listed
        assert_consistent(q)


# ---------------------------------------------------------------------------------------------
# Move values and pickled states
# ---------------------------------------------------------------------------------------------


@SETTINGS
@given(a=int32s | small_ints, b=int32s | small_ints, c=int32s | st.integers(-2, 17))
def test_move_fields_properties_and_pickling(a, b, c):
    m = Move(a, b, c)
    assert (m.from_square, m.to_square, m.flags) == (a, b, c)
    for name in ("from_square_str", "to_square_str", "uci", "move_type"):
        try:
            getattr(m, name)
        except (IndexError, ValueError):
            pass
    for text in (str, repr):
        try:
            text(m)
        except (IndexError, ValueError):
            pass
    if 0 <= a <= 64 and 0 <= b <= 64:
        assert m.uci.startswith(m.from_square_str + m.to_square_str)
    assert m.is_capture == (c >= 8)
    assert m.is_en_passant == (c == 10)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        back = pickle.loads(pickle.dumps(m, protocol))
        assert (back.from_square, back.to_square, back.flags) == (a, b, c)
    for twin in (copy.copy(m), copy.deepcopy(m)):
        assert twin is not m and (twin.from_square, twin.to_square, twin.flags) == (a, b, c)


checksums = st.one_of(st.sampled_from([0x79E79BE, 0x29C2259, 0x2346DAD]), any_ints, junk)
states = st.one_of(
    st.none(),
    st.tuples(any_ints, any_ints, any_ints),
    st.lists(st.one_of(any_ints, junk), max_size=5).map(tuple),
    st.tuples(small_ints, small_ints, small_ints, st.one_of(st.just({}), st.dictionaries(st.text(max_size=2), small_ints))),
    junk,
)


@SETTINGS
@given(checksum=checksums, state=states)
def test_unpickling_random_states_ends_in_a_move_or_an_error(checksum, state):
    try:
        m = _unpickle_Move(Move, checksum, state)
    except (*ARGUMENT_ERRORS, AttributeError, pickle.PickleError):
        pass
    else:
        assert type(m) is Move
        if state is None:
            assert (m.flags, m.from_square, m.to_square) == (0, 0, 0)
        else:
            assert (m.flags, m.from_square, m.to_square) == tuple(int(v) for v in state[:3])
    m = Move(1, 2, 3)
    try:
        m.__setstate__(state)
    except (*ARGUMENT_ERRORS, AttributeError):
        pass


# ---------------------------------------------------------------------------------------------
# Arguments of every kind to every method
# ---------------------------------------------------------------------------------------------

# Numbers that could ask for a huge perft are kept small; everything else is anything.
bounded_junk = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(-5, 3),
    st.sampled_from([2**31, -(2**31) - 1, 2**80]),
    st.floats(-5, 3.9) | st.sampled_from([float("nan"), float("inf"), -float("inf")]),
    st.text(max_size=6),
    st.binary(max_size=4),
    st.lists(st.integers(0, 3), max_size=2),
    st.dictionaries(st.text(max_size=2), st.integers(0, 3), max_size=1),
)
METHODS = ["set_fen", "fen", "turn", "move_piece", "play", "perft", "is_legal", "state", "moves", "legal_moves"]


@SETTINGS
@given(
    fen=start_fens,
    calls=st.lists(
        st.tuples(
            st.sampled_from(METHODS),
            st.lists(bounded_junk, max_size=4),
            st.dictionaries(st.sampled_from(["fen", "color", "depth", "as_string", "x", "_from"]), bounded_junk, max_size=2),
        ),
        max_size=8,
    ),
)
def test_any_arguments_to_any_method(fen, calls):
    q = Quorvik(fen)
    blank = Quorvik.__new__(Quorvik)
    for name, args, kwargs in calls:
        try:
            getattr(q, name)(*args, **kwargs)
        except (*ARGUMENT_ERRORS, AttributeError):  # AttributeError: set_fen(None)
            pass
        assert_consistent(q)
        with pytest.raises((*ARGUMENT_ERRORS, RuntimeError)):
            getattr(blank, name)(*args, **kwargs)


@SETTINGS
@given(fen=st.one_of(fen_texts, bounded_junk, position_dicts), other=bounded_junk)
def test_any_arguments_to_the_module_functions(fen, other):
    for call in (lambda: moves(fen, other), lambda: perft(fen, other), lambda: Quorvik(fen, other)):
        try:
            call()
        except (*ARGUMENT_ERRORS, AttributeError):
            pass


# ---------------------------------------------------------------------------------------------
# Every read-only query after arbitrary input, and games against python-chess
# ---------------------------------------------------------------------------------------------

QUERY_SETTINGS = settings(SETTINGS, max_examples=2 * EXAMPLES)
FEN_CHARS = "pnbrqkPNBRQK12345678/ wb-KQkqabcdefgh0123456789 \x00.x"
SMALL = st.integers(-3, 70)


def exercise(q):
    """Every read-only query; their results must hang together."""
    a = q.moves()
    assert a.shape[1] == 3
    assert len(q.moves(as_string=True)) == len(q.legal_moves()) == len(a)
    assert q.perft(1) == (len(a) if q.is_legal() else 0)
    q.perft(2)
    q.moves(color=1 - q.turn())
    q.state(0)
    return q.fen()


@QUERY_SETTINGS
@given(st.text(alphabet=FEN_CHARS, max_size=90), st.booleans())
def test_arbitrary_fen_text(text, strict):
    try:
        q = Quorvik(text, strict)
    except ValueError:
        return
    fen = exercise(q)
    # What the generator writes, it reads back to the same text.
    assert Quorvik(fen, strict=False).fen() == fen


@QUERY_SETTINGS
@given(st.lists(st.tuples(st.integers(-2, 16), st.integers(-2, 66)), max_size=40),
       st.booleans(), st.integers(-2, 66), st.text(alphabet="KQkq-x", max_size=6))
def test_arbitrary_piece_lists(pieces, turn, epsq, castling):
    try:
        q = Quorvik({"raw": pieces, "turn": turn, "epsq": epsq, "castling": castling}, strict=False)
    except ValueError:
        return
    exercise(q)


@QUERY_SETTINGS
@given(st.lists(st.tuples(st.sampled_from(["move", "play", "listed"]), SMALL, SMALL, st.integers(-2, 17)),
                max_size=40))
def test_arbitrary_edits_and_plays(steps):
    q = Quorvik(KIWIPETE)
    for kind, a, b, flags in steps:
        try:
            if kind == "move":
                q.move_piece(a, b)
            elif kind == "play":
                q.play(a, b, flags)
            else:
                rows = q.moves()
                if len(rows):
                    q.play(*rows[(a * 7 + b) % len(rows)])
        except ValueError:
            pass
        exercise(q)


@QUERY_SETTINGS
@given(st.lists(st.integers(0, 10**6), min_size=1, max_size=60))
def test_listed_moves_agree_with_python_chess_along_random_games(choices):
    q, board = Quorvik(), chess.Board()
    for c in choices:
        rows = q.moves()
        assert len(rows) == board.legal_moves.count()
        if not len(rows):
            break
        row = rows[c % len(rows)]
        q.play(*row)
        board.push(chess.Move.from_uci(Move(*row).uci))
    assert q.fen() == oracle_fen(board)


# ---------------------------------------------------------------------------------------------
# Faults found by the checks above, kept as regressions
# ---------------------------------------------------------------------------------------------


@pytest.mark.parametrize("fen", ["4k3/8/3R4/3pP3/8/8/8/4K3 w - d6 0 1", "4k3/8/3n4/3pP3/8/8/8/4K3 w - d6 0 1"])
def test_en_passant_onto_an_occupied_square(fen):
    # Playing it would leave the piece on d6 in its bitboard but off the board.
    q = Quorvik(fen)
    assert 10 not in q.moves()[:, 2].tolist()


def test_clocks_at_the_largest_int():
    q = Quorvik("4k3/8/8/8/8/8/8/4K2R w K - 2147483647 2147483647")
    q.play(7, 6, 0)
    halfmove, fullmove = (int(v) for v in q.fen().split()[4:])
    assert halfmove >= 0 and fullmove >= 0
