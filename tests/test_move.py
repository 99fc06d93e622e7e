"""Move: fields, derived properties, text forms and pickling through _unpickle_Move."""

import copy
import gc
import pickle

import pytest

import quorvik.libquorvik as lq
from quorvik.libquorvik import Move, MoveFlag, _unpickle_Move

CHECKSUMS = (0x79E79BE, 0x29C2259, 0x2346DAD)

# flags -> (promotion letter, is_capture, is_promotion, is_castle, is_en_passant)
FLAG_TABLE = {
    0: ("", False, False, False, False),
    1: ("", False, False, False, False),
    2: ("", False, False, True, False),
    3: ("", False, False, True, False),
    4: ("n", False, True, False, False),
    5: ("b", False, True, False, False),
    6: ("r", False, True, False, False),
    7: ("q", False, True, False, False),
    8: ("", True, False, False, False),
    9: ("", True, False, False, False),
    10: ("", True, False, False, True),
    11: ("", True, False, False, False),
    12: ("n", True, True, False, False),
    13: ("b", True, True, False, False),
    14: ("r", True, True, False, False),
    15: ("q", True, True, False, False),
    16: ("", True, False, False, False),
    100: ("", True, False, False, False),
    -1: ("", False, False, False, False),
    -2**31: ("", False, False, False, False),
}


class TestFields:
    def test_stored_unchanged(self):
        m = Move(12, 28, 1)
        assert (m.from_square, m.to_square, m.flags) == (12, 28, 1)
        assert all(type(v) is int for v in (m.from_square, m.to_square, m.flags))

    def test_conversions(self):
        m = Move(True, 2.9, 3)
        assert (m.from_square, m.to_square, m.flags) == (1, 2, 3)
        with pytest.raises(OverflowError, match="^value too large to convert to int$"):
            Move(2147483648, 0, 0)
        with pytest.raises(TypeError, match="^an integer is required$"):
            Move(0, "1", 0)

    def test_fields_converted_in_order(self):
        seen = []

        class Probe:
            def __init__(self, name):
                self.name = name

            def __int__(self):
                seen.append(self.name)
                return 1
        Move(Probe("from"), Probe("to"), Probe("flags"))
        assert seen == ["from", "to", "flags"]

    def test_reinit_overwrites(self):
        m = Move(1, 2, 3)
        m.__init__(4, 5, 6)
        assert (m.from_square, m.to_square, m.flags) == (4, 5, 6)
        with pytest.raises(TypeError):
            m.__init__(7, 8, "9")
        assert (m.from_square, m.to_square, m.flags) == (4, 5, 6)

    def test_new_without_init_is_zero_and_ignores_arguments(self):
        for m in (Move.__new__(Move), Move.__new__(Move, 1, 2, flags=3)):
            assert (m.from_square, m.to_square, m.flags) == (0, 0, 0)

    @pytest.mark.parametrize("name", ["from_square", "to_square", "flags", "uci", "move_type",
                                      "is_capture", "from_square_str"])
    def test_read_only(self, name):
        m = Move(12, 28, 1)
        with pytest.raises(AttributeError):
            setattr(m, name, 3)
        with pytest.raises(AttributeError):
            delattr(m, name)

    def test_no_instance_attributes_and_not_tracked(self):
        m = Move(12, 28, 1)
        with pytest.raises(AttributeError):
            m.note = 1
        assert not hasattr(m, "__dict__")
        assert not gc.is_tracked(m)

    def test_identity_equality_and_hash(self):
        a, b = Move(12, 28, 1), Move(12, 28, 1)
        assert a == a and a != b and not (a == b)
        assert hash(a) == object.__hash__(a)
        assert len({a, b}) == 2


class TestDerived:
    @pytest.mark.parametrize("flags", FLAG_TABLE)
    def test_flag_kinds(self, flags):
        letter, capture, promotion, castle, en_passant = FLAG_TABLE[flags]
        m = Move(52, 60, flags)
        assert m.uci == "e7e8" + letter
        assert str(m) == m.uci
        assert (m.is_capture, m.is_promotion, m.is_castle, m.is_en_passant) == (
            capture, promotion, castle, en_passant)
        assert all(type(v) is bool for v in (m.is_capture, m.is_promotion, m.is_castle, m.is_en_passant))
        if 0 <= flags <= 15 and flags not in (9, 11):
            assert m.move_type is MoveFlag(flags)
            assert repr(m) == f"Move(e7->e8, type={MoveFlag(flags).name})"
        else:
            with pytest.raises(ValueError):
                m.move_type
            with pytest.raises(ValueError):
                repr(m)

    @pytest.mark.parametrize("args,uci,rep", [
        ((12, 28, 1), "e2e4", "Move(e2->e4, type=DOUBLE_PUSH)"),
        ((52, 60, 7), "e7e8q", "Move(e7->e8, type=PROMOTION_QUEEN)"),
        ((52, 61, 15), "e7f8q", "Move(e7->f8, type=CAPTURE_PROMOTION_QUEEN)"),
        ((4, 6, 2), "e1g1", "Move(e1->g1, type=OO)"),
        ((60, 58, 3), "e8c8", "Move(e8->c8, type=OOO)"),
        ((36, 43, 10), "e5d6", "Move(e5->d6, type=EN_PASSANT)"),
        ((0, 63, 8), "a1h8", "Move(a1->h8, type=CAPTURE)"),
    ])
    def test_examples(self, args, uci, rep):
        m = Move(*args)
        assert (m.uci, str(m), repr(m)) == (uci, uci, rep)

    def test_square_names(self):
        assert [Move(s, 0, 0).from_square_str for s in (0, 7, 8, 28, 63)] == ["a1", "h1", "a2", "e4", "h8"]
        m = Move(64, 0, 0)
        assert m.from_square_str == "None" and m.uci == "Nonea1"
        assert repr(m) == "Move(None->a1, type=QUIET)"

    @pytest.mark.parametrize("args,attr,bad", [
        ((0, 70, 0), "to_square_str", 70), ((-1, 0, 0), "from_square_str", -1),
        ((65, 0, 0), "uci", 65), ((0, 2**31 - 1, 0), "__str__", 2**31 - 1),
        ((-2**31, 0, 0), "__repr__", -2**31),
    ])
    def test_square_out_of_range(self, args, attr, bad):
        m = Move(*args)
        with pytest.raises(IndexError) as info:
            value = getattr(m, attr)
            if callable(value):
                value()
        assert str(info.value) == f"Square index must be 0-64, got {bad}"

    def test_text_forms_use_attribute_lookup(self):
        class Named(Move):
            @property
            def from_square_str(self):
                return "X"

            @property
            def move_type(self):
                return MoveFlag.CAPTURE

        m = Named(12, 28, 7)
        assert m.uci == "Xe4q" and str(m) == "Xe4q"
        assert repr(m) == "Move(X->e4, type=CAPTURE)"

    def test_move_type_reads_module_enum_at_call_time(self, monkeypatch):
        monkeypatch.setattr(lq, "MoveFlag", lambda v: ("looked up", v))
        assert Move(1, 2, 3).move_type == ("looked up", 3)

    def test_class_surface(self):
        assert Move.__module__ == "quorvik.libquorvik"
        assert Move.__doc__ == "Represents a chess move with from square, to square, and move type."
        props = [n for n, v in vars(Move).items() if not n.startswith("__")]
        assert props == ["from_square_str", "to_square_str", "uci", "move_type", "is_capture",
                         "is_promotion", "is_castle", "is_en_passant", "from_square", "to_square", "flags"]
        docs = {
            "from_square_str": "Get from square in algebraic notation.",
            "to_square_str": "Get to square in algebraic notation.",
            "uci": "Get move in UCI notation.",
            "move_type": "Get the type of move as MoveFlag enum.",
            "is_capture": "Check if move is a capture.",
            "is_promotion": "Check if move is a promotion.",
            "is_castle": "Check if move is castling.",
            "is_en_passant": "Check if move is en passant.",
        }
        for name, doc in docs.items():
            assert vars(Move)[name].__doc__ == doc


class Sub(Move):
    pass


class TestPickling:
    def test_reduce(self):
        assert Move(12, 28, 1).__reduce__() == (_unpickle_Move, (Move, 127826366, (1, 12, 28)))

    @pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
    def test_round_trip(self, protocol):
        m = Move(-5, 2**31 - 1, 15)
        data = pickle.dumps(m, protocol)
        assert b"_unpickle_Move" in data and b"quorvik.libquorvik" in data
        back = pickle.loads(data)
        assert type(back) is Move and back is not m
        assert (back.from_square, back.to_square, back.flags) == (-5, 2**31 - 1, 15)

    @pytest.mark.parametrize("op", [copy.copy, copy.deepcopy])
    def test_copy(self, op):
        back = op(Move(36, 43, 10))
        assert type(back) is Move and back.uci == "e5d6" and back.is_en_passant

    @pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
    def test_subclass_with_instance_dict(self, protocol):
        s = Sub(1, 2, 3)
        s.note = ["kept"]
        assert s.__reduce__() == (_unpickle_Move, (Sub, 127826366, None), (3, 1, 2, {"note": ["kept"]}))
        back = pickle.loads(pickle.dumps(s, protocol))
        assert type(back) is Sub and back.note == ["kept"] and back.flags == 3
        deep = copy.deepcopy(s)
        assert deep.note == ["kept"] and deep.note is not s.note

    def test_subclass_with_empty_instance_dict(self):
        s = Sub(1, 2, 3)
        assert s.__reduce__() == (_unpickle_Move, (Sub, 127826366, (3, 1, 2)))
        assert pickle.loads(pickle.dumps(s)).to_square == 2

    def test_reduce_takes_no_arguments(self):
        with pytest.raises(TypeError):
            Move(1, 2, 3).__reduce__(2)


class TestUnpickle:
    @pytest.mark.parametrize("checksum", CHECKSUMS)
    def test_accepted_checksums(self, checksum):
        m = _unpickle_Move(Move, checksum, (1, 12, 28))
        assert type(m) is Move and (m.from_square, m.to_square, m.flags) == (12, 28, 1)

    def test_keywords_and_no_state(self):
        m = _unpickle_Move(cls=Move, checksum=0x79E79BE, pickle_state=None)
        assert (m.from_square, m.to_square, m.flags) == (0, 0, 0)

    @pytest.mark.parametrize("checksum,shown", [(1, "0x1"), (0, "0x0"), (-1, "0xffffffff"),
                                                (0x179E79BE, "0x179e79be"), (2**40 + 5, "0x5")])
    def test_checksum_mismatch(self, checksum, shown):
        with pytest.raises(pickle.PickleError) as info:
            _unpickle_Move(Move, checksum, None)
        assert type(info.value) is pickle.PickleError
        assert str(info.value) == (f"Incompatible checksums ({shown} vs (0x79e79be, 0x29c2259, 0x2346dad)"
                                   " = (flags, from_square, to_square))")

    def test_state_type_checked_before_checksum(self):
        class T(tuple):
            pass
        for state, name in (([1, 12, 28], "list"), (T((1, 12, 28)), "T"), ({}, "dict")):
            with pytest.raises(TypeError) as info:
                _unpickle_Move(Move, 1, state)
            assert str(info.value) == f"Argument 'pickle_state' has incorrect type (expected tuple, got {name})"

    def test_checksum_conversion(self):
        with pytest.raises(TypeError, match="^an integer is required$"):
            _unpickle_Move(Move, "0x79e79be", None)
        with pytest.raises(OverflowError):
            _unpickle_Move(Move, 2**64, None)
        assert _unpickle_Move(Move, 127826366.5, None).flags == 0

    def test_class_must_be_a_move_class(self):
        assert type(_unpickle_Move(Sub, 0x79E79BE, (1, 2, 3))) is Sub
        for cls in (int, object, "Move"):
            with pytest.raises(TypeError):
                _unpickle_Move(cls, 0x79E79BE, None)

    def test_instance_dict_item(self):
        with pytest.raises(AttributeError):
            _unpickle_Move(Move, 0x79E79BE, (1, 12, 28, {"x": 1}))
        m = _unpickle_Move(Move, 0x79E79BE, (1, 12, 28, {}))
        assert m.to_square == 28
        s = _unpickle_Move(Sub, 0x79E79BE, (1, 12, 28, {"x": 1}))
        assert s.x == 1

    def test_short_state(self):
        with pytest.raises(IndexError, match="^tuple index out of range$"):
            _unpickle_Move(Move, 0x79E79BE, (1, 12))

    def test_bad_field_value(self):
        with pytest.raises(OverflowError, match="^value too large to convert to int$"):
            _unpickle_Move(Move, 0x79E79BE, (1, 2**31, 28))


class TestSetstate:
    def test_restores_fields(self):
        m = Move(0, 0, 0)
        assert m.__setstate__((7, 52, 60)) is None
        assert m.uci == "e7e8q"

    @pytest.mark.parametrize("state,name", [([1, 2, 3], "list"), (None, None), ("abc", "str")])
    def test_needs_exact_tuple(self, state, name):
        with pytest.raises(TypeError) as info:
            Move(0, 0, 0).__setstate__(state)
        if name:
            assert str(info.value) == f"Expected tuple, got {name}"

    def test_partial_state_keeps_what_was_set(self):
        m = Move(5, 6, 7)
        with pytest.raises(IndexError, match="^tuple index out of range$"):
            m.__setstate__((1, 2))
        assert (m.flags, m.from_square, m.to_square) == (1, 2, 6)

    def test_instance_dict_item(self):
        s = Sub(0, 0, 0)
        s.__setstate__((1, 2, 3, {"a": 1}))
        assert s.a == 1 and s.to_square == 3
        s.__setstate__((1, 2, 3, {}, "ignored"))
        with pytest.raises(AttributeError):
            Move(0, 0, 0).__setstate__((1, 2, 3, {"a": 1}))
        Move(0, 0, 0).__setstate__((1, 2, 3, None))

    def test_argument_count(self):
        with pytest.raises(TypeError, match=r"^__setstate__\(\) takes exactly 1 positional argument \(0 given\)$"):
            Move(0, 0, 0).__setstate__()
