"""Boards as SVG pictures: ``board()`` takes python-chess's ``chess.svg.board`` arguments (size,
orientation, last move, check, arrows, filled and marked squares, coordinates, colours, borders,
a stylesheet) and returns the picture as text that notebooks show (``Board._repr_svg_`` uses it).

The pieces are drawn here from simple shapes; the board's colours, margins and highlights follow
python-chess's defaults, so pictures look alike.
"""

from __future__ import annotations

import math as _math
from collections.abc import Iterable as _Iterable
from collections.abc import Mapping as _Mapping
from functools import lru_cache as _lru_cache
from typing import Any as _Any
from typing import Literal as _Literal
from typing import NamedTuple as _NamedTuple

from quorvik import _board
from quorvik._board import Board as _Board
from quorvik._board import Move as _Move
from quorvik._board import SquareSet as _SquareSet

__all__ = ["Arrow", "SvgImage", "board", "piece", "SQUARE_SIZE", "DEFAULT_COLORS"]

SQUARE_SIZE = 45
_MARGIN = 15

DEFAULT_COLORS = {
    "square light": "#ffce9e",
    "square dark": "#d18b47",
    "square dark lastmove": "#aaa23b",
    "square light lastmove": "#cdd16a",
    "margin": "#212121",
    "inner border": "#111",
    "outer border": "#111",
    "coord": "#e5e5e5",
    "arrow green": "#15781B80",
    "arrow red": "#88202080",
    "arrow yellow": "#e68f00b3",
    "arrow blue": "#00308880",
}

_LIGHT_SQUARES = 0x55AA_55AA_55AA_55AA


class Arrow(_NamedTuple):
    """An arrow from tail to head (one square: a circle), in a colour name of ``colors`` ("green",
    "red", "yellow", "blue") or any SVG colour."""

    tail: int
    head: int
    color: str = "green"


class SvgImage(str):
    """SVG text that notebooks (IPython, Jupyter) show as the picture."""

    def _repr_svg_(self) -> str:
        return str(self)

    def _repr_html_(self) -> str:
        return str(self)


# The pieces on a 45 x 45 square: a base, a body and the piece's own head, from straight lines,
# arcs and circles. Black pieces are filled black with their inner lines in white.
_SHAPES = {
    "pawn": '<circle cx="22.5" cy="13" r="5.2"/><path d="M17.5 19.5h10l-1.6 3.2h-6.8z'
            'M19.6 22.7c-.2 5.5-2.2 9.3-5.6 12.3h17c-3.4-3-5.4-6.8-5.6-12.3z"/><path d="M12 35h21v3.5H12z"/>',
    "knight": '<path d="M13 38.5h22c.5-11-1.5-21-9.5-27.5l-1-3.5-2.5 3.5C15.5 13 11.5 19 10 25.5'
              'l3.5 2.5 5.5-4.5c2 3.5-5.5 8-6 15z"/><circle class="detail" cx="17.5" cy="18" r="1.4"/>',
    "bishop": '<circle cx="22.5" cy="9.5" r="2.8"/><path d="M16 34.5c-1.8-6.5.8-13.5 6.5-20'
              ' 5.7 6.5 8.3 13.5 6.5 20z"/><path d="M10.5 38.5h24v-4h-24z"/>'
              '<path class="detail" d="M19.5 25.5l6-6M18 31h9" fill="none"/>',
    "rook": '<path d="M11 15V9.5h4.5V12h4.2V9.5h5.6V12h4.2V9.5H34V15l-3 3H14z"/>'
            '<path d="M14 18h17l1.2 16.5H12.8z"/><path d="M9.5 38.5h26v-4h-26z"/>'
            '<path class="detail" d="M14 18h17M13 30.5h19" fill="none"/>',
    "queen": '<path d="M11.5 34.5L8 14l7.5 11.5 2-15 5 13.5 5-13.5 2 15L37 14l-3.5 20.5z"/>'
             '<circle cx="8" cy="13" r="2.3"/><circle cx="17.5" cy="9.5" r="2.3"/><circle cx="22.5" cy="8" r="2.3"/>'
             '<circle cx="27.5" cy="9.5" r="2.3"/><circle cx="37" cy="13" r="2.3"/><path d="M10.5 38.5h24v-4h-24z"/>'
             '<path class="detail" d="M12.5 30.5h20" fill="none"/>',
    "king": '<path d="M22.5 5.5v8M18.5 9h8" fill="none"/><path d="M12 34.5c-3-8-1-15 5-15.5'
            ' 3-.3 5 1.5 5.5 4.5.5-3 2.5-4.8 5.5-4.5 6 .5 8 7.5 5 15.5z"/><path d="M22.5 16.5l2.5 4-2.5 3-2.5-3z"/>'
            '<path d="M10.5 38.5h24v-4h-24z"/><path class="detail" d="M13 30.5h19" fill="none"/>',
}


def _piece_def(color: bool, name: str) -> str:
    side = "white" if color else "black"
    body = "#fff" if color else "#000"
    detail = "#000" if color else "#fff"
    shape = _SHAPES[name].replace('class="detail"', f'stroke="{detail}"')
    return (f'<g id="{side}-{name}" class="{side} {name}" fill="{body}" stroke="#000" stroke-width="1.5" '
            f'stroke-linecap="round" stroke-linejoin="round">{shape}</g>')


_NAMES = [None, "pawn", "knight", "bishop", "rook", "queen", "king"]
_DEFS = {(c, t): _piece_def(c, _NAMES[t]) for c in (True, False) for t in range(1, 7)}  # type: ignore[arg-type]

_CHECK = ('<radialGradient id="check_gradient" r="0.5"><stop offset="0%" stop-color="#ff0000" stop-opacity="1"/>'
          '<stop offset="45%" stop-color="#e70000" stop-opacity="1"/>'
          '<stop offset="100%" stop-color="#9e0000" stop-opacity="0"/></radialGradient>')
_CROSS = ('<g id="xx" stroke-linecap="round"><path d="M11 11l23 23M34 11L11 34" stroke="#fff" stroke-width="7.5"/>'
          '<path d="M11 11l23 23M34 11L11 34" stroke="#000" stroke-width="4.5"/></g>')


def _color(value: str) -> tuple[str, float]:
    """A colour and its opacity: "#rrggbbaa" and "#rgba" carry it in the last digits."""
    if value.startswith("#"):
        try:
            if len(value) == 5:
                return value[:4], int(value[4], 16) / 0xF
            if len(value) == 9:
                return value[:7], int(value[7:], 16) / 0xFF
        except ValueError:
            pass
    return value, 1.0


def _paint(value: str) -> str:
    color, opacity = _color(value)
    return f'fill="{color}"' if opacity >= 1.0 else f'fill="{color}" opacity="{opacity:g}"'


def _fmt(v: float) -> str:
    return f"{v:g}" if v != int(v) else str(int(v))


@_lru_cache(maxsize=64)
def _squares_layer(flipped: bool, offset: int, light: str, dark: str, light_last: str, dark_last: str,
                   last: tuple[int, ...]) -> str:
    out = []
    for sq in range(64):
        f, r = sq & 7, sq >> 3
        x = (7 - f if flipped else f) * SQUARE_SIZE + offset
        y = (r if flipped else 7 - r) * SQUARE_SIZE + offset
        is_light = (_LIGHT_SQUARES >> sq) & 1
        kind = "light" if is_light else "dark"
        if sq in last:
            paint, cls = (light_last if is_light else dark_last), f"square {kind} lastmove"
        else:
            paint, cls = (light if is_light else dark), f"square {kind}"
        out.append(f'<rect x="{x}" y="{y}" width="{SQUARE_SIZE}" height="{SQUARE_SIZE}" '
                   f'class="{cls} {_board.SQUARE_NAMES[sq]}" stroke="none" {_paint(paint)}/>')
    return "".join(out)


@_lru_cache(maxsize=16)
def _origins(flipped: bool, offset: int) -> tuple[tuple[int, int], ...]:
    return tuple(((7 - (sq & 7) if flipped else sq & 7) * SQUARE_SIZE + offset,
                  ((sq >> 3) if flipped else 7 - (sq >> 3)) * SQUARE_SIZE + offset) for sq in range(64))


@_lru_cache(maxsize=2048)
def _use(name: str, x: int, y: int) -> str:
    return f'<use href="#{name}" xlink:href="#{name}" transform="translate({x}, {y})"/>'


@_lru_cache(maxsize=16)
def _outside_coordinates(flipped: bool, outer: int, full: int, color: str) -> str:
    fill, opacity = _color(color)
    extra = "" if opacity >= 1.0 else f' opacity="{opacity:g}"'
    out = [f'<g class="coord" fill="{fill}" font-family="sans-serif" font-size="11" text-anchor="middle"{extra}>']
    for i in range(8):
        center = outer + _MARGIN + (7 - i if flipped else i) * SQUARE_SIZE + SQUARE_SIZE // 2
        letter, digit = "abcdefgh"[i], "12345678"[i]
        middle = outer + _MARGIN + (i if flipped else 7 - i) * SQUARE_SIZE + SQUARE_SIZE // 2
        for at in (outer + _MARGIN / 2 + 4, full - outer - _MARGIN / 2 + 4):
            out.append(f'<text x="{center}" y="{_fmt(at)}">{letter}</text>')
            out.append(f'<text x="{_fmt(at - 4)}" y="{middle + 4}">{digit}</text>')
    out.append("</g>")
    return "".join(out)


def _inside_coordinates(flipped: bool, offset: int, light: str, dark: str) -> str:
    out = ['<g class="coord" font-family="sans-serif" font-size="9">']
    for i in range(8):
        # Files along the bottom edge, ranks along the left edge, each in the other square colour.
        sq = (56 if flipped else 0) + i
        x = (7 - i if flipped else i) * SQUARE_SIZE + offset + SQUARE_SIZE - 9
        y = 7 * SQUARE_SIZE + offset + SQUARE_SIZE - 4
        on_light = (_LIGHT_SQUARES >> sq) & 1
        out.append(f'<text x="{x}" y="{y}" fill="{_color(dark if on_light else light)[0]}">{"abcdefgh"[i]}</text>')
        sq = 8 * i + (7 if flipped else 0)
        y = (i if flipped else 7 - i) * SQUARE_SIZE + offset + 10
        on_light = (_LIGHT_SQUARES >> sq) & 1
        out.append(f'<text x="{offset + 3}" y="{y}" fill="{_color(dark if on_light else light)[0]}">{i + 1}</text>')
    out.append("</g>")
    return "".join(out)


def _arrow(tail: int, head: int, color: str, flipped: bool, offset: int) -> str:
    def center(sq: int) -> tuple[float, float]:
        f, r = sq & 7, sq >> 3
        return (offset + ((7 - f) if flipped else f) * SQUARE_SIZE + SQUARE_SIZE / 2,
                offset + (r if flipped else 7 - r) * SQUARE_SIZE + SQUARE_SIZE / 2)

    stroke, opacity = _color(color)
    alpha = "" if opacity >= 1.0 else f' opacity="{opacity:g}"'
    hx, hy = center(head)
    if tail == head:
        return (f'<circle cx="{_fmt(hx)}" cy="{_fmt(hy)}" r="{_fmt(SQUARE_SIZE * 0.45)}" stroke="{stroke}" '
                f'stroke-width="{_fmt(SQUARE_SIZE * 0.1)}" fill="none" class="circle"{alpha}/>')
    tx, ty = center(tail)
    dx, dy = hx - tx, hy - ty
    length = _math.hypot(dx, dy)
    ux, uy = dx / length, dy / length
    tip_gap, head_len, head_half = SQUARE_SIZE * 0.1, SQUARE_SIZE * 0.75, SQUARE_SIZE * 0.375
    # The shaft stops where the head begins; the head's point stops short of the square's centre.
    px, py = hx - ux * tip_gap, hy - uy * tip_gap
    bx, by = px - ux * head_len, py - uy * head_len
    points = f"{px:.2f},{py:.2f} {bx + uy * head_half:.2f},{by - ux * head_half:.2f} {bx - uy * head_half:.2f},{by + ux * head_half:.2f}"
    return (f'<line x1="{_fmt(tx)}" y1="{_fmt(ty)}" x2="{bx:.2f}" y2="{by:.2f}" stroke="{stroke}" '
            f'stroke-width="{_fmt(SQUARE_SIZE * 0.2)}" stroke-linecap="butt" class="arrow"{alpha}/>'
            f'<polygon points="{points}" fill="{stroke}" class="arrow"{alpha}/>')


def _arrow_parts(arrow: _Any) -> tuple[int, int, str]:
    """An Arrow (ours or python-chess's: tail, head and colour) or a (tail, head) pair."""
    tail = getattr(arrow, "tail", None)
    if tail is not None:
        return int(tail), int(arrow.head), str(getattr(arrow, "color", "green"))
    first, second = arrow
    return int(first), int(second), "green"


def _square(value: _Any, what: str) -> int:
    s = int(value)
    if not 0 <= s < 64:
        raise ValueError(f"{what} must be a square 0-63, got {value!r}")
    return s


def board(
    board: _Board | None = None,
    *,
    orientation: bool = True,
    lastmove: _Move | None = None,
    check: int | None = None,
    arrows: _Iterable[Arrow | tuple[int, int]] = (),
    fill: _Mapping[int, str] = {},
    squares: _SquareSet | int | _Iterable[int] | None = None,
    size: int | None = None,
    coordinates: bool | _Literal["inside", "outside"] = True,
    colors: _Mapping[str, str] = {},
    borders: bool = False,
    style: str | None = None,
) -> SvgImage:
    """The board as an SVG picture, from White's side (``orientation=False``: Black's).

    ``lastmove`` colours its two squares, ``check`` puts a red glow on a square, ``arrows`` are
    ``Arrow`` values or ``(tail, head)`` pairs, ``fill`` colours squares, ``squares`` marks squares
    with a cross. ``coordinates`` are drawn in a margin (True or "outside"), on the edge squares
    ("inside") or not at all; ``borders`` frames the board. ``colors`` overrides the keys of
    ``DEFAULT_COLORS``; a colour may carry opacity (``#15781B80``). ``size`` sets the width and
    height in pixels.
    """
    if coordinates == "inside":
        inside, outside = True, False
    elif coordinates == "outside" or coordinates is True:
        inside, outside = False, True
    elif coordinates is False:
        inside = outside = False
    else:
        raise ValueError(f"expected coordinates to be bool, 'inside', or 'outside', got {coordinates!r}")
    flipped = not orientation
    palette = DEFAULT_COLORS if not colors else {**DEFAULT_COLORS, **colors}
    inner = 1 if borders and outside else 0
    outer = 1 if borders else 0
    margin = _MARGIN if outside else 0
    offset = outer + margin + inner
    full = 2 * (outer + margin + inner) + 8 * SQUARE_SIZE
    marked = _SquareSet(squares) if squares is not None else _SquareSet()

    out = ['<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
           f'viewBox="0 0 {full} {full}"' + (f' width="{int(size)}" height="{int(size)}">' if size is not None else ">")]
    if style:
        out.append(f"<style>{_xml(style)}</style>")
    placed: list[tuple[int, bool, int]] = []
    if board is not None:
        if not isinstance(board, _Board):
            raise TypeError(f"board must be a quorvik.Board or None, got {type(board).__name__}")
        out.append(f"<desc><pre>{board}</pre></desc>")
        placed = [(sq, p.color, p.piece_type) for sq, p in board.piece_map().items()]
    out.append("<defs>")
    out.extend(_DEFS[kind] for kind in sorted({(c, t) for _, c, t in placed}, reverse=True))
    if marked:
        out.append(_CROSS)
    if check is not None:
        out.append(_CHECK)
    out.append("</defs>")

    if outer:
        stroke, opacity = _color(palette["outer border"])
        out.append(f'<rect x="0.5" y="0.5" width="{full - 1}" height="{full - 1}" fill="none" stroke="{stroke}"'
                   + (f' opacity="{opacity:g}"' if opacity < 1 else "") + "/>")
    if margin:
        paint, opacity = _color(palette["margin"])
        out.append(f'<rect x="{_fmt(outer + margin / 2)}" y="{_fmt(outer + margin / 2)}" width="{full - 2 * outer - margin}" '
                   f'height="{full - 2 * outer - margin}" fill="none" stroke="{paint}" stroke-width="{margin}"'
                   + (f' opacity="{opacity:g}"' if opacity < 1 else "") + "/>")
    if inner:
        stroke, opacity = _color(palette["inner border"])
        out.append(f'<rect x="{_fmt(outer + margin + 0.5)}" y="{_fmt(outer + margin + 0.5)}" '
                   f'width="{full - 2 * outer - 2 * margin - 1}" height="{full - 2 * outer - 2 * margin - 1}" '
                   f'fill="none" stroke="{stroke}"' + (f' opacity="{opacity:g}"' if opacity < 1 else "") + "/>")
    if outside:
        out.append(_outside_coordinates(flipped, outer, full, palette["coord"]))

    last: tuple[int, ...] = (lastmove.from_square, lastmove.to_square) if lastmove else ()
    out.append(_squares_layer(flipped, offset, palette["square light"], palette["square dark"],
                              palette["square light lastmove"], palette["square dark lastmove"], last))
    origins = _origins(flipped, offset)
    for sq, paint in fill.items():
        x, y = origins[_square(sq, "a fill square")]
        out.append(f'<rect x="{x}" y="{y}" width="{SQUARE_SIZE}" height="{SQUARE_SIZE}" stroke="none" {_paint(paint)}/>')
    if inside:
        out.append(_inside_coordinates(flipped, offset, palette["square light"], palette["square dark"]))
    if check is not None:
        x, y = origins[_square(check, "check")]
        out.append(f'<rect x="{x}" y="{y}" width="{SQUARE_SIZE}" height="{SQUARE_SIZE}" class="check" '
                   'fill="url(#check_gradient)"/>')
    for sq, color, kind in placed:
        x, y = origins[sq]
        out.append(_use(f"{'white' if color else 'black'}-{_NAMES[kind]}", x, y))
    for sq in marked:
        x, y = origins[sq]
        out.append(f'<use href="#xx" xlink:href="#xx" x="{x}" y="{y}"/>')
    for arrow in arrows:
        tail, head, name = _arrow_parts(arrow)
        key = f"arrow {name}"
        out.append(_arrow(_square(tail, "an arrow's tail"), _square(head, "an arrow's head"),
                          palette[key] if key in palette else name, flipped, offset))
    out.append("</svg>")
    return SvgImage("".join(out))


def piece(piece: _board.Piece, size: int | None = None) -> SvgImage:
    """One piece as an SVG picture."""
    dims = f' width="{int(size)}" height="{int(size)}"' if size is not None else ""
    return SvgImage(f'<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
                    f'viewBox="0 0 {SQUARE_SIZE} {SQUARE_SIZE}"{dims}>{_DEFS[(piece.color, piece.piece_type)]}</svg>')


def _xml(text: str) -> str:
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


del annotations  # the future import's name: no part of the API
