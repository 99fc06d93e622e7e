#include "env/record.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "core/rules.h"
#include "game/keys.h"

namespace qvk::env {

uint64_t position_key(const Position& p) {
    uint64_t key = p.get_hash();
    if (p.turn() == BLACK) key ^= game::BLACK_TO_MOVE_KEY;
    const uint8_t rights = castling_rights(p);
    for (int r = 0; r < 4; r++)
        if (rights & (1 << r)) key ^= game::castling_key(r);
    return key;
}

namespace {

// The window's first position: whether it has an en passant square, after any double push and
// where a capture is legal, as the record's position and `skipped` say.
uint8_t window_ep_of(const GameRecord& r) {
    if (r.skipped == NO_SQUARE) return 0;
    return uint8_t(EP_ANY | (r.position.ep != NO_SQUARE ? EP_LEGAL : 0));
}

}  // namespace

void GameRecord::start(const Position& p) {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    Position copy(p);
    pack(copy, position);
    skipped = uint8_t(ep_square(p));
    keys[0] = position_key(p);
    key_count = 1;
    illegal_action = -1;
    window_ep = window_ep_of(*this);
}

void GameRecord::load(Position& p) const {
    std::string why;
    unpack(position, p, why);
    p.history[p.ply()].epsq = Square(skipped);
}

void GameRecord::play(Position& p, Move m) {
    const uint8_t rights_before = position.castling;
    const bool zeroing = is_zeroing(p, m);

    // 1. The board played from joins the history.
    std::memmove(history[1], history[0], sizeof history[0] * (HISTORY - 2));
    std::memcpy(history[0], position.board, sizeof history[0]);
    history_count = uint8_t(std::min(history_count + 1, HISTORY - 1));

    // 2. The move; the core's history is rebased so a game of any length fits it.
    play_move(p, m);
    p.rebase_history();
    pack(p, position);
    skipped = uint8_t(ep_square(p));
    if (steps != INT32_MAX) steps++;

    // 3. The window: a new one after an irreversible move. A full window (only a record whose clock
    // was set back by hand fills it) drops its oldest key.
    const uint64_t key = position_key(p);
    if (zeroing || position.castling != rights_before) {
        std::memset(keys, 0, sizeof keys[0] * key_count);  // records compare as bytes
        key_count = 0;
        window_ep = window_ep_of(*this);
    } else if (key_count >= WINDOW) {
        std::memmove(keys, keys + 1, sizeof keys[0] * (WINDOW - 1));
        key_count = WINDOW - 1;
        window_ep = 0;
    }
    keys[key_count++] = key;

    // 4. pgx's repetition planes: this position, and each earlier one in view that it repeats.
    repeated = uint8_t(repeated << 1);
    for (int i = key_count - 2; i >= 0; i--) {
        if (keys[i] != key || (i == 0 && (window_ep & PGX_UNMATCHED))) continue;
        repeated |= 1;
        const int back = key_count - 1 - i;
        if (back < HISTORY) repeated |= uint8_t(1u << back);
    }
}

int GameRecord::occurrences(uint8_t unmatched) const {
    const int last = key_count - 1;
    int n = 1;
    for (int i = 0; i < last; i++) n += keys[i] == keys[last] && !(i == 0 && (window_ep & unmatched));
    return n;
}

}  // namespace qvk::env
