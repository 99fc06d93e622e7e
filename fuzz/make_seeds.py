"""Writes the seed corpus fuzz/corpus/seed-* (see fuzz/qvk_fuzz_entry.h for the input layout).

Run again after changing the layout; files the fuzzer added (other names) are left alone.
"""

import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
SUITE = HERE.parent / "src" / "quorvik" / "data" / "perft_suite.txt"

# Opcodes of run_script.
SET_FEN, PUT, PUT_WIDE, REMOVE, MOVE, MOVE_ANY, PLAY_ANY, PLAY, PLAY_TWEAK, GAME, PERFT, \
    PERFT_DEEP, COLOR, SQSTR, PRINT, RELOAD = range(16)


def s8(v):
    return struct.pack("b", v)


def s32(v):
    return struct.pack("<i", v)


def b(*ops):
    out = b""
    for op in ops:
        out += bytes([op]) if isinstance(op, int) else op
    return out


SCRIPTS = [
    b(PERFT, bytes([2]), PLAY, bytes([0, 0]), PLAY, bytes([5, 0]), PERFT, bytes([2])),
    b(GAME, bytes([40, 7]), PERFT, bytes([2]), RELOAD),
    b(GAME, bytes([255, 3]), PERFT, bytes([3]), PLAY, bytes([1, 0])),
    b(PLAY_TWEAK, bytes([3, 1]), PLAY_ANY, s8(12), s8(28), s8(1), PLAY_ANY, s8(-1), s8(64), s8(9)),
    b(PUT, s8(4), s8(36), REMOVE, s8(36), REMOVE, s8(35), PUT, s8(14), s8(20), REMOVE, s8(20)),
    b(PUT, s8(6), s8(27), PLAY, bytes([9, 0]), GAME, bytes([8, 5]), REMOVE, s8(27)),
    b(PUT_WIDE, s32(2**31 - 1), s32(-2**31), PUT_WIDE, s32(1), s32(64), PUT, s8(15), s8(0)),
    b(MOVE, bytes([12, 28]), MOVE, bytes([4, 4]), MOVE, bytes([20, 28]), MOVE_ANY, s8(64), s8(-5)),
    b(MOVE, bytes([1, 60]), MOVE, bytes([3, 59]), PLAY, bytes([0, 0])),
    b(COLOR, s8(0), COLOR, s8(1), COLOR, s8(2), COLOR, s8(-1), SQSTR, s8(64), SQSTR, s8(65), PRINT),
    b(SET_FEN, b"8/8/8/8/8/8/8/8\n", SET_FEN, b"4k3/8/8/8/8/8/8/4K3 w - - 0 1\n", PERFT_DEEP, bytes([9])),
    b(SET_FEN, b"k7/8/1Q6/8/8/8/8/7K b - - 0 1\n", PERFT_DEEP, bytes([200]), PERFT, bytes([3])),
]

EXTRA_FENS = [
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1",  # 218 moves
    "QQQQQQQQ/QQQQQQQQ/QQQQQQQQ/QQQQQQQQ/QQQQQQQQ/QQQQQQQQ/QQQQQQQQ/QQQQQQQQ w - - 0 1",
    "3k4/8/8/8/8/8/8/QQQQKQQQ w - - 0 1",
    "4k3/PPPPPPPP/8/8/8/8/8/4K3 w - - 0 1",
    "4k3/8/8/8/8/8/8/4K3 w - - 2147483647 2147483647",
    "4k3/8/8/8/8/8/8/4K3 w - - -5 -7",
    "4k3/8/8/8/8/8/8/4K3 w - - 99999999999999999999 x",
    "rnbqkbnr/pppp1ppp/8/4pP2/8/8/PPPPP1PP/RNBQKBNR w KQkq e6 0 3",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e3 0 1",
    "4k3/8/8/3Pp3/8/8/8/4K3 w - e6 0 1",
    "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1",
    "4k3/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
    "8/8/8/8/8/8/8/8 w - - 0 1",
    "4k3/4K3/8/8/8/8/8/8 w - - 0 1",
    "P3k3/8/8/8/8/8/8/4K3 w - - 0 1",
    "4k3/8/8/8/8/8/8/4K2K w - - 0 1",
    "4k3/4R3/8/8/8/8/8/4K3 w - - 0 1",
    "8/8/8/8/8/8/8/8",
    "9/8/8/8/8/8/8/8 w",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNRR w KQkq - 0 1",
    "//////// w",
    "K/////////////////////k w",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1",
    "rnbqkbnr/ppp~pppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "4k3/8/8/8/8/8/8/4K3 \t b",
    "4k3/8/8/8/8/8/8/4K3  w  -  -  0  1",
    "4k3/8/8/8/8/8/8/4K3 w KQkq e3e3 0 1 extra fields",
]

LISTS = [
    bytes([2]) + s8(5) + s8(4) + s8(13) + s8(60) + b"\x01" + s8(64) + b"\n",
    bytes([4]) + s8(5) + s8(4) + s8(13) + s8(60) + s8(3) + s8(7) + s8(3) + s8(0) + b"\x00" + s8(64) + b"KQkq\n",
    bytes([3]) + s8(5) + s8(4) + s8(13) + s8(60) + s8(14) + s8(4) + b"\x01" + s8(64) + b"\n",
    bytes([3]) + s8(5) + s8(4) + s8(13) + s8(60) + s8(6) + s8(27) + b"\x01" + s8(20) + b"Kq\n",
    bytes([2]) + s8(15) + s8(4) + s8(13) + s8(60) + b"\x01" + s8(64) + b"\n",
    bytes([2]) + s8(5) + s8(64) + s8(13) + s8(60) + b"\x01" + s8(64) + b"\n",
    bytes([2]) + s8(5) + s8(4) + s8(13) + s8(60) + b"\x01" + s8(65) + b"\n",
    bytes([2]) + s8(5) + s8(4) + s8(13) + s8(-1) + b"\x01" + s8(-1) + b"\n",
    bytes([3]) + s8(5) + s8(4) + s8(13) + s8(60) + s8(12) + s8(4) + b"\x00" + s8(64) + b"\n",
]


def suite_fens():
    for line in SUITE.read_text().splitlines():
        line = line.strip()
        if line and not line.startswith("#"):
            yield line.split(";")[0].strip()


def main():
    for old in HERE.joinpath("corpus").glob("seed-*"):
        old.unlink()
    seeds = []
    for i, fen in enumerate(list(suite_fens()) + EXTRA_FENS):
        seeds.append(fen.encode() + b"\n" + SCRIPTS[i % len(SCRIPTS)])
    for i, script in enumerate(SCRIPTS):
        seeds.append(b"D" + script)
    for i, lst in enumerate(LISTS):
        seeds.append(b"L" + lst + SCRIPTS[i % len(SCRIPTS)])
    for i, seed in enumerate(seeds):
        HERE.joinpath("corpus", f"seed-{i:03d}").write_bytes(seed)
    print(f"wrote {len(seeds)} seeds")


if __name__ == "__main__":
    main()
