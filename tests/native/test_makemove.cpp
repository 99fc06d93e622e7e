// Making and unmaking moves: every move of a tree a few plies deep is played and taken back, and
// each step is checked against the board it must produce.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bitboard.h"
#include "core/makemove.h"
#include "core/movegen.h"
#include "core/position.h"
#include "test_support.h"

namespace {

struct Snapshot {
    Piece board[64];
    Bitboard bb[NPIECES];
    uint64_t hash;
    Color side;
    int ply;
    UndoInfo top;
    int halfmove, fullmove;
};

Snapshot snap(const Position& p) {
    Snapshot s;
    for (int i = 0; i < 64; i++) s.board[i] = p.at(Square(i));
    for (int i = 0; i < NPIECES; i++) s.bb[i] = p.bitboard_of(Piece(i));
    s.hash = p.get_hash();
    s.side = p.turn();
    s.ply = p.ply();
    s.top = p.history[p.ply()];
    s.halfmove = p.halfmove;
    s.fullmove = p.fullmove;
    return s;
}

std::string text(Move m) { return std::string(SQSTR[m.from()]) + SQSTR[m.to()] + "/" + std::to_string(m.flags()); }

// What the board must look like after `m` by `us`, from the board before it.
void expected_board(const Snapshot& before, Move m, Color us, Piece out[64]) {
    std::memcpy(out, before.board, sizeof before.board);
    const Square from = m.from(), to = m.to();
    const MoveFlags k = m.flags();
    const int rank1 = us == WHITE ? 0 : 56;
    out[to] = (k & 4) ? piece_of(us, PieceType((k & 3) + 1)) : before.board[from];
    out[from] = NO_PIECE;
    if (k == EN_PASSANT) out[us == WHITE ? to - 8 : to + 8] = NO_PIECE;
    if (k == OO) {
        out[rank1 + 5] = out[rank1 + 7];
        out[rank1 + 7] = NO_PIECE;
    }
    if (k == OOO) {
        out[rank1 + 3] = out[rank1 + 0];
        out[rank1 + 0] = NO_PIECE;
    }
}

void check_play(const Snapshot& before, const Position& p, Move m, Color us) {
    const std::string where = text(m) + " from " + p.fen();
    Piece board[64];
    expected_board(before, m, us, board);
    for (int s = 0; s < 64; s++) ASSERT_EQ(p.at(Square(s)), board[s]) << SQSTR[s] << " after " << where;
    ASSERT_TRUE(is_consistent(p, true)) << "after " << where;
    ASSERT_EQ(p.turn(), Color(us ^ 1)) << where;
    ASSERT_EQ(p.ply(), before.ply + 1) << where;
    const UndoInfo& top = p.history[p.ply()];
    ASSERT_EQ(top.entry, before.top.entry | SQUARE_BB[m.from()] | SQUARE_BB[m.to()]) << where;
    const bool takes = m.flags() == CAPTURE || m.flags() >= CAPTURE_PROMOTION_KNIGHT;
    ASSERT_EQ(top.captured, takes ? before.board[m.to()] : NO_PIECE) << where;
    const Square skipped = Square(us == WHITE ? m.from() + 8 : m.from() - 8);
    ASSERT_EQ(top.epsq, m.flags() == DOUBLE_PUSH ? skipped : NO_SQUARE) << where;
    ASSERT_EQ(p.halfmove, before.halfmove) << where;
    ASSERT_EQ(p.fullmove, before.fullmove) << where;
}

void check_restored(const Snapshot& before, const Position& p, Move m) {
    const Snapshot after = snap(p);
    const std::string where = "undo of " + text(m) + " back to " + p.fen();
    for (int s = 0; s < 64; s++) ASSERT_EQ(after.board[s], before.board[s]) << SQSTR[s] << " " << where;
    for (int pc = 0; pc < NPIECES; pc++) ASSERT_EQ(after.bb[pc], before.bb[pc]) << "piece " << pc << " " << where;
    ASSERT_EQ(after.hash, before.hash) << where;
    ASSERT_EQ(after.side, before.side) << where;
    ASSERT_EQ(after.ply, before.ply) << where;
    ASSERT_EQ(after.top.entry, before.top.entry) << where;
    ASSERT_EQ(after.top.captured, before.top.captured) << where;
    ASSERT_EQ(after.top.epsq, before.top.epsq) << where;
    ASSERT_EQ(after.halfmove, before.halfmove) << where;
    ASSERT_EQ(after.fullmove, before.fullmove) << where;
}

template <Color Us> void walk(Position& p, int depth, int64_t& plays) {
    const MoveList<Us> list(p);
    // Perft leaves are counted without writing; the count must be the written list's length.
    ASSERT_EQ(p.count_legals<Us>(), int(list.size())) << p.fen();
    if (CPU_HAS_POPCNT) {
        ASSERT_EQ(p.count_legals_popcnt<Us>(), int(list.size())) << p.fen();
    }
    ASSERT_EQ(p.has_legal_move<Us>(), list.size() != 0) << p.fen();
    for (const Move m : list) {
        const Snapshot before = snap(p);
        p.play<Us>(m);
        plays++;
        check_play(before, p, m, Us);
        if (::testing::Test::HasFatalFailure()) return;
        if (depth > 1) walk<~Us>(p, depth - 1, plays);
        if (::testing::Test::HasFatalFailure()) return;
        p.undo<Us>(m);
        check_restored(before, p, m);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

class PlayUndo : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(PlayUndo, EveryMoveThreePliesDeep) {
    Position p;
    Position::set(GetParam(), p);
    int64_t plays = 0;
    if (p.turn() == WHITE)
        walk<WHITE>(p, 3, plays);
    else
        walk<BLACK>(p, 3, plays);
    EXPECT_GT(plays, 0);
    EXPECT_EQ(p.fen(), GetParam());
}

// Suite positions that between them hold castling both ways, en passant (checking and
// discovering), promotions with and without capture, and rights lost to captures.
INSTANTIATE_TEST_SUITE_P(Suite, PlayUndo,
                         ::testing::Values("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
                                           "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                                           "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
                                           "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
                                           "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1",
                                           "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
                                           "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
                                           "8/8/1k6/2b5/2pP4/8/5K2/8 b - d3 0 1",
                                           "r3k2r/1b4bq/8/8/8/8/7B/R3K2R w KQkq - 0 1",
                                           "2K2r2/4P3/8/8/8/8/8/3k4 w - - 0 1"));

TEST(PlayUndoRights, ARightOnceLostStaysLostUntilUndone) {
    Position p;
    Position::set("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", p);
    const Move line[4] = {Move(h1, h2), Move(a8, b8), Move(h2, h1), Move(b8, a8)};
    p.play<WHITE>(line[0]);
    p.play<BLACK>(line[1]);
    p.play<WHITE>(line[2]);
    p.play<BLACK>(line[3]);
    // The pieces are home again, but the rooks have moved.
    EXPECT_EQ(p.fen(), "r3k2r/8/8/8/8/8/8/R3K2R w Qk - 0 1");
    bool oo = false, ooo = false;
    for (const Move m : MoveList<WHITE>(p)) {
        oo |= m == Move(e1, g1, OO);
        ooo |= m == Move(e1, c1, OOO);
    }
    EXPECT_FALSE(oo);
    EXPECT_TRUE(ooo);
    p.undo<BLACK>(line[3]);
    p.undo<WHITE>(line[2]);
    p.undo<BLACK>(line[1]);
    p.undo<WHITE>(line[0]);
    EXPECT_EQ(p.fen(), "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    oo = false;
    for (const Move m : MoveList<WHITE>(p)) oo |= m == Move(e1, g1, OO);
    EXPECT_TRUE(oo);
}

TEST(PlayUndoKinds, CastlingEnPassantAndPromotionsByHand) {
    Position p;
    // Black castles queen-side: king e8 to c8, rook a8 to d8; both black rights end.
    Position::set("r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", p);
    p.play<BLACK>(Move(e8, c8, OOO));
    EXPECT_EQ(p.fen(), "2kr3r/8/8/8/8/8/8/R3K2R w KQ - 0 1");
    p.undo<BLACK>(Move(e8, c8, OOO));
    EXPECT_EQ(p.fen(), "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1");

    // En passant: the pawn beyond the square goes, nothing is recorded as captured.
    Position::set("4k3/8/8/3Pp3/8/8/8/4K3 w - e6 0 1", p);
    p.play<WHITE>(Move(d5, e6, EN_PASSANT));
    EXPECT_EQ(p.fen(), "4k3/8/4P3/8/8/8/8/4K3 b - - 0 1");
    EXPECT_EQ(p.history[p.ply()].captured, NO_PIECE);
    p.undo<WHITE>(Move(d5, e6, EN_PASSANT));
    EXPECT_EQ(p.fen(), "4k3/8/8/3Pp3/8/8/8/4K3 w - e6 0 1");

    // Every promotion piece, with and without capture, for both colours.
    const PieceType types[4] = {KNIGHT, BISHOP, ROOK, QUEEN};
    for (int i = 0; i < 4; i++) {
        Position::set("1r2k3/P7/8/8/8/8/p7/1R2K3 w - - 0 1", p);
        const uint64_t hash = p.get_hash();
        p.play<WHITE>(Move(a7, b8, MoveFlags(CAPTURE_PROMOTION_KNIGHT + i)));
        EXPECT_EQ(p.at(b8), piece_of(WHITE, types[i]));
        EXPECT_EQ(p.history[p.ply()].captured, BLACK_ROOK);
        // A black rook on b8 was no castling rook: no right changes, but b8 is entered.
        EXPECT_TRUE(p.history[p.ply()].entry & SQUARE_BB[b8]);
        p.play<BLACK>(Move(a2, a1, MoveFlags(PROMOTION_KNIGHT + i)));
        EXPECT_EQ(p.at(a1), piece_of(BLACK, types[i]));
        EXPECT_EQ(p.at(a2), NO_PIECE);
        EXPECT_TRUE(is_consistent(p, true));
        p.undo<BLACK>(Move(a2, a1, MoveFlags(PROMOTION_KNIGHT + i)));
        p.undo<WHITE>(Move(a7, b8, MoveFlags(CAPTURE_PROMOTION_KNIGHT + i)));
        EXPECT_EQ(p.fen(), "1r2k3/P7/8/8/8/8/p7/1R2K3 w - - 0 1");
        EXPECT_EQ(p.get_hash(), hash);
    }
}

#ifndef NDEBUG
// Debug builds check that play and undo keep a consistent board consistent: a move that is not
// listed (here a capture onto an empty square) stops the process with the broken rule.
TEST(PlayUndoDebugChecks, ABrokenBoardStopsTheProcess) {
    Position p;
    Position::set("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", p);
    EXPECT_DEATH(p.play<WHITE>(Move(e2, e4, CAPTURE)), "inconsistent position after play: hash");
}
#endif
