"""The module functions moves(fen, w) and perft(fen, depth)."""

import numpy as np
import pytest

from quorvik.libquorvik import Quorvik, moves, perft

from helpers import ADJACENT_KINGS, KIWIPETE, START


class TestMoves:
    def test_start_position(self):
        a = moves(None, True)
        assert type(a) is np.ndarray and a.dtype == np.int32 and a.shape == (20, 3)
        assert a[0].tolist() == [1, 16, 0] and a[-1].tolist() == [15, 31, 1]
        assert a.tolist() == Quorvik().moves().tolist()

    def test_colour_chosen_by_w_alone(self):
        black = Quorvik().moves(color=1).tolist()
        assert moves(None, False).tolist() == black
        assert moves(KIWIPETE, True).tolist() == Quorvik(KIWIPETE).moves(color=0).tolist()

    @pytest.mark.parametrize("w,white", [(1, True), ("x", True), ([0], True), (0, False),
                                         (None, False), ("", False), ([], False)])
    def test_truth_of_w(self, w, white):
        assert moves(START, w).tolist() == Quorvik().moves(color=0 if white else 1).tolist()

    def test_w_is_evaluated_before_fen_is_checked(self):
        class Explodes:
            def __bool__(self):
                raise ZeroDivisionError
        with pytest.raises(ZeroDivisionError):
            moves(b"not checked yet", Explodes())

    @pytest.mark.parametrize("fen,name", [(START.encode(), "bytes"), ({"raw": []}, "dict"), (3, "int")])
    def test_fen_must_be_text(self, fen, name):
        with pytest.raises(TypeError) as info:
            moves(fen, True)
        assert str(info.value) == f"Argument 'fen' has incorrect type (expected str, got {name})"

    def test_str_subclass_refused(self):
        class Fen(str):
            pass
        with pytest.raises(TypeError, match=r"\(expected str, got Fen\)$"):
            moves(Fen(START), True)

    def test_strict(self):
        with pytest.raises(ValueError) as info:
            moves(ADJACENT_KINGS, True)
        assert str(info.value) == "Invalid position from FEN: " + ADJACENT_KINGS

    def test_unparsable(self):
        with pytest.raises(ValueError) as info:
            moves("8/8/8/8/8/8/8/8", True)
        assert str(info.value) == "Failed to initialize position from FEN: Invalid FEN string: 8/8/8/8/8/8/8/8"

    def test_empty_listing(self):
        a = moves("rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", True)
        assert a.shape == (0, 3) and a.dtype == np.int32

    def test_docstring(self):
        assert moves.__doc__ == "Generate moves for a position (legacy API)."
        assert moves.__module__ == "quorvik.libquorvik"


class TestPerft:
    @pytest.mark.parametrize("fen,depth,count", [(None, 0, 1), (None, 1, 20), (None, 2, 400), (None, 3, 8902),
                                                 (KIWIPETE, 2, 2039), (START, 2.9, 400), (None, True, 20)])
    def test_counts(self, fen, depth, count):
        result = perft(fen, depth)
        assert result == count and type(result) is int

    def test_keywords(self):
        assert perft(fen=None, depth=3) == perft(None, 3)

    def test_dict_input(self):
        assert perft({"raw": [(5, 4), (13, 60)]}, 2) == 25

    @pytest.mark.parametrize("depth", [0, 1, 4])
    def test_illegal_positions_count_zero(self, depth):
        assert perft(ADJACENT_KINGS, depth) == 0
        assert perft({"raw": [(5, 4)]}, depth) == 0

    @pytest.mark.parametrize("fen,depth,error,message", [
        (None, -1, ValueError, "Depth must be non-negative, got -1"),
        (None, "2", TypeError, "an integer is required"),
        (None, 2**31, OverflowError, "value too large to convert to int"),
        (b"x", 1, TypeError, "Invalid input type: <class 'bytes'>. Expected str, dict or None"),
        ("8/8/8/8/8/8/8/8", 1, ValueError,
         "Failed to initialize position from FEN: Invalid FEN string: 8/8/8/8/8/8/8/8"),
        ({"turn": True}, 1, ValueError, "Dict must contain either 'raw' or 'position' key"),
    ])
    def test_errors(self, fen, depth, error, message):
        with pytest.raises(error) as info:
            perft(fen, depth)
        assert str(info.value) == message

    def test_argument_errors(self):
        with pytest.raises(TypeError, match=r"^perft\(\) takes exactly 2 positional arguments \(1 given\)$"):
            perft(None)
        with pytest.raises(TypeError, match=r"^perft\(\) takes exactly 2 positional arguments \(3 given\)$"):
            perft(None, 1, 2)
        with pytest.raises(TypeError, match=r"^perft\(\) got multiple values for keyword argument 'fen'$"):
            perft(None, fen=None)

    def test_docstring(self):
        assert perft.__doc__ == "Run perft test (legacy API). Returns 0 for illegal positions."
