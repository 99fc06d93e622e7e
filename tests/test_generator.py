"""Quorvik: construction, lifecycle, and the query and action methods."""

import contextlib
import copy
import gc
import io
import os
import pickle
import subprocess
import sys
import weakref

import pytest

from quorvik.libquorvik import Quorvik

from helpers import ADJACENT_KINGS, FOOLS_MATE, KIWIPETE, START, STALEMATE

IN_CHECK = "4k3/8/8/8/8/8/8/4K2r w - - 0 1"
KINGS_ONLY = "4k3/8/8/8/8/8/8/4K3 w - - 0 1"

# Positions the classification must call illegal.
ILLEGAL = {
    "adjacent kings": ADJACENT_KINGS,
    "diagonal kings": "8/8/8/8/8/8/1k6/K7 w - - 0 1",
    "side not to move in check": "4k3/8/8/8/8/8/8/4K2r b - - 0 1",
    "white pawn on rank 1": "4k3/8/8/8/8/8/8/P3K3 w - - 0 1",
    "black pawn on rank 8": "p3k3/8/8/8/8/8/8/4K3 w - - 0 1",
    "no kings": "8/8/8/8/8/8/8/8 w - - 0 1",
    "no black king": "8/8/8/8/8/8/8/4K3 w - - 0 1",
    "two white kings": "4k3/8/8/8/8/8/8/K3K3 w - - 0 1",
}

DIAGRAM_START = (
    "  A B C D E F G H\n"
    "8|r|n|b|q|k|b|n|r|8\n"
    "7|p|p|p|p|p|p|p|p|7\n"
    "6|.|.|.|.|.|.|.|.|6\n"
    "5|.|.|.|.|.|.|.|.|5\n"
    "4|.|.|.|.|.|.|.|.|4\n"
    "3|.|.|.|.|.|.|.|.|3\n"
    "2|P|P|P|P|P|P|P|P|2\n"
    "1|R|N|B|Q|K|B|N|R|1\n"
    "  A B C D E F G H\n"
)


def stored_docstring(*lines):
    """A docstring as written in a method body: later lines indented by 8."""
    rest = ["        " + line if line else "" for line in lines[1:]]
    return "\n".join([lines[0], *rest]) + "\n        "


def normalise(doc):
    # Blank lines inside the text may carry trailing spaces; the final line's 8 spaces stay.
    *body, last = doc.split("\n")
    return "\n".join([line if line.strip() else "" for line in body] + [last])


def uninitialised():
    return Quorvik.__new__(Quorvik)


# ---------------------------------------------------------------------------
# Construction

class TestConstruction:
    @pytest.mark.parametrize("args,kwargs", [((), {}), ((None,), {}), ((None, False), {}),
                                             ((), {"strict": False}), ((), {"input": None})])
    def test_default_is_start_position(self, args, kwargs):
        assert Quorvik(*args, **kwargs).fen() == START

    def test_none_input_never_evaluates_strict(self):
        class Explodes:
            def __bool__(self):
                raise AssertionError("strict evaluated")
        assert Quorvik(None, Explodes()).fen() == START

    def test_fen_text(self):
        assert Quorvik(KIWIPETE).fen() == KIWIPETE

    def test_strict_fen_refuses_illegal_position(self):
        with pytest.raises(ValueError) as info:
            Quorvik(ADJACENT_KINGS)
        assert str(info.value) == "Invalid position from FEN: " + ADJACENT_KINGS

    @pytest.mark.parametrize("fen", ILLEGAL.values(), ids=ILLEGAL.keys())
    def test_lenient_fen_accepts_illegal_position(self, fen):
        q = Quorvik(fen, strict=False)
        assert q.is_legal() is False
        assert q.fen() == fen
        with pytest.raises(ValueError, match="^Invalid position from FEN: "):
            Quorvik(fen)

    @pytest.mark.parametrize("text", ["8/8/8/8/8/8/8/8", "", "8/8/8/8/8/8/8/8 W", "xyz w - - 0 1",
                                      "ppppppppp/8/8/8/8/8/8/8 w"])
    def test_unparsable_fen_carries_the_facade_message(self, text):
        for strict in (True, False):
            with pytest.raises(ValueError) as info:
                Quorvik(text, strict)
            assert str(info.value) == "Failed to initialize position from FEN: Invalid FEN string: " + text

    def test_str_subclass_is_text_and_its_encode_is_used(self):
        class Fen(str):
            def encode(self, *args):
                return KIWIPETE.encode(*args)
        assert Quorvik(Fen(START)).fen() == KIWIPETE

    def test_fen_with_embedded_nul_does_not_crash(self):
        with pytest.raises(ValueError):
            Quorvik("8/8/8/8/8/8/8/8\x00 w - - 0 1" * 3)


class TestDictInput:
    def test_position_form(self):
        q = Quorvik({"position": [("K", "e1"), ("k", "e8")]})
        assert q.fen() == "4k3/8/8/8/8/8/8/4K3 w - - 0 1"
        q = Quorvik({"position": [("K", "e1"), ("k", "e8")], "turn": False})
        assert q.fen() == "4k3/8/8/8/8/8/8/4K3 b - - 0 1"

    def test_raw_form_builds_the_same_position(self):
        assert Quorvik({"raw": [(5, 4), (13, 60)]}).fen() == "4k3/8/8/8/8/8/8/4K3 w - - 0 1"
        assert Quorvik({"raw": [[5, 4], (13.0, True * 60)]}).fen() == "4k3/8/8/8/8/8/8/4K3 w - - 0 1"

    def test_raw_wins_over_position(self):
        q = Quorvik({"raw": [(5, 4), (13, 60)], "position": "not read"})
        assert q.fen() == "4k3/8/8/8/8/8/8/4K3 w - - 0 1"

    def test_turn_epsq_castling(self):
        pieces = [("K", "e1"), ("R", "h1"), ("R", "a1"), ("k", "e8"), ("p", "d4"), ("P", "e4")]
        q = Quorvik({"position": pieces, "turn": 0, "epsq": "20", "castling": "KQ"})
        assert q.fen() == "4k3/8/8/8/3pP3/8/8/R3K2R b KQ e3 0 1"
        assert "d4-e3" in q.moves(as_string=True)

    def test_epsq_and_castling_conversions(self):
        base = {"position": [("K", "e1"), ("k", "e8")]}
        assert Quorvik({**base, "epsq": 64.9}).fen().split()[3] == "-"
        assert Quorvik({**base, "epsq": True}).fen().split()[3] == "b1"
        assert Quorvik({**base, "castling": 0}).fen().split()[2] == "-"

    def test_dict_subclass_and_its_methods(self):
        class D(dict):
            def get(self, key, default=None):
                return False if key == "turn" else super().get(key, default)
        q = Quorvik(D(raw=[(5, 4), (13, 60)]))
        assert q.turn() == 1

    @pytest.mark.parametrize("pair,shown", [(("X", "e1"), "'X'"), (("K", "e9"), "'e9'"),
                                            ((5, 4), "5"), (("K", 4), "4")])
    def test_unknown_names(self, pair, shown):
        with pytest.raises(ValueError) as info:
            Quorvik({"position": [("k", "e8"), pair]})
        assert str(info.value) == "Invalid piece or square in position dict: " + shown
        assert isinstance(info.value.__context__, KeyError)

    def test_position_items_read_only_two_elements(self):
        q = Quorvik({"position": [("K", "e1", "ignored"), ["k", "e8"]]})
        assert q.fen() == "4k3/8/8/8/8/8/8/4K3 w - - 0 1"

    @pytest.mark.parametrize("items,error", [([("K",)], IndexError), ([5], TypeError), (5, TypeError)])
    def test_other_item_errors_pass_through(self, items, error):
        with pytest.raises(error):
            Quorvik({"position": items})

    @pytest.mark.parametrize("d", [{}, {"turn": True}, {"Raw": []}])
    def test_missing_keys(self, d):
        with pytest.raises(ValueError) as info:
            Quorvik(d)
        assert str(info.value) == "Dict must contain either 'raw' or 'position' key"

    def test_bad_epsq_reported_before_missing_key(self):
        with pytest.raises(ValueError, match="invalid literal for int"):
            Quorvik({"epsq": "x"})

    @pytest.mark.parametrize("raw,error,message", [
        ([(5, 4, 1)], ValueError, "too many values to unpack (expected 2)"),
        ([(5,)], ValueError, "need more than 1 value to unpack"),
        ([()], ValueError, "need more than 0 values to unpack"),
        ([(5, 4), (13, 2**31)], OverflowError, "value too large to convert to int"),
        ([(5, 4), (13, 2**80)], OverflowError, "value too large to convert to int"),
        ([(5, 4), ("13", 60)], TypeError, "an integer is required"),
        ([(15, 4)], ValueError, "Invalid piece or square in piece list"),
        ([(0, 64)], ValueError, "Invalid piece or square in piece list"),
        ([(-1, 3)], ValueError, "Invalid piece or square in piece list"),
        (5, TypeError, None),
    ])
    def test_raw_errors(self, raw, error, message):
        with pytest.raises(error) as info:
            Quorvik({"raw": raw}, strict=False)
        if message is not None:
            assert str(info.value) == message

    @pytest.mark.parametrize("epsq", [65, -1])
    def test_epsq_range_checked_first(self, epsq):
        with pytest.raises(ValueError) as info:
            Quorvik({"raw": [(99, 99)], "epsq": epsq})
        assert str(info.value) == f"Invalid en passant square: {epsq}"

    def test_strict_dict_refuses_illegal(self):
        for pieces in ([("K", "e1"), ("k", "e2")], [("K", "e1")], [("K", "e1"), ("k", "e8"), ("k", "a8")]):
            with pytest.raises(ValueError) as info:
                Quorvik({"position": pieces})
            assert str(info.value) == "Invalid position from dict input"
            assert Quorvik({"position": pieces}, strict=False).is_legal() is False

    def test_no_piece_names_resolve(self):
        q = Quorvik({"position": [("K", "e1"), ("k", "e8"), ("NO_PIECE", "a1")]})
        assert q.fen() == "4k3/8/8/8/8/8/8/4K3 w - - 0 1"
        with pytest.raises(ValueError, match="^Invalid piece or square in piece list$"):
            Quorvik({"position": [("K", "e1"), ("k", "NO_SQUARE")]})

    def test_duplicate_square_takes_occupant_off(self):
        q = Quorvik({"raw": [(5, 4), (13, 60), (4, 0), (3, 0)]})
        assert q.fen() == "4k3/8/8/8/8/8/8/R3K3 w - - 0 1"
        assert q.perft(2) == Quorvik("4k3/8/8/8/8/8/8/R3K3 w - - 0 1").perft(2)


class TestOtherInput:
    @pytest.mark.parametrize("value,shown", [(START.encode(), "<class 'bytes'>"), (3, "<class 'int'>"),
                                             ([], "<class 'list'>"), (1.0, "<class 'float'>")])
    def test_type_error(self, value, shown):
        with pytest.raises(TypeError) as info:
            Quorvik(value)
        assert str(info.value) == f"Invalid input type: {shown}. Expected str, dict or None"


class TestLifecycle:
    def test_reinit_refused_and_position_kept(self):
        q = Quorvik(KIWIPETE)
        for args in ((), (START,), ({"bad": 1},), (3,)):
            with pytest.raises(RuntimeError) as info:
                q.__init__(*args)
            assert str(info.value) == "Quorvik already initialized"
        assert q.fen() == KIWIPETE

    def test_reinit_after_failure_is_allowed(self):
        q = uninitialised()
        with pytest.raises(ValueError):
            q.__init__(ADJACENT_KINGS)
        with pytest.raises(RuntimeError, match="^Quorvik not initialized$"):
            q.fen()
        with pytest.raises(TypeError):
            q.__init__(b"")
        q.__init__(KIWIPETE)
        assert q.fen() == KIWIPETE

    def test_positions_of_freed_instances_carry_nothing_over(self):
        # Freed positions are reused by later constructions: played, edited and failed ones
        # must leave no trace in what the next instances report.
        cases = (START, KIWIPETE, STALEMATE, FOOLS_MATE, "4k3/8/8/8/8/8/8/4K2R b K - 7 40")
        expected = [(f, Quorvik(f).fen(), Quorvik(f).moves().tolist(), Quorvik(f).state(0), Quorvik(f).perft(2))
                    for f in cases]
        for _ in range(3):
            dirty = [Quorvik(KIWIPETE) for _ in range(10)]
            for q in dirty:
                for _ in range(40):
                    moves = q.legal_moves()
                    if not moves:
                        break
                    m = moves[-1]
                    q.play(m.from_square, m.to_square, m.flags)
                q.move_piece(m.to_square, m.from_square)
            bad = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1"
            with pytest.raises(ValueError) as info:
                Quorvik(bad)
            assert str(info.value) == "Failed to initialize position from FEN: Invalid FEN string: " + bad
            del dirty, q
            for fen, text, moves, state, count in expected:
                q = Quorvik(fen)
                assert (q.fen(), q.moves().tolist(), q.state(0), q.perft(2)) == (text, moves, state, count)

    def test_new_ignores_arguments(self):
        q = Quorvik.__new__(Quorvik, START, strict=1)
        with pytest.raises(RuntimeError):
            q.fen()

    METHOD_CALLS = {
        "set_fen": lambda q: q.set_fen(START),
        "fen": lambda q: q.fen(),
        "print": lambda q: q.print(),
        "turn": lambda q: q.turn(),
        "move_piece": lambda q: q.move_piece(12, 28),
        "play": lambda q: q.play(12, 28, 1),
        "perft": lambda q: q.perft(1),
        "is_legal": lambda q: q.is_legal(),
        "state": lambda q: q.state(0),
        "moves": lambda q: q.moves(),
        "legal_moves": lambda q: q.legal_moves(),
    }

    @pytest.mark.parametrize("name", METHOD_CALLS)
    def test_uninitialised_instance_refuses_every_method(self, name):
        with pytest.raises(RuntimeError) as info:
            self.METHOD_CALLS[name](uninitialised())
        assert str(info.value) == "Quorvik not initialized"

    def test_argument_conversion_comes_before_the_guard(self):
        q = uninitialised()
        with pytest.raises(TypeError):
            q.perft("x")
        with pytest.raises(TypeError):
            q.move_piece(0, "x")
        with pytest.raises(OverflowError):
            q.play(0, 0, 2**40)
        with pytest.raises(TypeError, match="Argument 'fen'"):
            q.set_fen(b"")
        # state and moves convert their colour only after the guard.
        for call in (lambda: q.state("x"), lambda: q.moves(color="x"), lambda: q.set_fen(None)):
            with pytest.raises(RuntimeError, match="^Quorvik not initialized$"):
                call()

    def test_instances_are_lean(self):
        q = Quorvik()
        assert not hasattr(q, "__dict__")
        with pytest.raises(AttributeError):
            q.extra = 1
        with pytest.raises(TypeError):
            weakref.ref(q)
        assert not gc.is_tracked(q)
        assert Quorvik.__doc__ is None

    def test_python_subclass(self):
        class Sub(Quorvik):
            pass
        s = Sub(KIWIPETE)
        s.note = "kept"
        assert s.perft(1) == 48 and s.note == "kept"


class TestPicklingRefused:
    MESSAGE = "no default __reduce__ due to non-trivial __cinit__"

    @pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
    def test_pickle(self, protocol):
        with pytest.raises(TypeError) as info:
            pickle.dumps(Quorvik(), protocol)
        assert str(info.value) == self.MESSAGE

    @pytest.mark.parametrize("op", [copy.copy, copy.deepcopy,
                                    lambda q: q.__reduce__(), lambda q: q.__setstate__(None),
                                    lambda q: q.__reduce_ex__(2)])
    def test_copy_and_direct_calls(self, op):
        q = Quorvik(KIWIPETE)
        with pytest.raises(TypeError) as info:
            op(q)
        assert str(info.value) == self.MESSAGE
        assert q.fen() == KIWIPETE

    def test_uninitialised_instances_refuse_too(self):
        with pytest.raises(TypeError, match=self.MESSAGE):
            pickle.dumps(uninitialised())

    def test_argument_counts(self):
        with pytest.raises(TypeError, match=r"takes exactly 0 positional arguments \(1 given\)"):
            Quorvik().__reduce__(1)
        with pytest.raises(TypeError, match=r"takes exactly 1 positional argument \(0 given\)"):
            Quorvik().__setstate__()


class TestDocstrings:
    def test_init(self):
        assert normalise(Quorvik.__init__.__doc__) == stored_docstring(
            "Initialize chess position from FEN string or position dict.",
            "",
            "Args:",
            "    input: Either a FEN string or dict with position data",
            '          Dict format: {"position": [(piece, square)...], "turn": bool, "epsq": int, "castling": str}',
            "    strict: If True (default), raise ValueError for parseable but illegal",
            "          positions (e.g. adjacent kings). If False, accept them; query",
            "          is_legal() to check.",
            "",
            "Raises:",
            "    ValueError: If input format is invalid or position is illegal",
            "    TypeError: If input type is not supported",
        )

    def test_set_fen(self):
        assert normalise(Quorvik.set_fen.__doc__) == stored_docstring(
            "Set position from FEN string.",
            "",
            "Args:",
            "    fen: Position in Forsyth-Edwards Notation",
            "",
            "Raises:",
            "    ValueError: If FEN is invalid",
        )

    def test_move_piece(self):
        assert normalise(Quorvik.move_piece.__doc__) == stored_docstring(
            "Move a piece from one square to another.",
            "",
            "Args:",
            "    _from: Source square (0-63)",
            "    _to: Destination square (0-63)",
            "",
            "Raises:",
            "    ValueError: If squares are out of bounds",
        )

    def test_play(self):
        assert normalise(Quorvik.play.__doc__) == stored_docstring(
            "Play a legal move given by from/to square and move flags.",
            "",
            "Unlike move_piece, this handles captures, castling, en passant and",
            "promotion correctly and switches the side to move. The flags value",
            "must come from a generated legal move (see legal_moves()).",
            "",
            "Args:",
            "    _from: Source square (0-63)",
            "    _to: Destination square (0-63)",
            "    flags: Move flags of the generated legal move",
            "",
            "Raises:",
            "    ValueError: If squares are out of bounds",
        )

    @pytest.mark.parametrize("name,doc", [
        ("fen", "Get current position as FEN string."),
        ("print", "Print the board to stdout."),
        ("turn", "Get current turn (0=white, 1=black)."),
        ("perft", "Run perft test to given depth."),
        ("is_legal", "Check if current position is legal."),
        ("state", "Get position state for given color."),
    ])
    def test_one_liners(self, name, doc):
        assert getattr(Quorvik, name).__doc__ == doc

    def test_method_order(self):
        names = [n for n in vars(Quorvik) if not n.startswith("__")]
        assert names == ["set_fen", "fen", "print", "turn", "move_piece", "play", "perft",
                         "is_legal", "state", "moves", "legal_moves"]


# ---------------------------------------------------------------------------
# Queries and actions

class TestSetFen:
    def test_loads_and_returns_none(self):
        q = Quorvik()
        assert q.set_fen(KIWIPETE) is None
        assert q.fen() == KIWIPETE and q.perft(1) == 48

    @pytest.mark.parametrize("text", ["8/8/8/8/8/8/8/8", "rnbqkbnr/ppppXppp/8/8/8/8/PPPPPPPP/RNBQKBNR w",
                                      "8/8/8/8/8/8/8/8 x", "ppppppppp/8/8/8/8/8/8/8 w"])
    def test_unparsable_text_leaves_generator_as_it_was(self, text):
        q = Quorvik(KIWIPETE)
        q.play(*q.moves()[0])
        before = (q.fen(), q.state(0), q.turn(), q.perft(2))
        with pytest.raises(ValueError) as info:
            q.set_fen(text)
        assert str(info.value) == "Invalid FEN string: " + text
        assert (q.fen(), q.state(0), q.turn(), q.perft(2)) == before

    @pytest.mark.parametrize("fen", ILLEGAL.values(), ids=ILLEGAL.keys())
    def test_illegal_position_stays_loaded(self, fen):
        q = Quorvik()
        with pytest.raises(ValueError) as info:
            q.set_fen(fen)
        assert str(info.value) == "Invalid FEN: " + fen
        assert q.is_legal() is False and q.fen() == fen
        assert q.state(0) == 128 and q.perft(1) == 0 and q.moves().shape == (0, 3)
        q.set_fen(START)
        assert q.is_legal() is True

    def test_none(self):
        with pytest.raises(AttributeError) as info:
            Quorvik().set_fen(None)
        assert str(info.value) == "'NoneType' object has no attribute 'encode'"


class TestPrint:
    def test_diagram_on_the_native_stream(self, capfd):
        assert Quorvik().print() is None
        out, err = capfd.readouterr()
        assert out == DIAGRAM_START and err == ""

    def test_not_captured_by_redirecting_sys_stdout(self, capfd):
        buf = io.StringIO()
        with contextlib.redirect_stdout(buf):
            Quorvik().print()
        assert buf.getvalue() == ""
        assert capfd.readouterr().out == DIAGRAM_START

    def test_illegal_and_edited_positions_print(self, capfd):
        q = Quorvik("8/8/8/8/8/8/8/8 w - - 0 1", strict=False)
        q.print()
        lines = capfd.readouterr().out.splitlines()
        assert len(lines) == 10 and lines[1:9] == [f"{r}|.|.|.|.|.|.|.|.|{r}" for r in range(8, 0, -1)]

    def test_output_keeps_program_order_through_buffered_pipes(self):
        code = (
            "import sys\n"
            "from quorvik.libquorvik import Quorvik\n"
            "print('before')\n"
            "Quorvik().print()\n"
            "print('after')\n"
            "Quorvik('8/8/8/8/8/8/8/8 w - - 0 1', False).print()\n"
            "sys.stdout.write('end')\n"
        )
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             env=env, check=True).stdout
        assert out.startswith("before\n" + DIAGRAM_START + "after\n  A B C D E F G H\n8|.|")
        assert out.endswith("  A B C D E F G H\nend")

    def test_works_without_sys_stdout(self, capfd, monkeypatch):
        monkeypatch.setattr(sys, "stdout", None)
        Quorvik().print()
        monkeypatch.undo()
        assert capfd.readouterr().out == DIAGRAM_START


class TestTurnLegalityState:
    def test_turn(self):
        q = Quorvik()
        assert q.turn() == 0 and type(q.turn()) is int
        q.play(12, 28, 1)
        assert q.turn() == 1

    @pytest.mark.parametrize("fen,code", [(START, 32), (KIWIPETE, 32), (FOOLS_MATE, 0),
                                          (STALEMATE, 2), (IN_CHECK, 4)])
    def test_state_codes_for_either_colour_argument(self, fen, code):
        q = Quorvik(fen)
        assert q.state(0) == q.state(1) == code
        assert type(q.state(0)) is int
        assert q.is_legal() is True

    @pytest.mark.parametrize("fen", ILLEGAL.values(), ids=ILLEGAL.keys())
    def test_illegal_state(self, fen):
        q = Quorvik(fen, strict=False)
        assert q.state(0) == 128 and q.is_legal() is False

    @pytest.mark.parametrize("color", [2, -1, 100, 2**31 - 1])
    def test_state_colour_refused(self, color):
        with pytest.raises(ValueError) as info:
            Quorvik().state(color)
        assert str(info.value) == "Color must be 0 (WHITE) or 1 (BLACK)"

    def test_state_colour_conversion(self):
        q = Quorvik()
        assert q.state(True) == q.state(1.5) == 32
        with pytest.raises(TypeError, match="^an integer is required$"):
            q.state("0")
        with pytest.raises(OverflowError):
            q.state(-2**31 - 1)


class TestMovePiece:
    @pytest.mark.parametrize("f,t", [(64, 0), (0, 64), (-1, 5), (64, -1), (-2**31, 2**31 - 1)])
    def test_range(self, f, t):
        q = Quorvik()
        with pytest.raises(ValueError) as info:
            q.move_piece(f, t)
        assert str(info.value) == f"Square indices must be 0-63, got from={f}, to={t}"
        assert q.fen() == START

    def test_empty_source(self):
        q = Quorvik()
        with pytest.raises(ValueError) as info:
            q.move_piece(20, 28)
        assert str(info.value) == "No piece at source square 20"
        assert q.fen() == START

    def test_moves_without_rules(self):
        q = Quorvik()
        assert q.move_piece(12, 28) is None
        assert q.fen() == "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 1"
        assert q.turn() == 0

    def test_same_square_changes_nothing(self):
        q = Quorvik()
        q.move_piece(4, 4)
        assert q.fen() == START and q.perft(2) == 400

    def test_onto_occupied_square_takes_occupant_off(self):
        q = Quorvik()
        q.move_piece(3, 59)           # white queen takes the black queen's place
        q.move_piece(59, 35)          # and leaves again: d8 must be empty
        assert q.fen() == "rnb1kbnr/pppppppp/8/3Q4/8/8/PPPPPPPP/RNB1KBNR w KQkq - 0 1"
        assert q.perft(2) == Quorvik(q.fen()).perft(2)

    def test_edit_can_make_position_illegal_and_back(self):
        q = Quorvik(KINGS_ONLY)
        q.move_piece(4, 52)            # white king next to the black king
        assert q.is_legal() is False and q.state(0) == 128
        q.move_piece(52, 4)
        assert q.is_legal() is True


class TestPlay:
    def test_game_counters(self):
        q = Quorvik()
        assert q.play(12, 28, 1) is None
        assert q.fen() == "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"
        q.play(52, 36, 1)
        assert q.fen().endswith(" w KQkq e6 0 2")
        q.play(6, 21, 0)
        assert q.fen().endswith(" b KQkq - 1 2")

    @pytest.mark.parametrize("f,t", [(64, 0), (-1, 5), (0, 64)])
    def test_range(self, f, t):
        with pytest.raises(ValueError) as info:
            Quorvik().play(f, t, 0)
        assert str(info.value) == f"Square indices must be 0-63, got from={f}, to={t}"

    def test_empty_source(self):
        with pytest.raises(ValueError) as info:
            Quorvik().play(20, 28, 0)
        assert str(info.value) == "No piece at source square 20"

    @pytest.mark.parametrize("triple", [
        (12, 36, 0),      # e2-e5
        (12, 28, 0),      # e2-e4 with the wrong kind
        (52, 36, 1),      # a black pawn while White is to move
        (6, 21, 9), (6, 21, 11), (6, 21, 16), (6, 21, -1), (6, 21, 2**31 - 1),
        (4, 6, 2),        # castling through pieces
        (1, 16, 8),       # capture of nothing
    ])
    def test_triples_that_are_not_listed_are_refused(self, triple):
        q = Quorvik()
        with pytest.raises(ValueError) as info:
            q.play(*triple)
        f, t, fl = triple
        assert str(info.value) == f"Illegal move: from={f}, to={t}, flags={fl}"
        assert q.fen() == START and q.state(0) == 32

    def test_mate_leaves_checkmate_state(self):
        q = Quorvik()
        for triple in ((13, 21, 0), (52, 36, 1), (14, 30, 1), (59, 31, 0)):
            q.play(*triple)
        assert q.state(0) == 0 and q.is_legal() is True
        assert q.fen() == FOOLS_MATE

    def test_long_games_play_on(self):
        q = Quorvik()
        shuffle = [(6, 21, 0), (62, 45, 0), (21, 6, 0), (45, 62, 0)]
        for i in range(700):
            q.play(*shuffle[i % 4])
        assert q.fen() == "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 700 351"
        assert q.perft(3) == 8902


class TestPerft:
    @pytest.mark.parametrize("fen,counts", [(START, [1, 20, 400, 8902]), (KIWIPETE, [1, 48, 2039, 97862]),
                                            (FOOLS_MATE, [1, 0, 0]), (STALEMATE, [1, 0, 0])])
    def test_counts(self, fen, counts):
        q = Quorvik(fen)
        for depth, count in enumerate(counts):
            assert q.perft(depth) == count
        assert q.fen() == fen

    @pytest.mark.parametrize("fen", ILLEGAL.values(), ids=ILLEGAL.keys())
    def test_illegal_counts_zero(self, fen):
        q = Quorvik(fen, strict=False)
        assert [q.perft(d) for d in range(3)] == [0, 0, 0]

    @pytest.mark.parametrize("depth", [-1, -2**31])
    def test_negative_depth(self, depth):
        with pytest.raises(ValueError) as info:
            Quorvik().perft(depth)
        assert str(info.value) == f"Depth must be non-negative, got {depth}"

    def test_depth_past_the_history_is_refused_and_changes_nothing(self):
        q = Quorvik(KINGS_ONLY)
        with pytest.raises(ValueError, match="^Depth exceeds the 255-ply history, got "):
            q.perft(300)
        assert q.fen() == KINGS_ONLY and q.perft(2) == 25

    def test_returns_python_int(self):
        assert type(Quorvik().perft(2)) is int
