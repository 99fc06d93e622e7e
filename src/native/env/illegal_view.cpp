#include "env/illegal_view.h"

#include <cstdlib>
#include <cstring>

#include "core/actions.h"
#include "game/keys.h"

namespace qvk::env {

namespace {

// pgx's piece values: the mover's positive, the other side's negative.
constexpr int EMPTY = 0, PAWN_V = 1, ROOK_V = 4, QUEEN_V = 5, KING_V = 6;

// pgx numbers the mover's-view squares file by file: index = 8 * file + rank.
int index_of(Color mover, int square) { return file_major(view_square(mover, square)); }
int square_of(Color mover, int index) { return view_square(mover, file_major(index)); }

// pgx's target of an action (FROM_PLANE), -1 off the board.
int target(int from, int plane) {
    if (plane < 9) {
        if (from % 8 != 6) return -1;
        static constexpr int ahead[3] = {1, 9, -7};
        const int to = from + ahead[plane % 3];
        return to >= 0 && to < 64 ? to : -1;
    }
    const int r = from % 8 + ACTION_STEPS[plane - 9].dr, c = from / 8 + ACTION_STEPS[plane - 9].dc;
    return r >= 0 && r < 8 && c >= 0 && c < 8 ? 8 * c + r : -1;
}

}  // namespace

void illegal_view(const GameRecord& r, uint64_t (&board)[4], PgxView& v) {
    const PackedPosition& pos = r.position;
    const Color mover = Color(pos.turn);

    // 1. pgx's state: the signed board, castling rights (mover's, other's; queen-side, king-side),
    // en passant index and clock.
    int b[64];
    Bitboard types[NPIECE_TYPES];
    type_sets(pos.board, types);
    std::memset(b, 0, sizeof b);
    for (int t = PAWN; t <= KING; t++)
        for (Bitboard s = types[t]; s; s &= s - 1) {
            const int sq = __builtin_ctzll(s);
            const bool black = (pos.board[3] >> sq) & 1;
            b[index_of(mover, sq)] = (black == (mover == BLACK) ? 1 : -1) * (t + 1);
        }
    const bool w = mover == WHITE;
    bool rights[2][2] = {{bool(pos.castling & (w ? WHITE_QUEENSIDE : BLACK_QUEENSIDE)), bool(pos.castling & (w ? WHITE_KINGSIDE : BLACK_KINGSIDE))},
                         {bool(pos.castling & (w ? BLACK_QUEENSIDE : WHITE_QUEENSIDE)), bool(pos.castling & (w ? BLACK_KINGSIDE : WHITE_KINGSIDE))}};
    const int ep = r.skipped == NO_SQUARE ? -1 : index_of(mover, r.skipped);
    long long halfmove = pos.halfmove;

    // 2. pgx's _apply_move, step by step; index -1 reads and writes h8 (index 63).
    const int action = r.illegal_action;
    const int from = action / ACTION_PLANES, plane = action % ACTION_PLANES;
    const int underpromotion = plane < 9 ? plane / 3 : -1;
    const int to = target(from, plane);
    const auto at = [&b](int i) -> int& { return b[i < 0 ? i + 64 : i]; };
    int piece = b[from];
    if (ep >= 0 && piece == PAWN_V && ep == to) at(to - 1) = EMPTY;
    const bool double_push = piece == PAWN_V && std::abs(to - from) == 2;
    const int new_ep = double_push ? (to + from) / 2 : -1;
    const bool captured = at(to) < 0 || double_push;
    halfmove = captured || piece == PAWN_V ? 0 : halfmove + 1;
    if (piece == KING_V && from == 32 && to == 16) {
        b[0] = EMPTY;
        b[24] = ROOK_V;
    }
    if (piece == KING_V && from == 32 && to == 48) {
        b[56] = EMPTY;
        b[40] = ROOK_V;
    }
    rights[0][0] = rights[0][0] && from != 32 && from != 0;
    rights[0][1] = rights[0][1] && from != 32 && from != 56;
    rights[1][0] = rights[1][0] && to != 7;
    rights[1][1] = rights[1][1] && to != 63;
    if (piece == PAWN_V && from % 8 == 6 && underpromotion < 0) piece = QUEEN_V;
    static constexpr int underpromoted[3] = {ROOK_V, 3, 2};  // rook, bishop, knight
    if (underpromotion >= 0) piece = underpromoted[underpromotion];
    b[from] = EMPTY;
    at(to) = piece;

    // 3. Back to board squares, as a quad board, with its key.
    std::memset(board, 0, sizeof board);
    uint64_t key = 0;
    for (int i = 0; i < 64; i++) {
        if (b[i] == EMPTY) continue;
        const int sq = square_of(mover, i);
        const Color c = b[i] > 0 ? mover : ~mover;
        const int code = std::abs(b[i]) + (c == BLACK ? 8 : 0);
        for (int k = 0; k < 4; k++)
            if ((code >> k) & 1) board[k] |= SQUARE_BB[sq];
        key ^= zobrist::zobrist_table[piece_of(c, PieceType(std::abs(b[i]) - 1))][sq];
    }
    uint8_t castling = 0;
    if (rights[0][1]) castling |= w ? WHITE_KINGSIDE : BLACK_KINGSIDE;
    if (rights[0][0]) castling |= w ? WHITE_QUEENSIDE : BLACK_QUEENSIDE;
    if (rights[1][1]) castling |= w ? BLACK_KINGSIDE : WHITE_KINGSIDE;
    if (rights[1][0]) castling |= w ? BLACK_QUEENSIDE : WHITE_QUEENSIDE;
    if (~mover == BLACK) key ^= game::BLACK_TO_MOVE_KEY;
    static constexpr uint8_t order[4] = {WHITE_KINGSIDE, WHITE_QUEENSIDE, BLACK_KINGSIDE, BLACK_QUEENSIDE};
    for (int i = 0; i < 4; i++)
        if (castling & order[i]) key ^= game::castling_key(i);

    // 4. The view, one ply on from the record's: the repetitions of the new board among the
    // window's positions (one with an en passant square repeats none of them).
    uint8_t repeated = uint8_t(r.repeated << 1);
    if (new_ep < 0)
        for (int i = 0; i < r.key_count; i++) {
            if (r.keys[i] != key || (i == 0 && (r.window_ep & PGX_UNMATCHED))) continue;
            repeated |= 1;
            const int back = r.key_count - i;
            if (back < HISTORY) repeated |= uint8_t(1u << back);
        }
    v.boards[0] = board;
    v.boards[1] = pos.board;
    for (int s = 2; s < HISTORY; s++) v.boards[s] = s - 1 <= r.history_count ? r.history[s - 2] : nullptr;
    v.repeated = repeated;
    v.observer = ~mover;
    v.steps = r.steps;
    v.castling = castling;
    v.halfmove = int32_t(halfmove > INT32_MAX ? INT32_MAX : halfmove);
}

}  // namespace qvk::env
