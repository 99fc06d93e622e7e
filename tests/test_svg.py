"""quorvik.svg: python-chess's chess.svg.board arguments, and the pictures as a browser draws them.

The pictures are rendered by headless Chromium (Debian's chromium, which scripts/setup.sh
installs), all of them on one page in one browser start, and the screenshot's pixels are read
back: pieces on their squares in their colours, the last move's squares, the check glow, filled
squares, arrows, and the board seen from Black's side.
"""

from __future__ import annotations

import os
import shutil
import struct
import subprocess
import zlib
from pathlib import Path

import chess
import chess.svg
import pytest

import quorvik
from quorvik import svg

PIXELS = 360  # each picture's width and height on the page
VIEW = 390  # the viewBox with the coordinate margin


# ---------------------------------------------------------------------------------------------
# The SVG text
# ---------------------------------------------------------------------------------------------

def test_python_chess_arguments_are_taken() -> None:
    board = quorvik.Board("8/8/8/8/4N3/8/8/8 w - - 0 1")
    image = svg.board(board, orientation=quorvik.BLACK, lastmove=quorvik.Move.from_uci("e2e4"), check=quorvik.E4,
                      arrows=[svg.Arrow(quorvik.E4, quorvik.F6, color="#0000cccc"), (quorvik.A1, quorvik.A1)],
                      fill=dict.fromkeys(board.attacks(quorvik.E4), "#cc0000cc"),
                      squares=quorvik.SquareSet(quorvik.BB_DARK_SQUARES & quorvik.BB_FILE_B), size=350,
                      coordinates="inside", colors={"square light": "#eeeeee"}, borders=True, style="rect{}")
    assert image.startswith("<svg") and image.endswith("</svg>") and 'width="350"' in image
    assert image._repr_svg_() == image._repr_html_() == str(image)
    assert image.count('<use href="#white-knight"') == 1 and 'id="black-' not in image  # defs only for pieces present
    assert image.count('class="arrow"') == 2 and image.count('class="circle"') == 1
    assert image.count('<use href="#xx"') == 4 and 'fill="#eeeeee"' in image and "check_gradient" in image
    with pytest.raises(ValueError, match="expected coordinates to be bool, 'inside', or 'outside', got 'top'"):
        svg.board(board, coordinates="top")  # type: ignore[arg-type]
    with pytest.raises(ValueError, match="check must be a square 0-63"):
        svg.board(board, check=64)
    with pytest.raises(TypeError, match="quorvik.Board"):
        svg.board(chess.Board())  # type: ignore[arg-type]


def test_board_shows_itself_in_notebooks() -> None:
    board = quorvik.Board()
    for san in ["f3", "e5", "g4", "Qh4#"]:
        board.push_san(san)
    image = board._repr_svg_()
    assert 'width="390"' in image and image.count("lastmove") == 2 and "check_gradient" in image
    assert "<svg" in quorvik.SquareSet(0xFF)._repr_svg_()
    assert svg.piece(quorvik.Piece.from_symbol("q"), size=40).count('id="black-queen"') == 1


# ---------------------------------------------------------------------------------------------
# As drawn by a browser
# ---------------------------------------------------------------------------------------------

def read_png(path: Path) -> tuple[int, int, list[bytearray]]:
    """Width, height and rows of RGB(A) bytes of an 8-bit, non-interlaced PNG."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, chunks = 8, {}
    idat = b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IDAT":
            idat += body
        else:
            chunks[kind] = body
    width, height, depth, color = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    assert depth == 8 and color in (2, 6)
    bpp = 3 if color == 2 else 4
    raw = zlib.decompress(idat)
    rows: list[bytearray] = []
    stride = width * bpp
    prev = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - bpp] if i >= bpp else 0
            up = prev[i]
            corner = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                row[i] = (row[i] + left) & 255
            elif kind == 2:
                row[i] = (row[i] + up) & 255
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(row)
        prev = row
    return width, height, [bytearray(b for x in range(width) for b in r[x * bpp:x * bpp + 3]) for r in rows]


def hex_rgb(color: str) -> tuple[int, int, int]:
    return int(color[1:3], 16), int(color[3:5], 16), int(color[5:7], 16)


class Shot:
    """The screenshot of a page with the pictures side by side, PIXELS apart."""

    def __init__(self, rows: list[bytearray]) -> None:
        self.rows = rows

    def pixel(self, picture: int, x: float, y: float) -> tuple[int, int, int]:
        """The pixel at (x, y) in viewBox units of the given picture."""
        px = picture * PIXELS + int(x * PIXELS / VIEW)
        py = int(y * PIXELS / VIEW)
        row = self.rows[py]
        return row[3 * px], row[3 * px + 1], row[3 * px + 2]

    def square(self, picture: int, square: int, dx: float = 0.5, dy: float = 0.5, flipped: bool = False) -> tuple[int, int, int]:
        """A pixel of a square: (dx, dy) from its top-left corner, in parts of a square."""
        f, r = square & 7, square >> 3
        col, row = (7 - f, r) if flipped else (f, 7 - r)
        return self.pixel(picture, 15 + (col + dx) * 45, 15 + (row + dy) * 45)


def close(a: tuple[int, int, int], b: tuple[int, int, int], tolerance: int = 12) -> bool:
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


@pytest.fixture(scope="module")
def shot(tmp_path_factory: pytest.TempPathFactory) -> Shot:
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if browser is None:
        pytest.skip("headless Chromium is not installed (scripts/setup.sh installs Debian's chromium)")
    start = quorvik.Board()
    mate = quorvik.Board()
    for san in ["f3", "e5", "g4", "Qh4#"]:
        mate.push_san(san)
    pictures = [
        svg.board(start, size=PIXELS),
        mate._repr_svg_().replace('width="390" height="390"', f'width="{PIXELS}" height="{PIXELS}"'),
        svg.board(start, size=PIXELS, orientation=quorvik.BLACK, fill={quorvik.E4: "#0000ff"},
                  arrows=[(quorvik.E2, quorvik.E7)]),
    ]
    folder = tmp_path_factory.mktemp("svg")
    page = folder / "page.html"
    page.write_text('<html><body style="margin:0;background:#fff;white-space:nowrap">'
                    + "".join(f'<span style="display:inline-block;width:{PIXELS}px">{p}</span>' for p in pictures)
                    + "</body></html>", encoding="utf-8")
    png = folder / "shot.png"
    # The browser runs without the sanitizer runtime the test command may preload into this process.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                    "--force-device-scale-factor=1", f"--window-size={PIXELS * len(pictures)},{PIXELS}",
                    f"--screenshot={png}", page.as_uri()], check=True, capture_output=True, timeout=120, env=env)
    width, height, rows = read_png(png)
    assert (width, height) == (PIXELS * len(pictures), PIXELS)
    return Shot(rows)


LIGHT, DARK = hex_rgb(svg.DEFAULT_COLORS["square light"]), hex_rgb(svg.DEFAULT_COLORS["square dark"])


def test_pieces_stand_on_their_squares_in_their_colours(shot: Shot) -> None:
    for square in range(64):
        empty = 16 <= square < 48
        corner = shot.square(0, square, 0.06, 0.06)
        assert close(corner, LIGHT if (square + square // 8) % 2 else DARK), square
        # Along the middle of a piece's body, its fill: white pieces light, black pieces black.
        body = [shot.square(0, square, 0.5, dy) for dy in (0.55, 0.65, 0.75, 0.8)]
        if empty:
            assert all(close(p, corner) for p in body), square
        elif square < 16:
            assert any(min(p) > 240 for p in body), square
        else:
            assert any(max(p) < 30 for p in body), square


def test_last_move_and_check_are_marked(shot: Shot) -> None:
    last_dark = hex_rgb(svg.DEFAULT_COLORS["square dark lastmove"])
    assert close(shot.square(1, quorvik.D8, 0.06, 0.06), last_dark)  # the queen's move d8-h4
    assert close(shot.square(1, quorvik.H4, 0.06, 0.06), last_dark)
    assert close(shot.square(1, quorvik.D1, 0.06, 0.06), LIGHT) and close(shot.square(1, quorvik.C8, 0.06, 0.06), LIGHT)
    # White's king is in check: a red glow around it, none on its neighbour.
    red = shot.square(1, quorvik.E1, 0.2, 0.5)
    assert red[0] > 200 and red[1] < 80 and red[2] < 80, red
    assert close(shot.square(1, quorvik.D1, 0.06, 0.5), LIGHT)


def test_black_side_fill_and_arrows(shot: Shot) -> None:
    # Seen from Black, a1 is at the top right: White's pieces are on top.
    assert any(min(shot.square(2, quorvik.A2, 0.5, dy, flipped=True)) > 240 for dy in (0.6, 0.7, 0.8))
    assert close(shot.square(2, quorvik.E4, 0.06, 0.06, flipped=True), (0, 0, 255))
    # Half-transparent green over the squares the arrow crosses.
    arrow = shot.square(2, quorvik.E5, 0.5, 0.5, flipped=True)
    assert arrow[1] > arrow[0] and arrow[1] > arrow[2] and not close(arrow, LIGHT) and not close(arrow, DARK)
