#pragma once

// The packed move, its sixteen kinds and their texts, and the generator's modes.

#include <cstdint>
#include <ostream>

#include "core/types.h"

enum MoveFlags : int {
    QUIET = 0b0000,
    DOUBLE_PUSH = 0b0001,
    OO = 0b0010,
    OOO = 0b0011,
    PROMOTION_KNIGHT = 0b0100,
    PROMOTION_BISHOP = 0b0101,
    PROMOTION_ROOK = 0b0110,
    PROMOTION_QUEEN = 0b0111,
    CAPTURE = 0b1000,
    EN_PASSANT = 0b1010,
    CAPTURE_PROMOTION_KNIGHT = 0b1100,
    CAPTURE_PROMOTION_BISHOP = 0b1101,
    CAPTURE_PROMOTION_ROOK = 0b1110,
    CAPTURE_PROMOTION_QUEEN = 0b1111,
};

// Bit 3 marks every capture (en passant included); bit 2 every promotion, whose two low bits are
// the new piece's type minus one.
const int CAPTURE_BIT = 0b1000;
const int PROMOTION_BIT = 0b0100;

// A move in 16 bits: to-square in bits 0-5, from-square in bits 6-11, kind in bits 12-15.
class Move {
public:
    Move() = default;
    constexpr explicit Move(uint16_t m) : move(m) {}
    constexpr Move(Square from, Square to) : move(uint16_t((from << 6) | to)) {}
    constexpr Move(Square from, Square to, MoveFlags flags)
        : move(uint16_t((flags << 12) | (from << 6) | to)) {}

    constexpr Square to() const { return Square(move & 0x3f); }
    constexpr Square from() const { return Square((move >> 6) & 0x3f); }
    constexpr MoveFlags flags() const { return MoveFlags((move >> 12) & 0xf); }

    constexpr bool operator==(Move other) const { return move == other.move; }
    constexpr bool operator!=(Move other) const { return move != other.move; }

private:
    uint16_t move;
};

// Suffixes of the move text; promotions and capture-promotions both show only the piece letter.
inline constexpr const char* MOVE_TYPESTR[16] = {"",   "",   " O-O", " O-O-O", "N", "B", "R", "Q",
                                                 " (capture)", "", " e.p.", "", "N", "B", "R", "Q"};

// From-square name, to-square name, kind suffix; no separator, no line end.
std::ostream& operator<<(std::ostream& os, const Move& m);

// Room for every legal move of any board, not only of positions reachable in a game: k pieces of
// the mover reach at most k * (64 - k) <= 1024 from-to pairs, and at most 24 pawn steps onto the
// last rank turn one pair into four moves, adding 72.
constexpr int MAX_MOVES = 1096;

// The generator writes the moves (WRITE), or for perft leaves only counts them (COUNT), or counts
// them with the CPU's population count instruction (COUNT_POPCNT, only inside
// count_legals_popcnt, the one function compiled for it).
enum GenMode : int { WRITE, COUNT, COUNT_POPCNT };
