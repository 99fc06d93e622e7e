#pragma once

// The vocabulary every other file speaks: sizes, colours, pieces, squares, directions, bitboards,
// the constant square and line tables, and the texts for pieces and squares.

#include <array>
#include <cstdint>

// Forces inlining where a helper must become part of its caller: the move generator's steps, so
// that each GenMode compiles to one function with every colour-dependent value a constant.
#define QVK_INLINE inline __attribute__((always_inline))

const int NCOLORS = 2;
const int NDIRS = 8;
const int NPIECE_TYPES = 6;
const int NPIECES = 15;
const int NSQUARES = 64;

enum Color : int { WHITE, BLACK };

constexpr Color operator~(Color c) { return Color(c ^ BLACK); }

enum Direction : int {
    NORTH = 8,
    NORTH_EAST = 9,
    EAST = 1,
    SOUTH_EAST = -7,
    SOUTH = -8,
    SOUTH_WEST = -9,
    WEST = -1,
    NORTH_WEST = 7,
};

enum PieceType : int { PAWN, KNIGHT, BISHOP, ROOK, QUEEN, KING };

// Value = 8 * colour + type. 6 and 7 are a nameless gap; NO_PIECE (14) still owns a bitboard
// slot and hash keys, so every per-piece table has 15 rows.
enum Piece : int {
    WHITE_PAWN, WHITE_KNIGHT, WHITE_BISHOP, WHITE_ROOK, WHITE_QUEEN, WHITE_KING,
    BLACK_PAWN = 8, BLACK_KNIGHT, BLACK_BISHOP, BLACK_ROOK, BLACK_QUEEN, BLACK_KING,
    NO_PIECE
};

// clang-format off
enum Square : int {
    a1, b1, c1, d1, e1, f1, g1, h1,
    a2, b2, c2, d2, e2, f2, g2, h2,
    a3, b3, c3, d3, e3, f3, g3, h3,
    a4, b4, c4, d4, e4, f4, g4, h4,
    a5, b5, c5, d5, e5, f5, g5, h5,
    a6, b6, c6, d6, e6, f6, g6, h6,
    a7, b7, c7, d7, e7, f7, g7, h7,
    a8, b8, c8, d8, e8, f8, g8, h8,
    NO_SQUARE
};
// clang-format on

constexpr Square operator+(Square s, Direction d) { return Square(int(s) + int(d)); }
constexpr Square operator-(Square s, Direction d) { return Square(int(s) - int(d)); }

using Bitboard = uint64_t;

// Bit i is square i: a1 is bit 0, h1 bit 7, a8 bit 56, h8 bit 63.
namespace detail {
constexpr std::array<Bitboard, 65> make_square_bb() {
    std::array<Bitboard, 65> t{};
    for (int s = 0; s < 64; s++) t[s] = Bitboard(1) << s;
    t[64] = 0;
    return t;
}
constexpr std::array<Bitboard, 8> make_file_masks() {
    std::array<Bitboard, 8> t{};
    for (int f = 0; f < 8; f++) t[f] = Bitboard(0x0101010101010101) << f;
    return t;
}
constexpr std::array<Bitboard, 8> make_rank_masks() {
    std::array<Bitboard, 8> t{};
    for (int r = 0; r < 8; r++) t[r] = Bitboard(0xff) << (8 * r);
    return t;
}
// anti = false: rank - file + 7 == k; anti = true: rank + file == k.
constexpr std::array<Bitboard, 15> make_diagonal_masks(bool anti) {
    std::array<Bitboard, 15> t{};
    for (int s = 0; s < 64; s++) {
        int k = anti ? (s >> 3) + (s & 7) : 7 + (s >> 3) - (s & 7);
        t[k] |= Bitboard(1) << s;
    }
    return t;
}
}  // namespace detail

// Entry 64 (NO_SQUARE) is the empty set, so an absent en passant square reads as no square.
inline constexpr std::array<Bitboard, 65> SQUARE_BB = detail::make_square_bb();
inline constexpr std::array<Bitboard, 8> MASK_FILE = detail::make_file_masks();
inline constexpr std::array<Bitboard, 8> MASK_RANK = detail::make_rank_masks();
inline constexpr std::array<Bitboard, 15> MASK_DIAGONAL = detail::make_diagonal_masks(false);
inline constexpr std::array<Bitboard, 15> MASK_ANTI_DIAGONAL = detail::make_diagonal_masks(true);

// FEN piece letters by Piece value; "~" and ">" stand at the nameless 6 and 7, "." is NO_PIECE.
inline constexpr const char* PIECE_STR = "PNBRQK~>pnbrqk.";

// clang-format off
inline constexpr const char* SQSTR[65] = {
    "a1", "b1", "c1", "d1", "e1", "f1", "g1", "h1",
    "a2", "b2", "c2", "d2", "e2", "f2", "g2", "h2",
    "a3", "b3", "c3", "d3", "e3", "f3", "g3", "h3",
    "a4", "b4", "c4", "d4", "e4", "f4", "g4", "h4",
    "a5", "b5", "c5", "d5", "e5", "f5", "g5", "h5",
    "a6", "b6", "c6", "d6", "e6", "f6", "g6", "h6",
    "a7", "b7", "c7", "d7", "e7", "f7", "g7", "h7",
    "a8", "b8", "c8", "d8", "e8", "f8", "g8", "h8",
    "None"
};
// clang-format on

// The clocks are missing on purpose: the reader supplies 0 and 1.
inline constexpr const char* DEFAULT_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -";

constexpr int file_index(Square s) { return s & 7; }
constexpr int rank_index(Square s) { return s >> 3; }
constexpr int diagonal_index(Square s) { return 7 + rank_index(s) - file_index(s); }
constexpr int anti_diagonal_index(Square s) { return rank_index(s) + file_index(s); }

// A side's own numbering: rank index 1 seen from Black is board rank 7.
constexpr int rank_seen_from(Color c, int r) { return c == WHITE ? r : 7 - r; }
constexpr Direction direction_seen_from(Color c, Direction d) {
    return c == WHITE ? d : Direction(-int(d));
}

constexpr Piece piece_of(Color c, PieceType t) { return Piece((int(c) << 3) + int(t)); }
constexpr PieceType piece_type_of(Piece p) { return PieceType(p & 7); }
constexpr Color piece_color_of(Piece p) { return Color(p >> 3); }
