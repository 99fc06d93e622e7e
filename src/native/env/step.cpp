#include "env/step.h"

#include <cstring>

namespace qvk::env {

int legal_moves(Position& p, Move* out) {
    return int((p.turn() == WHITE ? p.generate_legals<WHITE>(out) : p.generate_legals<BLACK>(out)) - out);
}

bool find_action(const Position& p, const Move* moves, int count, int64_t action, Move& found) {
    ActionTarget target;
    if (!decode_action(p.turn(), action, target)) return false;
    for (int i = 0; i < count; i++)
        if (names(target, moves[i])) {
            found = moves[i];
            return true;
        }
    return false;
}

bool action_is_legal(const GameRecord& r, int64_t action, Scratch& s) {
    r.load(s.pos);
    const int count = legal_moves(s.pos, s.moves);
    Move m;
    return find_action(s.pos, s.moves, count, action, m);
}

void list_moves(const GameRecord& r, Scratch& s) {
    if (r.over()) {
        s.count = -1;
        return;
    }
    r.load(s.pos);
    s.count = legal_moves(s.pos, s.moves);
}

StepResult step(GameRecord& r, int64_t action, Rules rules, int32_t max_steps, Scratch& s, bool loaded) {
    StepResult out;
    // 1. A finished game: nothing happens (pgx's rule).
    if (r.over()) {
        out.terminated = r.terminated();
        out.truncated = r.truncated();
        s.count = -1;
        return out;
    }
    // 2. The action's move; an illegal action ends the game against the mover.
    if (!loaded) r.load(s.pos);
    int count = legal_moves(s.pos, s.moves);
    Move m;
    if (!find_action(s.pos, s.moves, count, action, m)) {
        r.termination = ILLEGAL_ACTION;
        r.illegal_action = int16_t(action);
        if (r.steps != INT32_MAX) r.steps++;
        out.reward = -1;
        out.terminated = true;
        s.count = -1;
        return out;
    }
    // 3. Play it and judge the position reached.
    r.play(s.pos, m);
    count = legal_moves(s.pos, s.moves);
    const bool check = s.pos.turn() == WHITE ? s.pos.in_check<WHITE>() : s.pos.in_check<BLACK>();
    Termination t = judge(r, s.pos, count, check, rules);
    if (t == NOT_OVER && r.steps >= max_steps) t = STEP_LIMIT;
    r.termination = t;
    out.reward = t == CHECKMATE ? 1.0f : 0.0f;
    out.terminated = r.terminated();
    out.truncated = r.truncated();
    s.count = r.over() ? -1 : count;
    return out;
}

int winner(const GameRecord& r) {
    // Both ends with a winner leave the loser to move: the mated side, or the side whose action
    // was illegal (its position is kept).
    if (r.termination == CHECKMATE || r.termination == ILLEGAL_ACTION) return r.position.turn ^ 1;
    return -1;
}

void write_mask(const Scratch& s, Color mover, bool bits, uint8_t* row) {
    const size_t width = bits ? ACTIONS / 8 : ACTIONS;
    if (s.count < 0) {
        std::memset(row, bits ? 0xff : 1, width);
        return;
    }
    const Move* b = s.moves;
    const Move* e = s.moves + s.count;
    if (bits) {
        // Bits gather in words of our own (little-endian: bit a % 8 of byte a / 8), which the
        // compiler keeps apart from the row, then go out in one copy.
        uint64_t words[ACTIONS / 64] = {};
        for (const Move* m = b; m != e; m++) {
            const int a = action_of(mover, *m);
            words[a >> 6] |= uint64_t(1) << (a & 63);
        }
        std::memcpy(row, words, sizeof words);
        return;
    }
    std::memset(row, 0, width);
    for (const Move* m = b; m != e; m++) row[action_of(mover, *m)] = 1;
}

}  // namespace qvk::env
