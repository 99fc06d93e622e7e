#pragma once

#include <cstddef>

#include "game/game.h"

namespace qvk::game {

// Room for the longest SAN ("Qa1xb2#" is 7; "exd8=Q+" is 7) with a margin.
constexpr int SAN_BUFFER = 16;  // long algebraic notation ("Qa1xb2+" with the from-square) fits too

// The SAN of a legal move of the side to move, exactly as python-chess writes it, or with
// long_form its long algebraic notation (lan()); returns the length.
int write_san(Game& g, Move m, char* out, bool long_form = false);

enum class SanStatus : int {
    MOVE = 0,
    NULL_MOVE,
    INVALID,            // not SAN at all
    MULTI_LEG,          // holds a comma
    ILLEGAL,            // no legal move fits
    AMBIGUOUS,          // more than one legal move fits
    MISSING_PROMOTION,  // a fully given pawn move onto the last rank without its piece
    NO_MATCHING,        // a fully given from-to move that is not legal
};

struct SanResult {
    SanStatus status;
    Move move;
    int index;  // of the move in g.legal_moves() for MOVE (parse_san); -1 from resolve_san
    // For NO_MATCHING: the squares as written, and the move python-chess looked for.
    int from, to, sought_to, sought_promotion;
};

// Reads SAN as python-chess's parse_san does, against the legal moves of the side to move.
SanResult parse_san(Game& g, const char* s, size_t n);

// The same reading, with the same answers, without listing the legal moves where the SAN names a
// piece kind or a pawn: the pieces that reach the destination are found from the attack tables and
// each is judged alone. The index of a move is left at -1. What a reader of many games uses.
SanResult resolve_san(Game& g, const char* s, size_t n);

enum class UciStatus : int { MOVE = 0, NULL_MOVE, INVALID, SAME_SQUARES, LENGTH, DROP };

// Reads UCI text as python-chess's Move.from_uci does; a well-formed drop ("N@f3") is reported as
// DROP, since standard chess has no use for it. On MOVE, `out` holds the move.
UciStatus parse_uci(const char* s, size_t n, PyMove& out);

}  // namespace qvk::game
