#include "game_walk.h"

#include <algorithm>
#include <climits>

#include "batch/legality.h"
#include "game/move_legality.h"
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
    halfmove_ = s.halfmove;
    fullmove_ = s.fullmove;
    return true;
}

void GameWalk::list() {
    Move* end = pos_.turn() == WHITE ? pos_.generate_legals<WHITE>(legal_) : pos_.generate_legals<BLACK>(legal_);
    nlegal_ = int(end - legal_);
}

void GameWalk::pack(batch::PackedPosition& out) {
    batch::pack(pos_, out);
    out.halfmove = int32_t(std::min<int64_t>(halfmove_, INT32_MAX));
    out.fullmove = int32_t(std::min<int64_t>(fullmove_, INT32_MAX));
    out.ep = uint8_t(game::legal_en_passant_square(pos_));
}

void GameWalk::play(Move m) {
    if (pos_.ply() == MAX_PLY) pos_.rebase_history();
    const bool zeroing = piece_type_of(pos_.at(m.from())) == PAWN || (m.flags() & CAPTURE_BIT);
    if (pos_.turn() == WHITE) {
        pos_.play<WHITE>(m);
    } else {
        pos_.play<BLACK>(m);
        ++fullmove_;
    }
    halfmove_ = zeroing ? 0 : halfmove_ + 1;
    nlegal_ = -1;
}

}  // namespace qvk::data
