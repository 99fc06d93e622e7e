#include "core/packed.h"

#include "core/rules.h"

namespace qvk {

const char* status_text(uint8_t status) {
    switch (status) {
    case STATUS_OK: return "a position";
    case STATUS_BAD_FEN: return "FEN text that does not parse";
    case STATUS_ILLEGAL: return "an illegal position";
    case STATUS_ILLEGAL_MOVE: return "a move that is not legal";
    default: return "an unknown status";
    }
}

bool pack(const Position& p, Square legal_ep, int64_t halfmove, int64_t fullmove, PackedPosition& out,
          std::string& why) {
    out = PackedPosition{};
    if (halfmove < INT32_MIN || halfmove > INT32_MAX || fullmove < INT32_MIN || fullmove > INT32_MAX) {
        const bool half = halfmove < INT32_MIN || halfmove > INT32_MAX;
        why = (half ? "halfmove clock " + std::to_string(halfmove) : "fullmove number " + std::to_string(fullmove)) +
              " does not fit the record (int32)";
        out.status = STATUS_ILLEGAL;
        return false;
    }
    const auto both = [&p](PieceType t) { return p.bitboard_of(WHITE, t) | p.bitboard_of(BLACK, t); };
    // Bit k of a piece's code (type + 1, plus 8 for Black): bit 0 for pawns, bishops and queens,
    // bit 1 for knights, bishops and kings, bit 2 for rooks, queens and kings.
    out.board[0] = both(PAWN) | both(BISHOP) | both(QUEEN);
    out.board[1] = both(KNIGHT) | both(BISHOP) | both(KING);
    out.board[2] = both(ROOK) | both(QUEEN) | both(KING);
    out.board[3] = p.all_pieces<BLACK>();
    out.halfmove = int32_t(halfmove);
    out.fullmove = int32_t(fullmove);
    out.turn = uint8_t(p.turn());
    out.castling = castling_rights(p);
    out.ep = uint8_t(legal_ep);
    return true;
}

void pack(Position& p, PackedPosition& out) {
    std::string unused;
    pack(p, legal_ep_square(p), p.halfmove, p.fullmove, out, unused);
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
    p.history[0].entry = castling_entry(r.castling);
    p.history[0].epsq = Square(r.ep);
    p.halfmove = r.halfmove;
    p.fullmove = r.fullmove;
    return true;
}

}  // namespace qvk
