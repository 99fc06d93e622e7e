#pragma once

// python-chess's move rules on any board, the ones editing can make that the core's generator cannot
// play: no king or several, pawns on a back rank, the side not to move in check, castling rights
// and en passant squares of any kind. Written once, step for step as python-chess decides, so that
// every answer (moves, checks, the position after a move) is python-chess's. The core's generator
// plays every other board; this is the slow, exact path.

#include <cstdint>

#include "game/attack_queries.h"
#include "game/game.h"

namespace qvk::game {

// Room for every move python-chess lists on any board (game.h).
constexpr int FREE_MAX_MOVES = MOVE_LIST_SIZE;

// Moves in python-chess's order, as PyMoves; each call returns the number written to `out`
// (FREE_MAX_MOVES entries). The masks select from- and to-squares as python-chess applies them
// (castling by the rook's square).
int pseudo_legal_moves(const Bits& b, Bitboard from_mask, Bitboard to_mask, PyMove* out);
int pseudo_legal_ep(const Bits& b, Bitboard from_mask, Bitboard to_mask, PyMove* out);
int castling_moves(const Bits& b, Bitboard from_mask, Bitboard to_mask, PyMove* out);
int legal_moves(const Bits& b, Bitboard from_mask, Bitboard to_mask, PyMove* out);
int legal_ep(const Bits& b, Bitboard from_mask, Bitboard to_mask, PyMove* out);
bool has_legal_move(const Bits& b);

// python-chess's judgements of a move (meant for pseudo-legal moves, defined for any).
bool is_castling(const Bits& b, PyMove m);
bool is_en_passant(const Bits& b, PyMove m);
bool is_capture(const Bits& b, PyMove m);
bool is_zeroing(const Bits& b, PyMove m);
bool is_pseudo_legal(const Bits& b, PyMove m);
bool is_into_check(const Bits& b, PyMove m);
// Moves the castling rights lose for good (python-chess's _reduces_castling_rights).
bool reduces_castling_rights(const Bits& b, PyMove m);

// A king's step onto its own corner rook read as the castling move it stands for (e1h1 -> e1g1),
// and back: python-chess's reading of moves in standard chess.
PyMove castling_to_standard(const Bits& b, PyMove m);

// What python-chess's push does besides the board: the clocks and the promoted pieces.
struct Counters {
    int64_t halfmove;
    int64_t fullmove;
    Bitboard promoted;
};

// Plays m (pseudo-legal, or the null move 0) as python-chess's push does. b.castling becomes the
// rights after the move; with moves on the stack python-chess no longer cleans them, so they are
// also what the next generation uses.
void push(Bits& b, PyMove m, Counters& c);

// The core move kinds that describe a free move, for SAN and the move triples.
Move describe(const Bits& b, PyMove m);

}  // namespace qvk::game
