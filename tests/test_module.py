"""The module as a whole: namespace, enumerations, import guards, argument conventions."""

import enum
import importlib
import os
import pickle
import subprocess
import sys

import numpy
import pytest

import quorvik.libquorvik as lq
from quorvik.libquorvik import COLOR, PC, SQ, Move, MoveFlag, Quorvik

from helpers import START


class TestNamespace:
    def test_public_names_are_exactly_the_documented_ones(self):
        names = {n for n in vars(lq) if not (n.startswith("__") and n.endswith("__"))}
        assert names == {
            "sys", "Enum", "auto", "np", "COLOR", "PC", "SQ", "MoveFlag",
            "Move", "Quorvik", "moves", "perft", "_unpickle_Move",
        }

    def test_dunder_names_add_only_test_dict(self):
        dunders = {n for n in vars(lq) if n.startswith("__") and n.endswith("__")}
        assert dunders == {
            "__name__", "__doc__", "__loader__", "__file__", "__package__",
            "__spec__", "__builtins__", "__test__",
        }

    def test_imported_names_are_the_standard_objects(self):
        assert lq.sys is sys
        assert lq.Enum is enum.Enum
        assert lq.auto is enum.auto
        assert lq.np is numpy

    def test_no_module_docstring_and_empty_test_dict(self):
        assert lq.__doc__ is None
        assert lq.__test__ == {}
        assert type(lq.__test__) is dict

    def test_name(self):
        assert lq.__name__ == "quorvik.libquorvik"


class TestImportGuards:
    def test_second_import_gives_same_module(self):
        assert importlib.import_module("quorvik.libquorvik") is lq

    def test_import_after_removal_from_sys_modules_gives_same_module(self):
        flags = lq.MoveFlag
        saved = sys.modules.pop("quorvik.libquorvik")
        try:
            again = importlib.import_module("quorvik.libquorvik")
            assert again is saved
            assert again.MoveFlag is flags
        finally:
            sys.modules["quorvik.libquorvik"] = saved

    def test_reload_gives_same_module_and_classes(self):
        before = dict(vars(lq))
        again = importlib.reload(lq)
        assert again is lq
        for name in ("COLOR", "PC", "SQ", "MoveFlag", "Move", "Quorvik", "moves", "perft"):
            assert getattr(again, name) is before[name]


    def test_second_interpreter_is_refused(self):
        pytest.importorskip("_interpreters")
        inner = (
            f"import sys\nsys.path[:0] = {sys.path!r}\n"
            "try:\n    import quorvik.libquorvik\n    print('imported')\n"
            "except ImportError as e:\n    print(e)\n"
        )
        code = (
            "import _interpreters\n"
            "import quorvik.libquorvik\n"
            "interp = _interpreters.create('legacy')\n"
            f"_interpreters.exec(interp, {inner!r})\n"
            "_interpreters.destroy(interp)\n"
        )
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
        assert out.stdout == ("Interpreter change detected - this module can only be loaded into one "
                              "interpreter per process.\n"), out.stderr


    def test_failed_import_starts_afresh_next_time(self, tmp_path):
        (tmp_path / "numpy").mkdir()
        (tmp_path / "numpy" / "__init__.py").write_text("raise ImportError('numpy is switched off')\n")
        code = (
            "import sys, traceback\n"
            f"sys.path.insert(0, {str(tmp_path)!r})\n"
            "try:\n"
            "    import quorvik.libquorvik\n"
            "except ImportError as e:\n"
            "    print(e)\n"
            "    print(any(f.name == 'init quorvik.libquorvik' for f in traceback.extract_tb(e.__traceback__)))\n"
            "sys.path.pop(0)\n"
            "sys.modules.pop('numpy', None)\n"
            "import quorvik.libquorvik as m\n"
            "print(m.Quorvik().perft(2), m.np.__name__)\n"
        )
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
        assert out.stdout == "numpy is switched off\nTrue\n400 numpy\n", out.stderr


class TestEnumerations:
    def test_color(self):
        assert [(m.name, m.value) for m in COLOR] == [("WHITE", 0), ("BLACK", 1)]

    def test_pieces_in_definition_order(self):
        assert [(m.name, m.value) for m in PC] == [
            ("P", 0), ("N", 1), ("B", 2), ("R", 3), ("Q", 4), ("K", 5),
            ("p", 8), ("n", 9), ("b", 10), ("r", 11), ("q", 12), ("k", 13),
            ("NO_PIECE", 14),
        ]
        assert PC(8) is PC.p
        with pytest.raises(ValueError):
            PC(6)

    def test_squares_rank_by_rank(self):
        expected = [f + r for r in "12345678" for f in "abcdefgh"] + ["NO_SQUARE"]
        assert [m.name for m in SQ] == expected
        assert [m.value for m in SQ] == list(range(65))
        assert SQ.e4.value == 28 and SQ(28) is SQ.e4
        assert SQ.h1.value == 7 and SQ.a2.value == 8 and SQ.h8.value == 63

    def test_move_flags_in_definition_order(self):
        assert [(m.name, m.value) for m in MoveFlag] == [
            ("QUIET", 0), ("DOUBLE_PUSH", 1), ("OO", 2), ("OOO", 3),
            ("CAPTURE", 8), ("EN_PASSANT", 10),
            ("PROMOTION_KNIGHT", 4), ("PROMOTION_BISHOP", 5),
            ("PROMOTION_ROOK", 6), ("PROMOTION_QUEEN", 7),
            ("CAPTURE_PROMOTION_KNIGHT", 12), ("CAPTURE_PROMOTION_BISHOP", 13),
            ("CAPTURE_PROMOTION_ROOK", 14), ("CAPTURE_PROMOTION_QUEEN", 15),
        ]
        assert MoveFlag(8) is MoveFlag.CAPTURE
        for missing in (9, 11, 16, -1):
            with pytest.raises(ValueError):
                MoveFlag(missing)

    @pytest.mark.parametrize("cls", [COLOR, PC, SQ, MoveFlag])
    def test_plain_enums_of_this_module(self, cls):
        assert type(cls) is enum.EnumMeta  # EnumType, as 3.11 also names it
        assert cls.__bases__ == (enum.Enum,)
        assert not issubclass(cls, int)
        assert cls.__module__ == "quorvik.libquorvik"
        assert cls.__qualname__ == cls.__name__
        first = next(iter(cls))
        assert first != first.value
        assert pickle.loads(pickle.dumps(first)) is first

    def test_sizes(self):
        assert (len(SQ), len(PC), len(COLOR), len(MoveFlag)) == (65, 13, 2, 14)
        assert (SQ.e4 == 28) is False


class TestClasses:
    @pytest.mark.parametrize("cls", [Quorvik, Move])
    def test_registered_in_module(self, cls):
        assert cls.__module__ == "quorvik.libquorvik"
        assert cls.__qualname__ == cls.__name__
        assert repr(cls) == f"<class 'quorvik.libquorvik.{cls.__name__}'>"


# ---------------------------------------------------------------------------
# Argument conventions, shown on representative functions and methods.

class IntLike:
    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value


class IndexOnly:
    def __index__(self):
        return 1


class BoolSubInt:
    def __int__(self):
        return True


class TestIntegerConvention:
    @pytest.fixture
    def q(self):
        return Quorvik()

    @pytest.mark.parametrize("value", [2**31, -2**31 - 1, 2**63, -2**63 - 1, 2**64, 10**30, -10**30])
    def test_outside_32_bits_overflows_with_one_message(self, q, value):
        for call in (lambda: q.perft(value), lambda: q.move_piece(0, value),
                     lambda: q.play(value, 0, 0), lambda: q.state(value),
                     lambda: q.moves(color=value), lambda: Move(0, 0, value)):
            with pytest.raises(OverflowError) as info:
                call()
            assert str(info.value) == "value too large to convert to int"

    def test_32_bit_extremes_are_accepted(self, q):
        with pytest.raises(ValueError, match=r"^Square indices must be 0-63, got from=-2147483648, to=2147483647$"):
            q.move_piece(-2**31, 2**31 - 1)
        m = Move(-2**31, 2**31 - 1, 0)
        assert (m.from_square, m.to_square) == (-2**31, 2**31 - 1)

    def test_floats_truncate_toward_zero(self, q):
        assert q.perft(2.9) == 400
        m = Move(True, 2.9, -3.7)
        assert (m.from_square, m.to_square, m.flags) == (1, 2, -3)

    def test_int_subclasses_and_int_like_objects(self, q):
        assert q.perft(True) == 20
        assert q.perft(numpy.int64(2)) == 400
        assert q.perft(IntLike(1)) == 20

    @pytest.mark.parametrize("value", ["12", b"1", None, [1], IndexOnly(), 1j])
    def test_objects_without_int_conversion(self, q, value):
        with pytest.raises(TypeError) as info:
            q.perft(value)
        assert str(info.value) == "an integer is required"

    def test_int_returning_non_int(self, q):
        with pytest.raises(TypeError, match=r"^__int__ returned non-int \(type float\)$"):
            q.perft(IntLike(1.5))

    def test_int_returning_int_subclass_warns(self, q):
        with pytest.warns(DeprecationWarning, match=r"__int__ returned non-int \(type bool\)"):
            assert q.perft(BoolSubInt()) == 20

    def test_float_specials_raise_the_interpreter_errors(self, q):
        with pytest.raises(ValueError):
            q.perft(float("nan"))
        with pytest.raises(OverflowError):
            q.perft(float("inf"))


class RaisingBool:
    def __bool__(self):
        raise ZeroDivisionError("no truth")


class TestTruthConvention:
    ADJACENT = "8/8/8/8/8/8/8/Kk6 w - - 0 1"

    @pytest.mark.parametrize("strict", [0, "", [], None, 0.0])
    def test_false_values_accept_illegal(self, strict):
        assert Quorvik(self.ADJACENT, strict).is_legal() is False

    @pytest.mark.parametrize("strict", [1, "x", [0], object()])
    def test_true_values_refuse_illegal(self, strict):
        with pytest.raises(ValueError):
            Quorvik(self.ADJACENT, strict)

    def test_failing_bool_propagates(self):
        with pytest.raises(ZeroDivisionError):
            Quorvik(self.ADJACENT, strict=RaisingBool())
        with pytest.raises(ZeroDivisionError):
            Quorvik().moves(as_string=RaisingBool())
        with pytest.raises(ZeroDivisionError):
            lq.moves(None, RaisingBool())


class TestTextConvention:
    class MyStr(str):
        pass

    @pytest.mark.parametrize("value,name", [(b"8/8 w", "bytes"), (bytearray(b"x"), "bytearray"),
                                            (1, "int"), (MyStr(START), "MyStr")])
    def test_only_exact_str(self, value, name):
        with pytest.raises(TypeError) as info:
            Quorvik().set_fen(value)
        assert str(info.value) == f"Argument 'fen' has incorrect type (expected str, got {name})"

    def test_unencodable_text(self):
        with pytest.raises(UnicodeEncodeError):
            Quorvik().set_fen("\udc80")


class TestArgumentMatching:
    @pytest.fixture
    def q(self):
        return Quorvik()

    @pytest.mark.parametrize("call,message", [
        (lambda q: q.fen(1), "fen() takes exactly 0 positional arguments (1 given)"),
        (lambda q: q.print(1, 2), "print() takes exactly 0 positional arguments (2 given)"),
        (lambda q: q.fen(x=1), "fen() got an unexpected keyword argument 'x'"),
        (lambda q: q.legal_moves(return_objects=True),
         "legal_moves() got an unexpected keyword argument 'return_objects'"),
        (lambda q: q.move_piece(1), "move_piece() takes exactly 2 positional arguments (1 given)"),
        (lambda q: q.move_piece(1, 2, 3), "move_piece() takes exactly 2 positional arguments (3 given)"),
        (lambda q: q.play(1, flags=2), "play() takes exactly 3 positional arguments (1 given)"),
        (lambda q: q.perft(), "perft() takes exactly 1 positional argument (0 given)"),
        (lambda q: q.state(), "state() takes exactly 1 positional argument (0 given)"),
        (lambda q: q.moves(1, 2, 3, 4), "moves() takes at most 3 positional arguments (4 given)"),
        (lambda q: q.moves(colour=1), "moves() got an unexpected keyword argument 'colour'"),
        (lambda q: q.move_piece(1, _from=2), "move_piece() got multiple values for keyword argument '_from'"),
        (lambda q: q.set_fen(), "set_fen() takes exactly 1 positional argument (0 given)"),
        (lambda q: Quorvik(1, 2, 3), "__init__() takes at most 2 positional arguments (3 given)"),
        (lambda q: Quorvik(inputs=1), "__init__() got an unexpected keyword argument 'inputs'"),
        (lambda q: Quorvik(None, input=None), "__init__() got multiple values for keyword argument 'input'"),
        (lambda q: Quorvik(**{1: 2}), "__init__() keywords must be strings"),
        (lambda q: Move(1, 2), "__init__() takes exactly 3 positional arguments (2 given)"),
        (lambda q: Move(1, 2, 3, 4), "__init__() takes exactly 3 positional arguments (4 given)"),
        (lambda q: Move(1, 2, **{"flags": 3, 5: 6}), "__init__() keywords must be strings"),
        (lambda q: lq.moves(None), "moves() takes exactly 2 positional arguments (1 given)"),
        (lambda q: lq.perft(None, 1, color=1), "perft() got an unexpected keyword argument 'color'"),
        (lambda q: lq._unpickle_Move(Move, 1), "_unpickle_Move() takes exactly 3 positional arguments (2 given)"),
    ])
    def test_messages(self, q, call, message):
        with pytest.raises(TypeError) as info:
            call(q)
        assert str(info.value) == message

    def test_every_parameter_by_keyword(self, q):
        q.move_piece(_from=12, _to=28)
        assert q.fen().startswith("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/")
        q = Quorvik(input=None, strict=False)
        q.play(_from=12, _to=28, flags=1)
        assert q.turn() == 1
        assert q.perft(depth=1) == 20
        assert q.state(color=1) == 32
        q.set_fen(fen=START)
        assert q.moves(as_string=True, color=0, return_objects=False)[0] == "b1-a3"
        m = Move(from_square=1, to_square=2, flags=3)
        assert (m.from_square, m.to_square, m.flags) == (1, 2, 3)
        assert lq.perft(fen=None, depth=2) == 400
        assert lq.moves(fen=None, w=True).shape == (20, 3)


class TestErrorTranslation:
    def test_out_of_range_becomes_index_error_with_the_native_text(self):
        with pytest.raises(IndexError) as info:
            Move(0, 70, 0).to_square_str
        assert str(info.value) == "Square index must be 0-64, got 70"

    def test_invalid_argument_becomes_value_error_and_interpreter_survives(self):
        q = Quorvik()
        for _ in range(3):
            with pytest.raises(ValueError) as info:
                q.state(2)
            assert str(info.value) == "Color must be 0 (WHITE) or 1 (BLACK)"
        assert q.perft(1) == 20
