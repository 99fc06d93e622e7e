"""Quorvik.moves and legal_moves: the three forms, colours, empty results, playing rows."""

import random

import chess
import numpy as np
import pytest

import quorvik.libquorvik as lq
from quorvik.libquorvik import Move, Quorvik

from helpers import ADJACENT_KINGS, FOOLS_MATE, KIWIPETE, START, STALEMATE, oracle_fen, oracle_moves, oracle_state

# a7 can push to a8 or take on b8: four plain and four capturing promotions.
PROMOTION = "1r5k/P7/8/8/8/8/8/K7 w - - 0 1"
EN_PASSANT = "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2"
CASTLING = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"

SQUARES = [f + r for r in "12345678" for f in "abcdefgh"]


def text_of(row):
    return f"{SQUARES[row[0]]}-{SQUARES[row[1]]}"


class TestForms:
    def test_array(self):
        a = Quorvik().moves()
        assert type(a) is np.ndarray and a.dtype == np.int32 and a.shape == (20, 3)
        assert a.flags.c_contiguous and a.flags.writeable and a.flags.owndata
        assert a[0].tolist() == [1, 16, 0] and a[-1].tolist() == [15, 31, 1]

    def test_every_call_builds_a_new_result(self):
        q = Quorvik()
        a, b = q.moves(), q.moves()
        a[0, 0] = 99
        assert b[0, 0] == 1 and q.moves()[0, 0] == 1
        assert q.moves(as_string=True) is not q.moves(as_string=True)

    def test_text_form_matches_array(self):
        q = Quorvik(KIWIPETE)
        texts = q.moves(as_string=True)
        assert all(type(t) is str for t in texts)
        assert texts == [text_of(row) for row in q.moves()]
        assert "e2-a6" in texts

    def test_object_form_matches_array(self):
        q = Quorvik(KIWIPETE)
        objs = q.legal_moves()
        assert all(type(m) is Move for m in objs)
        assert [[m.from_square, m.to_square, m.flags] for m in objs] == q.moves().tolist()

    def test_objects_win_over_text_and_text_is_not_evaluated(self):
        class Explodes:
            def __bool__(self):
                raise AssertionError("as_string evaluated")
        q = Quorvik()
        assert all(type(m) is Move for m in q.moves(as_string=True, return_objects=True))
        assert len(q.moves(Explodes(), None, True)) == 20
        assert len(Quorvik(FOOLS_MATE).moves(Explodes(), None, True)) == 0

    def test_truthy_arguments(self):
        q = Quorvik()
        assert q.moves("yes")[0] == "b1-a3"
        assert type(q.moves(0, None, [1])[0]) is Move

    def test_legal_moves_goes_through_moves(self):
        class Sub(Quorvik):
            def moves(self, *args, **kwargs):
                return ("seen", args, kwargs)
        assert Sub().legal_moves() == ("seen", (), {"return_objects": True})

    def test_docstrings(self):
        assert Quorvik.legal_moves.__doc__ == "Get legal moves as Move objects (new preferred API)."
        lines = [
            "Generate all legal moves for the position.",
            "",
            "Args:",
            "    as_string: Return moves in algebraic notation if True",
            "    color: Side to move (0=white, 1=black), defaults to current turn",
            "    return_objects: Return Move objects if True (new API)",
            "",
            "Returns:",
            "    If return_objects=True: List of Move objects",
            '    If as_string=True: List of move strings like "e2-e4"',
            "    Otherwise: numpy array of shape (n_moves, 3) with columns [from, to, flags]",
        ]
        expected = "\n".join([lines[0]] + ["        " + l if l else "" for l in lines[1:]]) + "\n        "
        *body, last = Quorvik.moves.__doc__.split("\n")
        assert "\n".join([l if l.strip() else "" for l in body] + [last]) == expected


class TestEmpty:
    @pytest.mark.parametrize("fen,strict", [(FOOLS_MATE, True), (STALEMATE, True),
                                            (ADJACENT_KINGS, False), ("8/8/8/8/8/8/8/8 w - - 0 1", False)])
    def test_empty_forms(self, fen, strict):
        q = Quorvik(fen, strict)
        # A mated or stalemated side lists nothing; an illegal position lists nothing for either.
        for color in (None, q.turn()) if strict else (None, 0, 1):
            a = q.moves(color=color)
            assert type(a) is np.ndarray and a.shape == (0, 3) and a.dtype == np.int32
            assert q.moves(True, color) == [] and q.legal_moves() == []
            assert q.moves(as_string=True, color=color, return_objects=True) == []


class TestColours:
    def test_none_means_side_to_move(self):
        q = Quorvik()
        q.play(12, 28, 1)
        assert q.moves(color=None).tolist() == q.moves(color=q.turn()).tolist() == q.moves(color=1).tolist()

    def test_other_side_is_listed_without_en_passant(self):
        q = Quorvik("4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 1")
        black_to_move = q.moves(as_string=True)
        assert "d4-e3" in black_to_move
        q2 = Quorvik("4k3/8/8/8/3pP3/8/8/4K3 w - e3 0 1")
        assert "d4-e3" not in q2.moves(as_string=True, color=1)

    def test_black_in_start_position(self):
        a = Quorvik().moves(color=1)
        assert a.shape == (20, 3)
        assert set(map(tuple, a[:, :2].tolist())) == {
            (s, s - 8) for s in range(48, 56)} | {(s, s - 16) for s in range(48, 56)} | {
            (57, 40), (57, 42), (62, 45), (62, 47)}

    @pytest.mark.parametrize("color", [2, -1, 2**31 - 1])
    def test_refused(self, color):
        q = Quorvik()
        with pytest.raises(ValueError) as info:
            q.moves(color=color)
        assert str(info.value) == "Color must be 0 (WHITE) or 1 (BLACK)"
        assert q.perft(1) == 20

    def test_conversion(self):
        q = Quorvik()
        assert q.moves(color=True).shape == (20, 3)
        assert q.moves(color=0.5).tolist() == q.moves(color=0).tolist()
        with pytest.raises(TypeError, match="^an integer is required$"):
            q.moves(color="0")
        with pytest.raises(OverflowError, match="^value too large to convert to int$"):
            q.moves(color=2**64)


class TestPromotions:
    def test_each_form_keeps_or_merges_the_pieces(self):
        q = Quorvik(PROMOTION)
        rows = [r for r in q.moves().tolist() if r[0] == 48]
        assert sorted(rows) == sorted([[48, 56, f] for f in (4, 5, 6, 7)] + [[48, 57, f] for f in (12, 13, 14, 15)])
        texts = q.moves(as_string=True)
        assert texts.count("a7-a8") == 4 and texts.count("a7-b8") == 4
        ucis = {m.uci for m in q.legal_moves() if m.from_square == 48}
        assert ucis == {"a7a8n", "a7a8b", "a7a8r", "a7a8q", "a7b8n", "a7b8b", "a7b8r", "a7b8q"}

    def test_black_promotions(self):
        q = Quorvik("k7/8/8/8/8/8/p7/1R5K b - - 0 1")
        ucis = {m.uci for m in q.legal_moves() if m.from_square == 8}
        assert ucis == {"a2a1n", "a2a1b", "a2a1r", "a2a1q", "a2b1n", "a2b1b", "a2b1r", "a2b1q"}


class TestPlayEveryRow:
    @pytest.mark.parametrize("fen", [START, KIWIPETE, PROMOTION, EN_PASSANT, CASTLING,
                                     "k7/8/8/8/8/8/p7/1R5K b - - 0 1",
                                     "r3k2r/p1pp1pb1/bn2Qnp1/2qPN3/1p2P3/2N5/PPPBBPPP/R3K2R b KQkq - 3 2"])
    def test_each_row_plays_its_move(self, fen):
        board = chess.Board(fen)
        for row in Quorvik(fen).moves():
            q = Quorvik(fen)
            assert q.play(*row) is None
            m = Move(*row)
            after = board.copy()
            after.push(chess.Move.from_uci(m.uci))
            assert q.fen() == oracle_fen(after), m.uci
            assert q.turn() == (0 if after.turn == chess.WHITE else 1)

    def test_rows_of_the_side_not_to_move_are_refused(self):
        q = Quorvik()
        row = q.moves(color=1)[0]
        with pytest.raises(ValueError, match="^Illegal move: from="):
            q.play(*row)


def random_positions(seed, games, plies):
    rng = random.Random(seed)
    for _ in range(games):
        board = chess.Board()
        for _ in range(rng.randrange(plies)):
            legal = list(board.legal_moves)
            if not legal:
                break
            board.push(rng.choice(legal))
        yield board


class TestAgainstPythonChess:
    def test_random_games(self):
        for board in random_positions(seed=20240611, games=60, plies=120):
            fen = oracle_fen(board)
            q = Quorvik(fen)
            for color in (None, q.turn()):
                objs = q.moves(color=color, return_objects=True)
                assert sorted(m.uci for m in objs) == oracle_moves(board), fen
            for m in objs:
                cm = chess.Move.from_uci(m.uci)
                assert m.is_capture == board.is_capture(cm), (fen, m.uci)
                assert m.is_en_passant == board.is_en_passant(cm)
                assert m.is_castle == board.is_castling(cm)
                assert m.is_promotion == (cm.promotion is not None)
            assert q.state(0) == oracle_state(board), fen

    def test_games_played_through_the_binding(self):
        rng = random.Random(7)
        for _ in range(10):
            q, board = Quorvik(), chess.Board()
            for _ in range(150):
                rows = q.moves()
                assert len(rows) == board.legal_moves.count()
                if not len(rows):
                    break
                row = rows[rng.randrange(len(rows))]
                q.play(*row)
                board.push(chess.Move.from_uci(Move(*row).uci))
                assert q.fen() == oracle_fen(board)


class TestArrayWithReboundNumpy:
    def test_other_array_factories_still_get_filled(self, monkeypatch):
        class FakeNp:
            int32 = np.int32

            @staticmethod
            def empty(shape, dtype):
                return np.zeros(shape, dtype=np.int64)

        monkeypatch.setattr(lq, "np", FakeNp)
        a = Quorvik().moves()
        assert a.dtype == np.int64 and a[-1].tolist() == [15, 31, 1]
