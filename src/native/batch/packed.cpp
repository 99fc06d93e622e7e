#include "packed.h"

namespace qvk::batch {

const char* status_text(uint8_t status) {
    switch (status) {
    case STATUS_OK: return "a position";
    case STATUS_BAD_FEN: return "FEN text that does not parse";
    case STATUS_ILLEGAL: return "an illegal position";
    case STATUS_ILLEGAL_MOVE: return "a move that is not legal";
    default: return "an unknown status";
    }
}

void pack(const Position& p, PackedPosition& out) {
    out = PackedPosition{};
    const auto both = [&p](PieceType t) { return p.bitboard_of(WHITE, t) | p.bitboard_of(BLACK, t); };
    // Bit k of a piece's code (type + 1, plus 8 for Black): bit 0 for pawns, bishops and queens,
    // bit 1 for knights, bishops and kings, bit 2 for rooks, queens and kings.
    out.board[0] = both(PAWN) | both(BISHOP) | both(QUEEN);
    out.board[1] = both(KNIGHT) | both(BISHOP) | both(KING);
    out.board[2] = both(ROOK) | both(QUEEN) | both(KING);
    out.board[3] = p.all_pieces<BLACK>();
    out.halfmove = p.halfmove;
    out.fullmove = p.fullmove;
    out.turn = uint8_t(p.turn());
    const UndoInfo& now = p.history[p.ply()];
    out.castling = uint8_t((now.entry & WHITE_OO_MASK ? 0 : CASTLE_K) | (now.entry & WHITE_OOO_MASK ? 0 : CASTLE_Q) |
                           (now.entry & BLACK_OO_MASK ? 0 : CASTLE_k) | (now.entry & BLACK_OOO_MASK ? 0 : CASTLE_q));
    out.ep = uint8_t(now.epsq);
}

bool unpack(const PackedPosition& r, Position& p, std::string& why) {
    // 1. The fields, each in its range.
    if (r.status != STATUS_OK) {
        why = std::string("the row holds no position (status ") + std::to_string(r.status) + ": " +
              status_text(r.status) + ")";
        return false;
    }
    if (r.turn > 1) {
        why = "turn must be 0 or 1, got " + std::to_string(r.turn);
        return false;
    }
    if (r.castling > 15) {
        why = "castling must be 0-15, got " + std::to_string(r.castling);
        return false;
    }
    if (r.ep > NO_SQUARE) {
        why = "ep must be 0-64, got " + std::to_string(r.ep);
        return false;
    }
    // A later layout may use these; this one refuses such a record rather than misread it.
    if (r.reserved[0] | r.reserved[1] | r.reserved[2] | r.reserved[3]) {
        why = "reserved bytes must be zero";
        return false;
    }
    // 2. Piece codes 7 and 15 (all three low bits) and 8 (the colour bit alone) name no piece.
    const Bitboard occupied = r.board[0] | r.board[1] | r.board[2];
    const Bitboard nameless = (r.board[0] & r.board[1] & r.board[2]) | (r.board[3] & ~occupied);
    if (nameless) {
        const Square s = first_square(nameless);
        int code = 0;
        for (int k = 0; k < 4; k++) code |= int((r.board[k] >> s) & 1) << k;
        why = "piece code " + std::to_string(code) + " on " + SQSTR[s] + " names no piece";
        return false;
    }
    // 3. Load.
    Bitboard types[NPIECE_TYPES];
    type_sets(r.board, types);
    Bitboard sets[NPIECES] = {};
    for (int t = PAWN; t <= KING; t++) {
        sets[piece_of(WHITE, PieceType(t))] = types[t] & ~r.board[3];
        sets[piece_of(BLACK, PieceType(t))] = types[t] & r.board[3];
    }
    Position::set_pieces(sets, Color(r.turn), p);
    Bitboard entry = ALL_CASTLING_MASK;
    if (r.castling & CASTLE_K) entry &= ~WHITE_OO_MASK;
    if (r.castling & CASTLE_Q) entry &= ~WHITE_OOO_MASK;
    if (r.castling & CASTLE_k) entry &= ~BLACK_OO_MASK;
    if (r.castling & CASTLE_q) entry &= ~BLACK_OOO_MASK;
    p.history[0].entry = entry;
    p.history[0].epsq = Square(r.ep);
    p.halfmove = r.halfmove;
    p.fullmove = r.fullmove;
    return true;
}

}  // namespace qvk::batch
