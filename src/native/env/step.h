#pragma once

// One step of one game record: the action's move, the record advanced, the end judged, and the
// legal moves of the position reached left in the scratch for the mask.

#include <cstdint>

#include "core/actions.h"
#include "env/record.h"
#include "env/rules.h"

namespace qvk::env {

struct Scratch {
    Position pos;
    Move moves[MAX_MOVES];
    int count = -1;  // legal moves in `moves`; -1 when the game is over (every action allowed)
};

struct StepResult {
    float reward = 0;  // the mover's: 1 for a mate, -1 for an illegal action
    bool terminated = false;
    bool truncated = false;
};

// The legal moves of p's side to move into out; their number.
int legal_moves(Position& p, Move* out);

// The legal move that action names in p, whose legal moves are moves[0 .. count); false for none.
bool find_action(const Position& p, const Move* moves, int count, int64_t action, Move& found);

// Whether action is legal in r's position (s is scratch).
bool action_is_legal(const GameRecord& r, int64_t action, Scratch& s);

// Steps r by action (0 .. ACTIONS - 1): a finished game stays as it is with reward 0. max_steps
// plies cut the game. Leaves the legal moves of r's new position in s. With loaded, s.pos already
// holds r's position.
StepResult step(GameRecord& r, int64_t action, Rules rules, int32_t max_steps, Scratch& s, bool loaded = false);

// The legal moves of r's position into s (count -1 when r is over).
void list_moves(const GameRecord& r, Scratch& s);

// Who won a finished record: 0 White, 1 Black, -1 nobody.
int winner(const GameRecord& r);

// The mask row of s's moves (every action when s.count is -1): ACTIONS bools, or bits (bit a % 8
// of byte a / 8).
void write_mask(const Scratch& s, Color mover, bool bits, uint8_t* row);

}  // namespace qvk::env
