#include "game/draw.h"

namespace qvk::game {

namespace {

constexpr Bitboard DARK_SQUARES = 0xAA55AA55AA55AA55ull;
constexpr Bitboard LIGHT_SQUARES = ~DARK_SQUARES;

Bitboard both(const Position& p, PieceType t) {
    return p.bitboard_of(WHITE, t) | p.bitboard_of(BLACK, t);
}

}  // namespace

bool has_insufficient_material(const Position& p, Color c) {
    const Bitboard ours = p.all_pieces(c), theirs = p.all_pieces(~c);
    if (ours & (both(p, PAWN) | both(p, ROOK) | both(p, QUEEN))) return false;
    // A lone knight wins only against pieces that can block its own king (selfmate).
    if (ours & both(p, KNIGHT))
        return count_bits(ours) <= 2 && !(theirs & ~both(p, KING) & ~both(p, QUEEN));
    // Bishops, all on one colour of square, with no pawn or knight on the board to help a mate.
    if (ours & both(p, BISHOP)) {
        const Bitboard bishops = both(p, BISHOP);
        const bool same_color = !(bishops & DARK_SQUARES) || !(bishops & LIGHT_SQUARES);
        return same_color && !both(p, PAWN) && !both(p, KNIGHT);
    }
    return true;
}

bool is_insufficient_material(const Position& p) {
    return has_insufficient_material(p, WHITE) && has_insufficient_material(p, BLACK);
}

bool is_checkmate(Game& g) {
    return g.in_check() && !g.has_legal_moves();
}
bool is_stalemate(Game& g) {
    return !g.in_check() && !g.has_legal_moves();
}

bool is_repetition(const Game& g, int count) {
    if (count <= 1) return true;
    const auto& keys = g.keys();
    const auto& stack = g.stack();
    const PositionKey& now = keys.back();
    int seen = 1;
    // Back through the moves while they are reversible; the positions before them may repeat this
    // one.
    for (size_t i = stack.size(); i-- > 0;) {
        if (stack[i].irreversible) break;
        if (keys[i] == now && ++seen >= count) return true;
    }
    return false;
}

bool can_claim_threefold_repetition(Game& g) {
    const auto& keys = g.keys();
    const auto& stack = g.stack();
    const PositionKey now = keys.back();
    // The positions since the last irreversible move, this one included.
    size_t first = stack.size();
    while (first > 0 && !stack[first - 1].irreversible) first--;
    int seen = 0;
    for (size_t i = first; i < keys.size(); i++) seen += keys[i] == now;
    if (seen >= 3) return true;
    // Or a move makes the third occurrence. In a game played by the rules only a reversible move
    // can lead back into that window: any other changes the pawns, the material or the castling
    // rights for good. Edits inside the window (a turn passed, rights given back) or the free rules
    // void that argument, and every move is tried.
    bool plain = !g.is_free();
    for (size_t i = first; i < stack.size() && plain; i++) plain = stack[i].restore == 0;
    if (plain && keys.size() - first < 4) return false;
    const Position& p = g.position();
    const uint8_t rights = g.castling();
    const int n = g.legal_count();
    for (int m = 0; m < n; m++) {
        const Move mv = g.legal_moves()[m];
        if (plain && ((mv.flags() & CAPTURE_BIT) || piece_type_of(p.at(mv.from())) == PAWN)) continue;
        const PositionKey next = g.key_after(mv);
        if (plain && next.castling != rights) continue;
        int found = 0;
        for (size_t i = first; i < keys.size(); i++) found += keys[i] == next;
        if (found >= 2) return true;
    }
    return false;
}

bool is_halfmoves(Game& g, int64_t n) {
    return g.halfmove() >= n && g.has_legal_moves();
}

bool can_claim_fifty_moves(Game& g) {
    if (is_halfmoves(g, 100)) return true;
    if (g.halfmove() >= 99) {
        // The claim may be made ahead of any move that does not reset the clock.
        const Move* ms = g.legal_moves();
        for (int i = 0, n = g.legal_count(); i < n; i++)
            if (!g.is_zeroing(ms[i])) return true;
    }
    return false;
}

Termination outcome(Game& g, bool claim_draw) {
    if (is_checkmate(g)) return Termination::CHECKMATE;
    if (is_insufficient_material(g.position())) return Termination::INSUFFICIENT_MATERIAL;
    if (!g.has_legal_moves()) return Termination::STALEMATE;
    if (is_halfmoves(g, 150)) return Termination::SEVENTYFIVE_MOVES;
    if (is_repetition(g, 5)) return Termination::FIVEFOLD_REPETITION;
    if (claim_draw) {
        if (can_claim_fifty_moves(g)) return Termination::FIFTY_MOVES;
        if (can_claim_threefold_repetition(g)) return Termination::THREEFOLD_REPETITION;
    }
    return Termination::NONE;
}

}  // namespace qvk::game
