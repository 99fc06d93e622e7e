#pragma once

#include "game/game.h"

namespace qvk::game {

// How a game ended; the values are python-chess's Termination values.
enum class Termination : int {
    NONE = 0,
    CHECKMATE = 1,
    STALEMATE = 2,
    INSUFFICIENT_MATERIAL = 3,
    SEVENTYFIVE_MOVES = 4,
    FIVEFOLD_REPETITION = 5,
    FIFTY_MOVES = 6,
    THREEFOLD_REPETITION = 7,
};

// python-chess's definitions, over the exact position keys (never a false draw from a hash clash).
bool has_insufficient_material(const Position& p, Color c);
bool is_insufficient_material(const Position& p);
inline bool has_insufficient_material(const Game& g, Color c) {
    return has_insufficient_material(g.position(), c);
}
bool is_checkmate(Game& g);
bool is_stalemate(Game& g);
// Whether the current position has occurred `count` times since the last irreversible move.
bool is_repetition(const Game& g, int count);
bool can_claim_threefold_repetition(Game& g);
bool can_claim_fifty_moves(Game& g);
// The side that moves next reached the clock with a move still to make.
bool is_halfmoves(Game& g, int64_t n);
Termination outcome(Game& g, bool claim_draw);

}  // namespace qvk::game
