/*
 * Converts between a Game's current position and a packed record, on the calling thread. pack_game
 * refuses a board the core cannot play; game_fields unpacks a record, checks it as the facade
 * does, then builds the fields a Game loads.
 */
#include "batch/boards.h"

#include <cstdint>

#include "batch/legality.h"

namespace qvk::batch {

bool pack_game(const game::Game& g, PackedPosition& out, std::string& why) {
    if (g.is_free()) {
        // An edited board the core cannot play (Board.status() names what is wrong).
        why = "the Board holds a position a record cannot: see its status()";
        // The record is zeroed before its status is set, so a refused game leaves no stale fields
        // in out.
        out = PackedPosition{};
        out.status = STATUS_ILLEGAL;
        return false;
    }
    return pack(g.position(), g.legal_ep_square(), g.halfmove(), g.fullmove(), out, why);
}

bool game_fields(const PackedPosition& r, game::FenFields& out, std::string& why) {
    Position p;
    if (!unpack(r, p, why)) return false;
    if (const char* reason = illegal_reason(p)) {
        why = std::string("illegal position: ") + reason;
        return false;
    }
    // Checked after legality, so a row that is illegal and has a negative clock reports the
    // illegal position.
    if (r.halfmove < 0 || r.fullmove < 0) {
        why = r.halfmove < 0 ? "halfmove clock " + std::to_string(r.halfmove) + " is negative"
                             : "fullmove number " + std::to_string(r.fullmove) + " is negative";
        return false;
    }
    for (int s = 0; s < NSQUARES; s++) out.board[s] = p.at(Square(s));
    for (int pc = 0; pc < NPIECES; pc++) out.pieces[pc] = 0;
    for (const Color c : {WHITE, BLACK})
        for (int t = PAWN; t <= KING; t++) out.pieces[piece_of(c, PieceType(t))] = p.bitboard_of(c, PieceType(t));
    out.turn = p.turn();
    const PieceSets sets(p);
    out.castling = castling_rights_in_place(sets, r.castling);
    out.ep = ep_follows_double_push(sets, out.turn, Square(r.ep)) ? Square(r.ep) : NO_SQUARE;
    out.halfmove = r.halfmove;
    // A fullmove of 0, as in a zeroed record, reads as 1; any other non-negative value is kept.
    out.fullmove = r.fullmove == 0 ? 1 : r.fullmove;
    return true;
}

}  // namespace qvk::batch
