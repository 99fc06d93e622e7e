#include "game_walk.h"

#include <algorithm>
#include <climits>

#include "batch/legality.h"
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

bool GameWalk::start(const batch::PackedPosition& s, std::string& why) {
    nlegal_ = -1;
    if (!batch::unpack(s, pos_, why)) return false;
    if (const char* reason = batch::illegal_reason(pos_)) {
        why = std::string("illegal position: ") + reason;
        return false;
    }
    return true;
}

void GameWalk::list() {
    Move* end = pos_.turn() == WHITE ? pos_.generate_legals<WHITE>(legal_) : pos_.generate_legals<BLACK>(legal_);
    nlegal_ = int(end - legal_);
    // With the moves listed, the square of an en passant capture that is not legal says nothing.
    Square& ep = pos_.history[pos_.ply()].epsq;
    if (ep != NO_SQUARE) {
        const Square skipped = ep;
        ep = NO_SQUARE;
        for (int i = 0; i < nlegal_; i++)
            if (legal_[i].flags() == EN_PASSANT) ep = skipped;
    }
}

void GameWalk::pack(batch::PackedPosition& out) { batch::pack(position(), out); }

void GameWalk::play(Move m) {
    if (pos_.ply() == MAX_PLY) pos_.rebase_history();
    const bool zeroing = piece_type_of(pos_.at(m.from())) == PAWN || (m.flags() & CAPTURE_BIT);
    if (pos_.turn() == WHITE) {
        pos_.play<WHITE>(m);
    } else {
        pos_.play<BLACK>(m);
        if (pos_.fullmove < INT32_MAX) pos_.fullmove++;
    }
    pos_.halfmove = zeroing ? 0 : pos_.halfmove + (pos_.halfmove < INT32_MAX);
    nlegal_ = -1;
}

}  // namespace qvk::data
