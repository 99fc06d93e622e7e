"""quorvik.Board against python-chess's Board, name by name.

Every public name of a python-chess Board (methods, properties, attributes, class attributes) is
probed on positions from random games, real games (Debian's eco.pgn), positions built for
promotions, castling, en passant and checks, and positions edited into invalid states (kings
missing or doubled, pawns on a back rank, the side not to move in check, en passant squares and
castling rights of any kind, a turn passed mid-game). Each probe calls the name on both boards with
the arguments python-chess documents (every square, every legal and pseudo-legal move, masks,
texts good and bad) and compares the results, or the exceptions, and after a method that changes
the board, the whole state of both. Names only variants, Chess960 and the xboard protocol have are
not probed; the list of names without a probe is printed and must hold only those.

The default run compares a few dozen positions; ``QUORVIK_SURFACE_POSITIONS=400`` compares more
(the count of calls compared is printed with -s).
"""

from __future__ import annotations

import os
import random
from collections.abc import Callable, Iterable, Iterator
from pathlib import Path
from typing import Any

import chess
import chess.pgn
import pytest

import quorvik
from quorvik.suite import read_suite

POSITIONS = int(os.environ.get("QUORVIK_SURFACE_POSITIONS", "32"))
ECO = Path("/usr/share/pgn-extract/eco.pgn")

VARIANT_NAMES = {
    "aliases", "uci_variant", "xboard_variant", "tbw_suffix", "tbz_suffix", "tbw_magic",
    "tbz_magic", "pawnless_tbw_suffix", "pawnless_tbz_suffix", "pawnless_tbw_magic", "pawnless_tbz_magic",
    "connected_kings", "one_king", "captures_compulsory", "packed_variants", "is_variant_end",
    "is_variant_loss", "is_variant_win", "is_variant_draw",
}
CHESS960_NAMES = {"chess960_pos", "set_chess960_pos", "from_chess960_pos", "has_chess960_castling_rights"}
XBOARD_NAMES = {"xboard", "parse_xboard", "push_xboard"}
NOT_PROBED = VARIANT_NAMES | CHESS960_NAMES | XBOARD_NAMES

CALLS = {"calls": 0, "positions": 0}


# ---------------------------------------------------------------------------------------------
# Comparing values, boards and exceptions
# ---------------------------------------------------------------------------------------------

def norm(value: Any) -> Any:
    """A value of either library in a form both share."""
    if isinstance(value, (chess.Move, quorvik.Move)):
        return ("move", value.uci())
    if isinstance(value, (chess.Piece, quorvik.Piece)):
        return ("piece", value.symbol())
    if isinstance(value, (chess.SquareSet, quorvik.SquareSet)):
        return ("squares", int(value))
    if isinstance(value, (chess.Outcome, quorvik.Outcome)):
        return ("outcome", value.termination.name, value.winner)
    if isinstance(value, (chess.Status, quorvik.Status)):
        return ("status", int(value))
    if isinstance(value, (chess.Board, quorvik.Board)):
        return ("board", board_state(value))
    if isinstance(value, dict):
        return ("dict", [(norm(k), norm(v)) for k, v in value.items()])
    if isinstance(value, (list, tuple)):
        return ("seq", [norm(v) for v in value])
    if isinstance(value, Iterator):
        return ("moves", sorted(norm(v) for v in value))  # move order is each library's own
    return value


def board_state(b: Any) -> tuple[Any, ...]:
    """Everything both keep of a board: the position as set, the stack, the moves it allows."""
    return (b.fen(en_passant="fen", promoted=True), b.castling_rights, b.ep_square, b.promoted,
            [m.uci() for m in b.move_stack], sorted(m.uci() for m in b.legal_moves), int(b.status()),
            b.fen(), b.is_check())


def outcome_of(call: Callable[[], Any]) -> Any:
    try:
        return ("ok", norm(call()))
    except (ValueError, IndexError, TypeError, AssertionError, KeyError) as e:
        return ("raised", type(e).__name__)


def compare(ours: quorvik.Board, theirs: chess.Board, name: str, args: tuple[Any, ...] = (),
            kwargs: dict[str, Any] | None = None, their_args: tuple[Any, ...] | None = None,
            their_kwargs: dict[str, Any] | None = None, mutates: bool = False) -> None:
    """The same call on both (on copies when it changes the board): the same result or exception,
    and the same board after it."""
    kwargs = kwargs or {}
    their_args = args if their_args is None else their_args
    their_kwargs = kwargs if their_kwargs is None else their_kwargs
    # python-chess's repetition checks take moves back and play them again, which loses edits made
    # since the last move: its board is called on a copy even when the call should change nothing.
    a, b = (ours.copy(), theirs.copy()) if mutates else (ours, theirs.copy())
    before = board_state(a)
    got = outcome_of(lambda: getattr(a, name)(*args, **kwargs))
    want = outcome_of(lambda: getattr(b, name)(*their_args, **their_kwargs))
    where = f"{name}{args}{kwargs or ''} on {theirs.fen(en_passant='fen')} after {[m.uci() for m in theirs.move_stack]}"
    assert got == want, where
    if not mutates:
        assert board_state(a) == before == board_state(theirs), f"{where} changed the board"
        CALLS["calls"] += 1
        return
    assert board_state(a) == board_state(b), where
    if got[0] == "ok" and b.move_stack:
        # Taking the moves back gives the same positions too.
        for _ in range(min(3, len(b.move_stack))):
            assert norm(a.pop()) == norm(b.pop()), where
            assert board_state(a) == board_state(b), where
    CALLS["calls"] += 1


# ---------------------------------------------------------------------------------------------
# What to call the names with
# ---------------------------------------------------------------------------------------------

def their_move(m: Any) -> chess.Move:
    return chess.Move(m.from_square, m.to_square, m.promotion)


def our_move(m: chess.Move) -> quorvik.Move:
    return quorvik.Move(m.from_square, m.to_square, m.promotion)


def legal(theirs: chess.Board) -> list[chess.Move]:
    return list(theirs.legal_moves)


def pseudo(theirs: chess.Board) -> list[chess.Move]:
    """Pseudo-legal moves, the illegal ones among them first, and the null move."""
    moves = list(theirs.pseudo_legal_moves)
    return sorted(moves, key=theirs.is_legal) + [chess.Move.null()]


def odd_moves(theirs: chess.Board, rng: random.Random) -> list[chess.Move]:
    """Moves python-chess reads as castling spelled king-onto-rook, promotions of every kind, and
    moves from anywhere to anywhere."""
    out = [chess.Move.from_uci(u) for u in ("e1h1", "e1a1", "e8h8", "e8a8", "e1g1", "e8c8", "e7e8q", "a2a1k")]
    out += [chess.Move(rng.randrange(64), rng.randrange(64), rng.choice([None, 2, 5])) for _ in range(6)]
    return [m for m in out if m.from_square != m.to_square]


def squares(rng: random.Random) -> list[int]:
    return rng.sample(range(64), 16)


MASKS = [chess.BB_ALL, chess.BB_RANK_1 | chess.BB_RANK_8, chess.BB_FILE_E, chess.BB_LIGHT_SQUARES, 0]


def sans(theirs: chess.Board, rng: random.Random) -> list[str]:
    texts = [theirs.san(m) for m in legal(theirs)]
    texts += [theirs.lan(m) for m in rng.sample(legal(theirs), min(3, len(legal(theirs))))]
    return texts + ["O-O", "O-O-O", "--", "Nf3", "exd5", "e8=Q", "Ka1", "xyz", "e4,e5", "Qh4#"]


def ucis(theirs: chess.Board) -> list[str]:
    return [m.uci() for m in legal(theirs)] + ["0000", "e1h1", "e1a1", "e8h8", "a7a8q", "e2e4", "zz", "e2e2", "N@f3"]


def epds(theirs: chess.Board, rng: random.Random) -> list[str]:
    epd = theirs.epd()
    moves = legal(theirs)
    move = theirs.san(moves[0]) if moves else "e4"
    return [epd, epd + " bm " + move + ";", epd + ' id "a \\"b\\"";  c0 x;', epd + " hmvc 12; fmvn 30;",
            epd + " acd 1.5e3; ce -0.25;", epd + " pv " + move + ";", epd + " am;", epd + " bm Zz9;",
            epd + " ce 1..2;", epd + " - x;", "8/8 w - -", epd + " ; ;", epd + " noop --;"]


def editions(theirs: chess.Board, rng: random.Random) -> list[tuple[str, tuple[Any, ...], tuple[Any, ...]]]:
    """(method, our args, their args) of the editing methods."""
    pieces = [None] + [chess.Piece(t, c) for t in range(1, 7) for c in (True, False)]
    out: list[tuple[str, tuple[Any, ...], tuple[Any, ...]]] = []
    for sq in squares(rng)[:6]:
        p = rng.choice(pieces)
        out.append(("set_piece_at", (sq, None if p is None else quorvik.Piece(p.piece_type, p.color)), (sq, p)))
        out.append(("remove_piece_at", (sq,), (sq,)))
    pmap = {sq: p for sq, p in theirs.piece_map().items() if rng.random() < 0.7}
    out.append(("set_piece_map", ({s: quorvik.Piece(p.piece_type, p.color) for s, p in pmap.items()},), (pmap,)))
    for fen in [theirs.board_fen(), "8/8/8/8/8/8/8/8", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR",
                "4k3/8/8/8/8/8/8/4K3 w", "4k3/8/8/8/8/8/8/4K2", "4Q~k3/8/8/8/8/8/8/4K3", "8/8/8/8/8/8/8/8/"]:
        out.append(("set_board_fen", (fen,), (fen,)))
    for text in ["KQkq", "-", "", "K", "Qk", "HAha", "KQkqK", "Xx"]:
        out.append(("set_castling_fen", (text,), (text,)))
    return out


TRANSFORMS = [("flip_vertical", chess.flip_vertical), ("flip_horizontal", chess.flip_horizontal),
              ("flip_diagonal", chess.flip_diagonal), ("flip_anti_diagonal", chess.flip_anti_diagonal),
              ("rotate_90", chess.rotate_90), ("rotate_180", chess.rotate_180), ("rotate_270", chess.rotate_270),
              ("shift_down", chess.shift_down), ("shift_up", chess.shift_up), ("shift_left", chess.shift_left),
              ("shift_right", chess.shift_right)]


# ---------------------------------------------------------------------------------------------
# One probe per name
# ---------------------------------------------------------------------------------------------

Probe = Callable[[quorvik.Board, chess.Board, random.Random], None]


def value(name: str) -> Probe:
    def probe(ours: quorvik.Board, theirs: chess.Board, rng: random.Random) -> None:
        assert norm(getattr(ours, name)) == norm(getattr(theirs, name)), name
        CALLS["calls"] += 1
    return probe


def settable(name: str, values: Callable[[chess.Board, random.Random], list[Any]]) -> Probe:
    def probe(ours: quorvik.Board, theirs: chess.Board, rng: random.Random) -> None:
        value(name)(ours, theirs, rng)
        for v in values(theirs, rng):
            a, b = ours.copy(), theirs.copy()
            setattr(a, name, v)
            setattr(b, name, v)
            assert board_state(a) == board_state(b), f"{name} = {v!r} on {theirs.fen()}"
            while b.move_stack:  # the stack keeps the positions before the edit
                assert norm(a.pop()) == norm(b.pop())
                assert board_state(a) == board_state(b), f"{name} = {v!r}, popped"
            CALLS["calls"] += 1
    return probe


def no_args(name: str, mutates: bool = False) -> Probe:
    def probe(ours: quorvik.Board, theirs: chess.Board, rng: random.Random) -> None:
        compare(ours, theirs, name, mutates=mutates)
    return probe


def with_args(name: str, arguments: Callable[[chess.Board, random.Random], Iterable[tuple[Any, ...]]],
              mutates: bool = False, convert: bool = True, **kwargs: Any) -> Probe:
    """Calls with each argument tuple; chess.Moves become quorvik.Moves for ours."""
    def probe(ours: quorvik.Board, theirs: chess.Board, rng: random.Random) -> None:
        for args in arguments(theirs, rng):
            mine = tuple(our_move(a) if convert and isinstance(a, chess.Move) else a for a in args)
            compare(ours, theirs, name, mine, kwargs, args, kwargs, mutates)
    return probe


def keywords(name: str, options: list[dict[str, Any]]) -> Probe:
    def probe(ours: quorvik.Board, theirs: chess.Board, rng: random.Random) -> None:
        for kw in options:
            compare(ours, theirs, name, (), kw)
    return probe


def colors_and_squares(theirs: chess.Board, rng: random.Random) -> list[tuple[Any, ...]]:
    return [(c, s) for c in (True, False) for s in squares(rng)[:8]]


def probe_legal_moves(ours: quorvik.Board, theirs: chess.Board, rng: random.Random) -> None:
    assert sorted(m.uci() for m in ours.legal_moves) == sorted(m.uci() for m in theirs.legal_moves)
    assert (ours.legal_moves.count(), bool(ours.legal_moves)) == (theirs.legal_moves.count(), bool(theirs.legal_moves))
    for m in pseudo(theirs) + odd_moves(theirs, rng):
        assert (our_move(m) in ours.legal_moves) == (m in theirs.legal_moves), m.uci()
    CALLS["calls"] += 1


def probe_pseudo_legal_moves(ours: quorvik.Board, theirs: chess.Board, rng: random.Random) -> None:
    assert sorted(m.uci() for m in ours.pseudo_legal_moves) == sorted(m.uci() for m in theirs.pseudo_legal_moves)
    assert bool(ours.pseudo_legal_moves) == bool(theirs.pseudo_legal_moves)
    assert ours.pseudo_legal_moves.count() == theirs.pseudo_legal_moves.count()
    for m in pseudo(theirs) + odd_moves(theirs, rng):
        assert (our_move(m) in ours.pseudo_legal_moves) == (m in theirs.pseudo_legal_moves), m.uci()
    CALLS["calls"] += 1


def probe_transforms(name: str) -> Probe:
    def probe(ours: quorvik.Board, theirs: chess.Board, rng: random.Random) -> None:
        for ours_name, f in rng.sample(TRANSFORMS, 4):
            if theirs.ep_square is not None and not f(chess.BB_SQUARES[theirs.ep_square]):
                # python-chess sets ep_square to -1 (and writes "h8"); ours drops the square.
                c = ours.copy()
                r = getattr(c, name)(getattr(quorvik, ours_name))
                assert (c if r is None else r).ep_square is None
                continue
            # Ours natively, and with python-chess's own function as any callable.
            for mine in (getattr(quorvik, ours_name), f):
                compare(ours, theirs, name, (mine,), None, (f,), None, mutates=name.startswith("apply"))
    return probe


def probe_masks(name: str) -> Probe:
    def probe(ours: quorvik.Board, theirs: chess.Board, rng: random.Random) -> None:
        for from_mask in MASKS[:3]:
            for to_mask in MASKS:
                compare(ours, theirs, name, (from_mask, to_mask))
        compare(ours, theirs, name, (~theirs.kings, chess.BB_ALL))
    return probe


def probe_copy(ours: quorvik.Board, theirs: chess.Board, rng: random.Random) -> None:
    for stack in (True, False, 0, 1, 3, 1000):
        a, b = ours.copy(stack=stack), theirs.copy(stack=stack)
        assert board_state(a) == board_state(b), f"copy(stack={stack!r})"
        while b.move_stack:
            assert norm(a.pop()) == norm(b.pop())
            assert board_state(a) == board_state(b), f"copy(stack={stack!r}), popped"
        assert not a.move_stack
        CALLS["calls"] += 1


def probe_class(name: str, arguments: Callable[[chess.Board, random.Random], Iterable[tuple[Any, ...]]]) -> Probe:
    def probe(ours: quorvik.Board, theirs: chess.Board, rng: random.Random) -> None:
        for args in arguments(theirs, rng):
            got = outcome_of(lambda: getattr(quorvik.Board, name)(*args))
            want = outcome_of(lambda: getattr(chess.Board, name)(*args))
            assert got == want, f"{name}{args}"
            CALLS["calls"] += 1
    return probe


def packs(theirs: chess.Board, rng: random.Random) -> list[tuple[Any, ...]]:
    out = []
    for ep in ("legal", "fen", "xfen"):
        try:
            out.append((theirs.pack(en_passant=ep),))
        except ValueError:
            pass
    return out + [(b"",), (b"\xff" * 70,), (bytes(rng.randrange(256) for _ in range(20)),)]


def moves_and_null(theirs: chess.Board, rng: random.Random) -> list[tuple[Any, ...]]:
    return [(m,) for m in legal(theirs)] + [(chess.Move.null(),)]


def pseudo_args(theirs: chess.Board, rng: random.Random) -> list[tuple[Any, ...]]:
    return [(m,) for m in pseudo(theirs)]


def any_moves(theirs: chess.Board, rng: random.Random) -> list[tuple[Any, ...]]:
    return [(m,) for m in pseudo(theirs) + odd_moves(theirs, rng)]


def find_args(theirs: chess.Board, rng: random.Random) -> list[tuple[Any, ...]]:
    out: list[tuple[Any, ...]] = [(m.from_square, m.to_square) for m in legal(theirs)]
    out += [(m.from_square, m.to_square, m.promotion) for m in pseudo(theirs) if m]
    out += [(4, 7), (4, 0), (60, 63), (60, 56), (52, 60), (12, 28, 5)]
    return out


def variations(theirs: chess.Board, rng: random.Random) -> list[tuple[Any, ...]]:
    b = theirs.copy(stack=False)
    line: list[chess.Move] = []
    for _ in range(6):
        moves = legal(b)
        if not moves:
            break
        line.append(rng.choice(moves))
        b.push(line[-1])
    bad = line[:2] + [chess.Move.from_uci("a1a1")]
    return [([our_move(m) for m in line],), ([],), ([our_move(m) for m in bad],)]


def probe_variation_san(ours: quorvik.Board, theirs: chess.Board, rng: random.Random) -> None:
    for (line,) in variations(theirs, rng):
        compare(ours, theirs, "variation_san", (line,), None, ([their_move(m) for m in line],))


def epd_operations(theirs: chess.Board, rng: random.Random) -> list[dict[str, Any]]:
    moves = legal(theirs)
    ops: list[dict[str, Any]] = [{}, {"id": 'tab\t"quote"\\'}, {"acd": 12, "ce": -0.5, "noop": None},
                                 {"hmvc": theirs.halfmove_clock, "fmvn": theirs.fullmove_number},
                                 {"c0": float("inf")}, {"": 1}, {"-": 1}, {"1x": 2}, {"a b": 3}]
    if moves:
        ops += [{"bm": moves[: 3]}, {"am": moves[-1:]}, {"pv": moves[:1]}, {"sm": moves[0]}]
    return ops


def probe_epd(ours: quorvik.Board, theirs: chess.Board, rng: random.Random) -> None:
    for ops in epd_operations(theirs, rng):
        mine = {k: ([our_move(m) for m in v] if isinstance(v, list) else our_move(v) if isinstance(v, chess.Move) else v)
                for k, v in ops.items()}
        for kw in ({}, {"shredder": True, "en_passant": "fen"}, {"en_passant": "xfen", "promoted": True}):
            compare(ours, theirs, "epd", (mine,), kw, (ops,), kw)


def probe_set_epd(ours: quorvik.Board, theirs: chess.Board, rng: random.Random) -> None:
    for text in epds(theirs, rng):
        compare(ours, theirs, "set_epd", (text,), mutates=True)


def probe_editions(name: str) -> Probe:
    def probe(ours: quorvik.Board, theirs: chess.Board, rng: random.Random) -> None:
        for method, mine, their in editions(theirs, rng):
            if method == name:
                compare(ours, theirs, name, mine, None, their, None, mutates=True)
    return probe


def probe_set_piece_at(ours: quorvik.Board, theirs: chess.Board, rng: random.Random) -> None:
    probe_editions("set_piece_at")(ours, theirs, rng)
    sq = rng.randrange(64)
    compare(ours, theirs, "set_piece_at", (sq, quorvik.Piece(5, True)), {"promoted": True},
            (sq, chess.Piece(5, True)), {"promoted": True}, mutates=True)


PROBES: dict[str, Probe] = {
    # Reading the position
    "turn": settable("turn", lambda b, r: [not b.turn]),
    "castling_rights": settable("castling_rights", lambda b, r: [chess.BB_CORNERS, 0, chess.BB_A1 | chess.BB_B1,
                                                                 r.getrandbits(64)]),
    "ep_square": settable("ep_square", lambda b, r: [None, chess.E3, chess.D6, chess.A1, r.randrange(64)]),
    "halfmove_clock": settable("halfmove_clock", lambda b, r: [0, 99, 150]),
    "fullmove_number": settable("fullmove_number", lambda b, r: [1, 77]),
    "promoted": settable("promoted", lambda b, r: [b.occupied & r.getrandbits(64), 0]),
    "chess960": value("chess960"),
    "starting_fen": value("starting_fen"),
    "move_stack": value("move_stack"),
    "occupied": value("occupied"),
    "occupied_co": value("occupied_co"),
    "pawns": value("pawns"),
    "knights": value("knights"),
    "bishops": value("bishops"),
    "rooks": value("rooks"),
    "queens": value("queens"),
    "kings": value("kings"),
    "legal_moves": probe_legal_moves,
    "pseudo_legal_moves": probe_pseudo_legal_moves,
    "ply": no_args("ply"),
    "peek": no_args("peek"),
    "piece_count": no_args("piece_count"),
    "piece_at": with_args("piece_at", lambda b, r: [(s,) for s in range(64)]),
    "piece_type_at": with_args("piece_type_at", lambda b, r: [(s,) for s in range(64)]),
    "color_at": with_args("color_at", lambda b, r: [(s,) for s in range(64)]),
    "piece_map": keywords("piece_map", [{}, {"mask": chess.BB_RANK_2 | chess.BB_FILE_E}]),
    "pieces": with_args("pieces", lambda b, r: [(t, c) for t in range(1, 7) for c in (True, False)]),
    "pieces_mask": with_args("pieces_mask", lambda b, r: [(t, c) for t in range(1, 7) for c in (True, False)]),
    "king": with_args("king", lambda b, r: [(True,), (False,)]),
    "board_fen": keywords("board_fen", [{}, {"promoted": True}, {"promoted": False}]),
    "fen": keywords("fen", [{}, {"shredder": True}, {"en_passant": "fen"}, {"en_passant": "xfen"},
                            {"promoted": True}]),
    "shredder_fen": keywords("shredder_fen", [{}, {"en_passant": "fen", "promoted": True}]),
    "castling_xfen": no_args("castling_xfen"),
    "castling_shredder_fen": no_args("castling_shredder_fen"),
    "epd": probe_epd,
    "clean_castling_rights": no_args("clean_castling_rights"),
    "has_castling_rights": with_args("has_castling_rights", lambda b, r: [(True,), (False,)]),
    "has_kingside_castling_rights": with_args("has_kingside_castling_rights", lambda b, r: [(True,), (False,)]),
    "has_queenside_castling_rights": with_args("has_queenside_castling_rights", lambda b, r: [(True,), (False,)]),
    "has_legal_en_passant": no_args("has_legal_en_passant"),
    "has_pseudo_legal_en_passant": no_args("has_pseudo_legal_en_passant"),
    "status": no_args("status"),
    "is_valid": no_args("is_valid"),
    "unicode": keywords("unicode", [{}, {"invert_color": True}, {"borders": True},
                                    {"empty_square": ".", "orientation": False, "borders": True}]),
    "pack": keywords("pack", [{}, {"en_passant": "fen"}, {"en_passant": "xfen"}, {"ignore_counters": True}]),
    # Attacks
    "attacks": with_args("attacks", lambda b, r: [(s,) for s in range(64)]),
    "attacks_mask": with_args("attacks_mask", lambda b, r: [(s,) for s in range(64)]),
    "attackers": with_args("attackers", colors_and_squares),
    "attackers_mask": with_args("attackers_mask", lambda b, r: colors_and_squares(b, r) +
                                [(True, s, b.occupied & ~b.kings) for s in squares(r)[:4]]),
    "is_attacked_by": with_args("is_attacked_by", lambda b, r: colors_and_squares(b, r) +
                                [(False, s, chess.SquareSet(b.pawns)) for s in squares(r)[:4]]),
    "pin": with_args("pin", lambda b, r: [(c, s) for c in (True, False) for s in range(64)]),
    "pin_mask": with_args("pin_mask", colors_and_squares),
    "is_pinned": with_args("is_pinned", lambda b, r: [(c, s) for c in (True, False) for s in range(64)]),
    "checkers": no_args("checkers"),
    "checkers_mask": no_args("checkers_mask"),
    "is_check": no_args("is_check"),
    "was_into_check": no_args("was_into_check"),
    # Moves
    "generate_legal_moves": probe_masks("generate_legal_moves"),
    "generate_legal_captures": probe_masks("generate_legal_captures"),
    "generate_legal_ep": probe_masks("generate_legal_ep"),
    "generate_pseudo_legal_moves": probe_masks("generate_pseudo_legal_moves"),
    "generate_pseudo_legal_captures": probe_masks("generate_pseudo_legal_captures"),
    "generate_pseudo_legal_ep": probe_masks("generate_pseudo_legal_ep"),
    "generate_castling_moves": probe_masks("generate_castling_moves"),
    "is_legal": with_args("is_legal", any_moves),
    "is_pseudo_legal": with_args("is_pseudo_legal", any_moves),
    "is_into_check": with_args("is_into_check", pseudo_args),
    "is_capture": with_args("is_capture", any_moves),
    "is_en_passant": with_args("is_en_passant", any_moves),
    "is_zeroing": with_args("is_zeroing", any_moves),
    "is_castling": with_args("is_castling", any_moves),
    "is_kingside_castling": with_args("is_kingside_castling", any_moves),
    "is_queenside_castling": with_args("is_queenside_castling", any_moves),
    "is_irreversible": with_args("is_irreversible", any_moves),
    "gives_check": with_args("gives_check", pseudo_args),
    "gives_checkmate": with_args("gives_checkmate", pseudo_args),
    "san": with_args("san", moves_and_null),
    "lan": with_args("lan", moves_and_null),
    "uci": with_args("uci", lambda b, r: [(m,) for m in pseudo(b) + odd_moves(b, r)]),
    "variation_san": probe_variation_san,
    "find_move": with_args("find_move", find_args),
    "parse_san": with_args("parse_san", lambda b, r: [(t,) for t in sans(b, r)]),
    "parse_uci": with_args("parse_uci", lambda b, r: [(t,) for t in ucis(b)]),
    # Playing
    "push": with_args("push", moves_and_null, mutates=True),
    "push_san": with_args("push_san", lambda b, r: [(t,) for t in sans(b, r)], mutates=True),
    "push_uci": with_args("push_uci", lambda b, r: [(t,) for t in ucis(b)], mutates=True),
    "san_and_push": with_args("san_and_push", moves_and_null, mutates=True),
    "pop": no_args("pop", mutates=True),
    "clear_stack": no_args("clear_stack", mutates=True),
    "root": no_args("root"),
    "copy": probe_copy,
    # Game state
    "is_checkmate": no_args("is_checkmate"),
    "is_stalemate": no_args("is_stalemate"),
    "is_insufficient_material": no_args("is_insufficient_material"),
    "has_insufficient_material": with_args("has_insufficient_material", lambda b, r: [(True,), (False,)]),
    "is_seventyfive_moves": no_args("is_seventyfive_moves"),
    "is_fifty_moves": no_args("is_fifty_moves"),
    "can_claim_fifty_moves": no_args("can_claim_fifty_moves"),
    "is_fivefold_repetition": no_args("is_fivefold_repetition"),
    "is_repetition": with_args("is_repetition", lambda b, r: [(n,) for n in range(1, 6)]),
    "can_claim_threefold_repetition": no_args("can_claim_threefold_repetition"),
    "can_claim_draw": no_args("can_claim_draw"),
    "outcome": keywords("outcome", [{}, {"claim_draw": True}]),
    "is_game_over": keywords("is_game_over", [{}, {"claim_draw": True}]),
    "result": keywords("result", [{}, {"claim_draw": True}]),
    # Editing
    "set_fen": with_args("set_fen", lambda b, r: [(b.fen(),), ("8/8/8/8/8/8/8/8 w - - 0 1",), ("x",),
                                                   ("4k3/8/8/8/8/8/8/4K3 b Q c3 5 9",)], mutates=True),
    "set_board_fen": probe_editions("set_board_fen"),
    "set_castling_fen": probe_editions("set_castling_fen"),
    "set_piece_at": probe_set_piece_at,
    "remove_piece_at": probe_editions("remove_piece_at"),
    "set_piece_map": probe_editions("set_piece_map"),
    "set_epd": probe_set_epd,
    "unpack": with_args("unpack", packs, mutates=True),
    "clear": no_args("clear", mutates=True),
    "clear_board": no_args("clear_board", mutates=True),
    "reset": no_args("reset", mutates=True),
    "reset_board": no_args("reset_board", mutates=True),
    "apply_mirror": no_args("apply_mirror", mutates=True),
    "mirror": no_args("mirror"),
    "apply_transform": probe_transforms("apply_transform"),
    "transform": probe_transforms("transform"),
    # Class methods
    "empty": probe_class("empty", lambda b, r: [()]),
    "from_epd": probe_class("from_epd", lambda b, r: [(t,) for t in epds(b, r)]),
    "from_packed": probe_class("from_packed", packs),
}


# ---------------------------------------------------------------------------------------------
# Positions
# ---------------------------------------------------------------------------------------------

BUILT = [
    "r3k2r/pPppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PpPBBPPP/R3K2R w KQkq - 0 1",  # castling, promotions
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",  # en passant
    "8/8/8/KPp4r/8/8/8/4k3 w - c6 0 2",  # en passant that would expose the king
    "4k3/8/8/8/1b6/8/3P4/4K2R w K - 0 1",  # a pinned pawn, castling through no check
    "r3k3/8/8/8/8/5n2/8/R3K2R w KQq - 0 1",  # double check
    "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3",  # checkmate
    "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",  # stalemate
    "8/8/4k3/8/8/3K4/8/R7 w - - 99 80",  # the fifty-move claim
]

# Edits that leave positions python-chess plays "pseudo-chess" on.
EDITS: list[Callable[[chess.Board, random.Random], None]] = [
    lambda b, r: b.remove_piece_at(b.king(r.choice([True, False])) or 0),
    lambda b, r: b.set_piece_at(r.choice([s for s in range(64) if not b.piece_at(s)] or [0]), chess.Piece(chess.KING, r.random() < 0.5)),
    lambda b, r: b.set_piece_at(r.choice(list(range(8)) + list(range(56, 64))), chess.Piece(chess.PAWN, r.random() < 0.5)),
    lambda b, r: setattr(b, "turn", not b.turn),
    lambda b, r: setattr(b, "ep_square", r.randrange(64)),
    lambda b, r: setattr(b, "castling_rights", r.getrandbits(64) & (chess.BB_RANK_1 | chess.BB_RANK_8)),
    lambda b, r: setattr(b, "castling_rights", chess.BB_CORNERS),
    lambda b, r: b.push(chess.Move.null()),
    lambda b, r: setattr(b, "promoted", b.occupied & r.getrandbits(64)),
    lambda b, r: b.set_board_fen("8/8/8/8/8/8/8/8"),
    lambda b, r: b.set_piece_map({s: chess.Piece(r.randrange(1, 7), r.random() < 0.5) for s in r.sample(range(64), 5)}),
]


def random_game(rng: random.Random, fen: str, plies: int) -> chess.Board:
    b = chess.Board(fen)
    for _ in range(plies):
        moves = list(b.legal_moves)
        if not moves:
            break
        b.push(rng.choice(moves))
    return b


def eco_games(count: int) -> list[chess.Board]:
    if not ECO.exists():
        return []
    out = []
    with open(ECO, encoding="utf-8", errors="replace") as f:
        while len(out) < count and (game := chess.pgn.read_game(f)) is not None:
            b = game.board()
            for m in game.mainline_moves():
                b.push(m)
            out.append(b)
    return out


def positions(count: int) -> list[tuple[str, chess.Board]]:
    rng = random.Random(2026)
    suite = [chess.STARTING_FEN] + [e.fen for e in read_suite()]
    out: list[tuple[str, chess.Board]] = [(f"built {i}", chess.Board(fen)) for i, fen in enumerate(BUILT)]
    out += [(f"eco {i}", b) for i, b in enumerate(eco_games(max(2, count // 8)))]
    while len(out) < count:
        b = random_game(rng, rng.choice(suite), rng.randrange(0, 60))
        kind = "random"
        if rng.random() < 0.5:
            kind = "edited"
            for _ in range(rng.randrange(1, 3)):
                try:
                    rng.choice(EDITS)(b, rng)
                except (ValueError, IndexError, AssertionError):
                    pass
            for _ in range(rng.randrange(0, 4)):  # play on in the edited position
                moves = list(b.legal_moves)
                if not moves:
                    break
                b.push(rng.choice(moves))
        out.append((f"{kind} {len(out)}", b))
    return out


CASES = positions(POSITIONS)


@pytest.fixture(scope="module", autouse=True)
def report() -> Iterator[None]:
    yield
    print(f"\nboard surface: {CALLS['positions']} positions, {CALLS['calls']} calls compared with python-chess")


def public_names() -> set[str]:
    return {n for n in dir(chess.Board()) if not n.startswith("_")}


def test_every_name_has_a_probe_or_is_a_variant_name() -> None:
    names = public_names()
    not_covered = sorted(names - set(PROBES))
    print(f"\npython-chess Board names not probed ({len(not_covered)} of {len(names)}): {', '.join(not_covered)}")
    assert set(not_covered) <= NOT_PROBED, set(not_covered) - NOT_PROBED
    assert set(PROBES) <= names, set(PROBES) - names


@pytest.mark.parametrize("name", sorted(NOT_PROBED & public_names()))
def test_variant_chess960_and_xboard_names_are_refused_with_the_reason(name: str) -> None:
    with pytest.raises(AttributeError, match=f"quorvik.Board has no '{name}': .*(variants|Chess960|xboard)"):
        getattr(quorvik.Board(), name)


@pytest.mark.parametrize("label, theirs", CASES, ids=[label for label, _ in CASES])
def test_every_name_answers_as_python_chess(label: str, theirs: chess.Board) -> None:
    ours = quorvik.Board.from_chess(theirs)
    assert board_state(ours) == board_state(theirs)
    rng = random.Random(label)
    for name in sorted(PROBES):
        PROBES[name](ours, theirs, rng)
    assert ours.to_chess().move_stack == theirs.move_stack and board_state(ours.to_chess()) == board_state(theirs)
    CALLS["positions"] += 1
