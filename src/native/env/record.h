#pragma once

// One game as a fixed-size record: the current position, the boards of the seven positions before
// it (what an observation's history shows), the repetition keys since the last irreversible move,
// the step count and how the game ended. The record is plain data (its bytes are a row of
// quorvik.env.STATE_DTYPE), advanced by plain moves, with no env around it: a data pipeline that
// replays stored games gets the same records, and so the same observations, as the env.
//
// Within the repetition window (the positions since the last pawn move, capture or change of
// castling rights) pawns, material and castling rights are fixed, and only the first position can
// carry an en passant square. So a key covers placement, side to move and castling rights, and the
// first position's en passant square is kept aside as two flags: pgx counts any square a double
// push skipped, python-chess only one with a legal capture. The position is a packed record like
// any other (an en passant square only where a capture is legal); the square the last double push
// skipped, which pgx's rules read, is kept beside it.

#include <cstdint>
#include <type_traits>

#include "core/packed.h"
#include "core/movegen.h"
#include "core/position.h"
#include "core/rules.h"

namespace qvk::env {

constexpr int HISTORY = 8;  // positions an observation shows, the current one first
// Both rule sets end a game once 100 plies pass without a pawn move or capture, so the window
// holds at most 101 positions of a game still running.
constexpr int WINDOW = 101;

// How a game ended, in the order a position that ends it several ways is reported.
enum Termination : uint8_t {
    NOT_OVER = 0,
    CHECKMATE = 1,
    INSUFFICIENT_MATERIAL = 2,
    STALEMATE = 3,
    HALFMOVES = 4,      // 100 plies without a pawn move or capture
    REPETITION = 5,     // a third occurrence
    STEP_LIMIT = 6,     // max_steps: a cut, not an end by the rules
    ILLEGAL_ACTION = 7,
};
constexpr int TERMINATIONS = 8;

// window_ep bits: the first position of the window has an en passant square (after any double
// push), and one a legal capture can use; or it is pgx's initial state, whose hash is a constant
// that no position's computed hash equals, so pgx never finds it repeated.
constexpr uint8_t EP_ANY = 1, EP_LEGAL = 2, PGX_INITIAL = 4;
// What keeps the window's first position from matching a later one, by rule set.
constexpr uint8_t PGX_UNMATCHED = EP_ANY | PGX_INITIAL, FIDE_UNMATCHED = EP_LEGAL;

struct GameRecord {
    PackedPosition position;
    uint64_t history[HISTORY - 1][4];  // earlier boards as quad bitboards, newest first; zero when absent
    uint64_t keys[WINDOW];             // the window's keys, oldest first; the last is the position's
    int32_t steps;                     // plies played since the start
    int16_t illegal_action;            // the action that ended the game, or -1
    uint8_t key_count;                 // 1 .. WINDOW
    uint8_t history_count;             // 0 .. HISTORY - 1
    uint8_t repeated;                  // bit i: the position i plies back occurs again in the game
    uint8_t termination;               // Termination
    uint8_t window_ep;                 // EP_ANY | EP_LEGAL | PGX_INITIAL
    uint8_t skipped;                   // the square the last double push skipped, else 64
    uint8_t reserved[4];               // zero

    // Starts a game at p (ply 0 of a loaded position), with no history.
    void start(const Position& p);
    // Plays legal move m on p, which holds this record's position, and records it.
    void play(Position& p, Move m);
    // Loads the position into p (a record made by start/play or checked by validate).
    void load(Position& p) const;

    bool over() const { return termination != NOT_OVER; }
    bool truncated() const { return termination == STEP_LIMIT; }
    bool terminated() const { return over() && !truncated(); }
    // Occurrences of the current position in the window, with the first position left out when it
    // has any of the `unmatched` bits (PGX_UNMATCHED or FIDE_UNMATCHED).
    int occurrences(uint8_t unmatched) const;
};
static_assert(sizeof(GameRecord) == 1096, "the record layout is quorvik.env.STATE_DTYPE");
static_assert(std::is_trivially_copyable<GameRecord>::value, "records are copied as bytes");

// The repetition key of a position: placement, side to move and castling rights.
uint64_t position_key(const Position& p);

}  // namespace qvk::env
