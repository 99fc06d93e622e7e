#pragma once

// When a game ends, by either rule set:
//
// - PGX: pgx's chess (pgx 2.6): no legal move, 100 plies without a pawn move or capture, its
//   insufficient-material rule, a third occurrence of its position key (which counts the square
//   any double push skipped).
// - FIDE: python-chess's is_game_over(), is_fifty_moves() and is_repetition(3): checkmate,
//   stalemate, insufficient material, 100 plies without a pawn move or capture while a move is
//   left, a third occurrence since the last irreversible move.
//
// Either way checkmate is the only end with a winner.

#include <cstdint>

#include "env/record.h"

namespace qvk::env {

enum class Rules : uint8_t { PGX = 0, FIDE = 1 };

// pgx's rule (OpenSpiel's): the kings alone, a king with one knight or bishop against a king, or
// kings and bishops that all stand on squares of one colour.
bool pgx_insufficient_material(const Position& p);

// How the game at record r ends, or NOT_OVER; p holds r's position, with `legal` legal moves and
// the mover in check or not. The step limit is the caller's.
Termination judge(const GameRecord& r, const Position& p, int legal, bool in_check, Rules rules);

}  // namespace qvk::env
