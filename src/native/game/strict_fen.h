#pragma once

#include <cstddef>
#include <cstdint>

#include "core/position.h"

namespace qvk::game {

// Why a FEN text was refused. The first group are the refusals of python-chess's set_fen, checked
// in its order; the second are positions this layer cannot play, checked after the text is read.
enum class FenError : int {
    OK = 0,
    EMPTY,
    TURN,
    CASTLING,
    EN_PASSANT,
    HALFMOVE,
    HALFMOVE_NEGATIVE,
    HALFMOVE_TOO_LARGE,
    FULLMOVE,
    FULLMOVE_NEGATIVE,
    FULLMOVE_TOO_LARGE,
    EXTRA_PARTS,
    BOARD_ROWS,
    BOARD_DIGITS,
    BOARD_TILDE,
    BOARD_CHARACTER,
    BOARD_COLUMNS,
    CASTLING_CHESS960,
    WHITE_KING_MISSING,
    WHITE_KINGS_EXTRA,
    BLACK_KING_MISSING,
    BLACK_KINGS_EXTRA,
    PAWN_ON_BACK_RANK,
    KINGS_ADJACENT,
    OPPOSITE_CHECK,
    EN_PASSANT_INVALID,
};

// Clocks beyond this are refused rather than carried as arbitrary-size integers; parsing checks the
// bound after each digit, and ten times it still fits an int64_t.
constexpr int64_t MAX_CLOCK = int64_t(1) << 53;

// A position read from FEN text: what Game loads into the core.
struct FenFields {
    Piece board[NSQUARES];
    Bitboard pieces[NPIECES];  // the same placement, one set per piece value
    Color turn;
    uint8_t castling;  // CastlingRight bits, already cleaned as python-chess cleans them
    Square ep;         // NO_SQUARE or a square that follows a double push
    int64_t halfmove;
    int64_t fullmove;
};

// Reads FEN text with python-chess's strictness (fields split at ASCII whitespace, as str.split()
// does for ASCII text), then refuses positions the core cannot play. `out` is complete only on OK.
FenError read_fen(const char* text, size_t len, FenFields& out);

}  // namespace qvk::game
