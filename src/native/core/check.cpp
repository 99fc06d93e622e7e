#include "core/check.h"

#include <cstdio>
#include <cstdlib>

#include "core/bitboard.h"

namespace {

bool fail(std::string* why, const std::string& reason) {
    if (why) *why = reason;
    return false;
}

std::string hex(uint64_t v) {
    char text[19];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(v));
    return text;
}

std::string piece_name(int pc) { return std::to_string(pc) + " (" + PIECE_STR[pc] + ")"; }

std::string shows_no_piece(int s, int value) {
    return std::string("square ") + SQSTR[s] + " shows " + std::to_string(value) + ", which is no piece";
}

}  // namespace

bool position_is_consistent(const Position& p, bool require_kings, std::string* why) {
    // 1. Every square shows a piece or NO_PIECE; the nameless values are no piece.
    Bitboard shown[NPIECES] = {};
    for (int s = 0; s < NSQUARES; s++) {
        const unsigned pc = unsigned(p.at(Square(s)));
        if (pc >= unsigned(NPIECES)) return fail(why, shows_no_piece(s, int(pc)));
        shown[pc] |= SQUARE_BB[s];
    }
    if (shown[6] | shown[7]) {
        const Square s = first_square(shown[6] | shown[7]);
        return fail(why, shows_no_piece(s, p.at(s)));
    }
    shown[NO_PIECE] = 0;

    // 2. Each bitboard holds exactly the squares showing its piece, so the bitboards are disjoint
    // and their union is the occupancy; the slots 6, 7 and NO_PIECE stay empty.
    for (int pc = 0; pc < NPIECES; pc++) {
        const Bitboard bb = p.bitboard_of(Piece(pc));
        if (bb != shown[pc])
            return fail(why, "bitboard of piece " + piece_name(pc) + " is " + hex(bb) +
                                 ", the board shows it on " + hex(shown[pc]));
    }

    // 3. The incremental hash is the one recomputed from the board.
    if (p.get_hash() != p.compute_hash())
        return fail(why, "hash " + hex(p.get_hash()) + " differs from the board's " + hex(p.compute_hash()));

    // 4. Side to move and ply.
    if (p.turn() != WHITE && p.turn() != BLACK)
        return fail(why, "side to move " + std::to_string(int(p.turn())) + " is no colour");
    if (p.ply() < 0 || p.ply() > MAX_PLY)
        return fail(why, "ply " + std::to_string(p.ply()) + " is outside the history");

    // 5. One king a side, where the caller requires it.
    if (require_kings) {
        for (const Color c : {WHITE, BLACK}) {
            const int kings = count_bits(p.bitboard_of(c, KING));
            if (kings != 1)
                return fail(why, std::string(c == WHITE ? "White" : "Black") + " has " + std::to_string(kings) +
                                     " kings");
        }
    }
    return true;
}

void assert_consistent(const Position& p, const char* after) {
    std::string why;
    if (position_is_consistent(p, false, &why)) return;
    std::fprintf(stderr, "quorvik: inconsistent position after %s: %s\n", after, why.c_str());
    std::abort();
}
