/*
 * Replays a game from a packed start, caching the legal move list once per ply. An nlegal_ of -1
 * marks the list as stale: start and play set it so, and legal_count, legal_moves and pack rebuild
 * it on first use. Building the list also finds legal_ep_, the en passant square that pack writes
 * only when a capture onto it is legal.
 */
#include "data/game_walk.h"

#include "batch/legality.h"
#include "core/rules.h"
#include "pgn/board_link.h"

#include <stdexcept>
#include <string>

namespace qvk::data {

const PackedPosition& standard_start() {
    static const PackedPosition start = [] {
        PackedPosition r;
        std::string why;
        if (!pgn::PgnBoard().pack(r, why)) throw std::logic_error("the standard start: " + why);
        return r;
    }();
    return start;
}

bool GameWalk::start(const PackedPosition& s, bool record, bool standard, std::string& why) {
    // The list is made stale first, so a failed start leaves no list from the previous game.
    nlegal_ = -1;
    if (!unpack(s, pos_, why)) return false;
    if (const char* reason = batch::illegal_reason(pos_)) {
        why = std::string("illegal position: ") + reason;
        return false;
    }
    recording_ = record;
    if (record) {
        record_.start(pos_);
        if (standard) record_.window_ep |= env::PGX_INITIAL;
    }
    return true;
}

void GameWalk::list() {
    nlegal_ = int(pos_.generate_legals(legal_) - legal_);
    legal_ep_ = NO_SQUARE;
    for (int i = 0; i < nlegal_; i++)
        if (legal_[i].flags() == EN_PASSANT) legal_ep_ = legal_[i].to();
}

void GameWalk::pack(PackedPosition& out) {
    legal_moves();  // the legal en passant square comes with the list
    std::string why;
    if (!qvk::pack(pos_, legal_ep_, pos_.halfmove, pos_.fullmove, out, why)) throw std::logic_error(why);
}

void GameWalk::play(Move m) {
    if (recording_) {
        record_.play(pos_, m);  // plays m on pos_ as below, and rebases its history
    } else {
        play_move(pos_, m);
        // Without recording, the history is rebased here at MAX_PLY, so that a game longer than
        // that can go on.
        if (pos_.ply() == MAX_PLY) pos_.rebase_history();
    }
    nlegal_ = -1;
}

}  // namespace qvk::data
