#include "game_walk.h"

#include "batch/legality.h"
#include "batch/play.h"
#include "pgn/board_link.h"

namespace qvk::data {

const batch::PackedPosition& standard_start() {
    static const batch::PackedPosition start = [] {
        batch::PackedPosition r;
        pgn::PgnBoard().pack(r);
        return r;
    }();
    return start;
}

bool GameWalk::start(const batch::PackedPosition& s, bool record, bool standard, std::string& why) {
    nlegal_ = -1;
    if (!batch::unpack(s, pos_, why)) return false;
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
    Move* end = pos_.turn() == WHITE ? pos_.generate_legals<WHITE>(legal_) : pos_.generate_legals<BLACK>(legal_);
    nlegal_ = int(end - legal_);
    legal_ep_ = NO_SQUARE;
    for (int i = 0; i < nlegal_; i++)
        if (legal_[i].flags() == EN_PASSANT) legal_ep_ = legal_[i].to();
}

void GameWalk::pack(batch::PackedPosition& out) {
    legal_moves();
    batch::pack(pos_, out);
    out.ep = uint8_t(legal_ep_);
}

void GameWalk::play(Move m) {
    if (recording_) {
        record_.play(pos_, m);  // plays m on pos_ as below, and rebases its history
    } else {
        batch::play_move(pos_, m);
        if (pos_.ply() == MAX_PLY) pos_.rebase_history();
    }
    nlegal_ = -1;
}

}  // namespace qvk::data
