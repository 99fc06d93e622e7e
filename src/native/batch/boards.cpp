#include "boards.h"

#include <cstdint>

#include "legality.h"

namespace qvk::batch {

bool pack_game(const game::Game& g, PackedPosition& out, std::string& why) {
    if (g.is_free()) {
        // An edited board the core cannot play (Board.status() names what is wrong).
        why = "the Board holds a position a record cannot: see its status()";
        out = PackedPosition{};
        out.status = STATUS_ILLEGAL;
        return false;
    }
    const int64_t halfmove = g.halfmove(), fullmove = g.fullmove();
    if (halfmove > INT32_MAX || fullmove > INT32_MAX) {
        why = (halfmove > INT32_MAX ? "halfmove clock " + std::to_string(halfmove)
                                    : "fullmove number " + std::to_string(fullmove)) +
              " does not fit the record (int32)";
        out = PackedPosition{};
        out.status = STATUS_ILLEGAL;
        return false;
    }
    pack(g.position(), out);
    out.halfmove = int32_t(halfmove);
    out.fullmove = int32_t(fullmove);
    return true;
}

bool game_fields(const PackedPosition& r, game::FenFields& out, std::string& why) {
    Position p;
    if (!unpack(r, p, why)) return false;
    if (const char* reason = illegal_reason(p)) {
        why = std::string("illegal position: ") + reason;
        return false;
    }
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

    const auto has = [&](Piece pc, Square s) { return (p.bitboard_of(pc) & SQUARE_BB[s]) != 0; };
    const bool white_home = has(WHITE_KING, e1), black_home = has(BLACK_KING, e8);
    out.castling = 0;
    if (white_home && (r.castling & CASTLE_K) && has(WHITE_ROOK, h1)) out.castling |= game::WHITE_OO;
    if (white_home && (r.castling & CASTLE_Q) && has(WHITE_ROOK, a1)) out.castling |= game::WHITE_OOO;
    if (black_home && (r.castling & CASTLE_k) && has(BLACK_ROOK, h8)) out.castling |= game::BLACK_OO;
    if (black_home && (r.castling & CASTLE_q) && has(BLACK_ROOK, a8)) out.castling |= game::BLACK_OOO;

    // The square a double push just skipped: on the mover's sixth rank, empty, the pawn beyond it
    // and its starting square empty.
    out.ep = NO_SQUARE;
    if (r.ep != NO_SQUARE) {
        const int ep = r.ep, up = out.turn == WHITE ? 8 : -8;
        if (rank_index(Square(ep)) == (out.turn == WHITE ? 5 : 2) && p.at(Square(ep)) == NO_PIECE &&
            p.at(Square(ep - up)) == piece_of(~out.turn, PAWN) && p.at(Square(ep + up)) == NO_PIECE)
            out.ep = Square(ep);
    }
    out.halfmove = r.halfmove;
    out.fullmove = r.fullmove == 0 ? 1 : r.fullmove;
    return true;
}

}  // namespace qvk::batch
