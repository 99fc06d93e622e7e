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

// A position read from FEN text: what Game loads.
struct FenFields {
    Piece board[NSQUARES];
    Bitboard pieces[NPIECES];  // the same placement, one set per piece value
    Color turn;
    uint8_t castling;  // CastlingRights bits, already cleaned as python-chess cleans them
    Square ep;         // NO_SQUARE or, on a playable position, a square that follows a double push
    int64_t halfmove;
    int64_t fullmove;
    // read_fen fills these; other producers (quorvik.batch) keep the defaults: a playable position
    // whose castling rights are the cleaned ones.
    bool playable = true;           // the core can play it as given (no rights to clean away)
    bool raw_castling_given = false;
    Bitboard raw_castling = 0;      // python-chess's castling_rights before cleaning
    Bitboard promoted = 0;          // pieces marked "~"
};

// Reads FEN text with python-chess's strictness (fields split at ASCII whitespace, as str.split()
// does for ASCII text). Any position python-chess reads is OK; `playable` says whether the core can
// play it. `out` is complete only on OK.
FenError read_fen(const char* text, size_t len, FenFields& out);

// The placement field alone (python-chess's set_board_fen, after its own checks for blanks), into
// out.board, out.pieces and out.promoted.
FenError read_placement(const char* text, size_t len, FenFields& out);

// A castling field alone (python-chess's set_castling_fen) against the pieces of a placement:
// the rook squares granted, before cleaning. An empty text or "-" grants none.
FenError read_castling_field(const char* text, size_t len, const Bitboard* pieces, Bitboard& raw);

// Why the core cannot play a position read_fen accepted (FenError::OK when it can, castling rights
// cleaned).
FenError playable_error(const FenFields& f);

}  // namespace qvk::game
