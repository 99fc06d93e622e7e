// The batch layer: packed records, legality reasons, the action layout, planes, and the threaded
// calls. Suites whose names end in "Threads" also run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/legality.h"
#include "facade/libqvk.h"

using namespace qvk;
using namespace qvk::batch;

namespace {

// Also the first start of random_fens, and the position the planes, actions and threaded tests
// build on.
const char* START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
const char* KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";

// Positions from seeded random games from a few starts, Black and White to move.
std::vector<std::string> random_fens(size_t count, unsigned seed) {
    // The loop below cycles through these five with game % 5, so a large count revisits each start
    // with a different random line.
    const char* starts[] = {START, KIWIPETE, "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
                            "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
                            "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1"};
    // std::mt19937 is fully specified by the standard, so a given seed yields the same list of
    // FENs on every platform and run.
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    // Each game records its FEN before every move and lasts at most 120 plies, so it adds at most
    // 120 positions; games keep starting until count is reached.
    for (size_t game = 0; out.size() < count; game++) {
        qvk::QVKPosition q{std::string(starts[game % 5])};
        for (int ply = 0; ply < 120 && out.size() < count; ply++) {
            out.push_back(q.fen());
            // The moves come back as three ints per move, which are handed unchanged to play_move
            // below.
            const std::vector<int> m = q.moves(q.turn());
            // No legal moves ends the game early; the next iteration starts again from the next
            // start position.
            if (m.empty()) break;
            // Picks a move index in [0, moves), e.g. 60 ints at the start give k in 0..19; m is
            // non-empty here, so the divisor is at least 1.
            const size_t k = rng() % (m.size() / 3);
            q.play_move(m[3 * k], m[3 * k + 1], m[3 * k + 2]);
        }
    }
    return out;
}

// Each Text points into a string of fens, so fens must stay alive and unchanged while the texts
// are used.
std::vector<Text> texts_of(const std::vector<std::string>& fens) {
    std::vector<Text> out;
    for (const std::string& f : fens) out.push_back({f.data(), f.size()});
    return out;
}

// Rows only borrows texts' buffer; texts must outlive every call that receives these rows.
Rows fen_rows(const std::vector<Text>& texts) {
    Rows r;
    r.fens = texts.data();
    r.n = texts.size();
    return r;
}

template <Color Us> std::vector<Move> legal(Position& p) {
    const MoveList<Us> list(p);
    return std::vector<Move>(list.begin(), list.end());
}

// Dispatches the runtime side to move onto the compile-time MoveList.
std::vector<Move> legal_of(Position& p) { return p.turn() == WHITE ? legal<WHITE>(p) : legal<BLACK>(p); }

// A record keeps the en passant square only where an en passant capture is legal.
std::string fen_with_legal_ep(Position& p) {
    const std::vector<Move> moves = legal_of(p);
    const bool capture = std::any_of(moves.begin(), moves.end(), [](Move m) { return m.flags() == EN_PASSANT; });
    std::string fen = p.fen();
    // The en passant square is read from the history entry of the current ply.
    const Square ep = p.history[p.ply()].epsq;
    // The four characters such as " e3 " become " - ", matching how a record drops an en passant
    // square no capture can use.
    if (ep != NO_SQUARE && !capture) fen.replace(fen.find(std::string(" ") + SQSTR[ep] + " "), 4, " - ");
    return fen;
}

TEST(Packed, RoundTripKeepsTheFenTextAndTheHash) {
    int dropped = 0;
    for (const std::string& fen : random_fens(300, 1)) {
        Position p, q;
        Position::set(fen, p);
        PackedPosition r;
        pack(p, r);
        std::string why;
        ASSERT_TRUE(unpack(r, q, why)) << fen << ": " << why;
        // Counts FENs that change on the round trip; the check below allows only the en passant
        // field to differ.
        dropped += q.fen() != p.fen();
        EXPECT_EQ(q.fen(), fen_with_legal_ep(p));
        EXPECT_EQ(q.get_hash(), p.get_hash());
        EXPECT_EQ(q.get_hash(), q.compute_hash());
        // The record's fourth board word holds exactly Black's pieces.
        EXPECT_EQ(r.board[3], p.all_pieces<BLACK>());
    }
    EXPECT_GT(dropped, 0);  // the games hold double pushes with no capture
}

// Each case damages one field of a valid start record and expects unpack to refuse it with exactly
// that message.
TEST(Packed, RefusesRecordsThatAreNoPosition) {
    Position p;
    Position::set(START, p);
    PackedPosition good;
    pack(p, good);
    struct Case {
        void (*edit)(PackedPosition&);
        const char* why;
    } cases[] = {
        {[](PackedPosition& r) { r.turn = 2; }, "turn must be 0 or 1, got 2"},
        {[](PackedPosition& r) { r.castling = 16; }, "castling must be 0-15, got 16"},
        {[](PackedPosition& r) { r.ep = 65; }, "ep must be 0-64, got 65"},
        {[](PackedPosition& r) { r.reserved[3] = 1; }, "reserved bytes must be zero"},
        {[](PackedPosition& r) { r.status = STATUS_BAD_FEN; },
         "the row holds no position (status 1: FEN text that does not parse)"},
        {[](PackedPosition& r) { r.board[3] |= SQUARE_BB[e4]; }, "piece code 8 on e4 names no piece"},
        {[](PackedPosition& r) { r.board[0] |= SQUARE_BB[a1]; r.board[1] |= SQUARE_BB[a1]; },
         "piece code 7 on a1 names no piece"},
    };
    for (const Case& c : cases) {
        // A fresh copy of the good record per case, so one edit never masks another.
        PackedPosition r = good;
        c.edit(r);
        std::string why;
        EXPECT_FALSE(unpack(r, p, why));
        EXPECT_EQ(why, c.why);
    }
}

// The low-level illegal_reason and the facade must agree on legality; state and move count are
// compared only for positions both call legal.
TEST(Legality, AgreesWithTheFacadeWithAReason) {
    const char* fens[] = {START,
                          "8/8/8/3kK3/8/8/8/8 w - - 0 1",
                          "4k3/8/8/8/8/8/8/4K2P w - - 0 1",
                          "4k3/8/8/8/8/8/8/3KQ3 w - - 0 1",
                          "4k3/8/8/8/8/8/8/3KQ3 b - - 0 1",
                          "8/8/8/8/8/8/8/4K3 w - - 0 1",
                          "4k3/8/8/8/8/8/8/3KK3 w - - 0 1",
                          "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"};
    for (const char* fen : fens) {
        qvk::QVKPosition q{std::string(fen)};
        Position p;
        Position::set(fen, p);
        EXPECT_EQ(illegal_reason(p) != nullptr, !q.is_legal()) << fen;
        if (q.is_legal()) {
            int count;
            bool check;
            EXPECT_EQ(qvk::classify(p, count, check), q.state(0)) << fen;
            // The facade returns three ints per move, hence the division by 3.
            EXPECT_EQ(size_t(count), q.moves(q.turn()).size() / 3) << fen;
        }
    }
}

// For every legal move: its action is in [0, ACTIONS), no other move in the position shares it,
// and decoding it yields a target that names the move.
TEST(Actions, EveryLegalMoveHasItsOwnActionThatNamesItBack) {
    for (const std::string& fen : random_fens(400, 2)) {
        Position p;
        Position::set(fen, p);
        if (illegal_reason(p)) continue;
        std::set<int> seen;
        for (const Move m : legal_of(p)) {
            const int a = action_of(p.turn(), m);
            ASSERT_GE(a, 0);
            ASSERT_LT(a, ACTIONS);
            // set::insert reports false on a duplicate, so two moves mapping to one action fail
            // here.
            EXPECT_TRUE(seen.insert(a).second) << fen;
            ActionTarget t;
            ASSERT_TRUE(decode_action(p.turn(), a, t)) << fen;
            EXPECT_TRUE(names(t, m)) << fen << " action " << a;
        }
    }
}

TEST(Actions, StartPositionIsTheLayoutsFirstMask) {
    Position p;
    Position::set(START, p);
    std::vector<int> actions;
    for (const Move m : legal_of(p)) actions.push_back(action_of(WHITE, m));
    std::sort(actions.begin(), actions.end());
    // The sorted actions of the 20 opening moves.
    const std::vector<int> expected = {89,   90,   652,  656,  673,  674,  1257, 1258, 1841, 1842,
                                       2425, 2426, 3009, 3010, 3572, 3576, 3593, 3594, 4177, 4178};
    EXPECT_EQ(actions, expected);
    // Castling is the king's two-square step; underpromotions sit in planes 0-8.
    EXPECT_EQ(action_of(WHITE, Move(e1, g1, OO)), 32 * 73 + 31);
    EXPECT_EQ(action_of(WHITE, Move(e1, c1, OOO)), 32 * 73 + 28);
    // Black's short castling expects the same action as White's, 32 * 73 + 31 = 2367.
    EXPECT_EQ(action_of(BLACK, Move(e8, g8, OO)), 32 * 73 + 31);
    EXPECT_EQ(action_of(WHITE, Move(a7, a8, PROMOTION_ROOK)), 6 * 73 + 0);
    EXPECT_EQ(action_of(WHITE, Move(a7, b8, CAPTURE_PROMOTION_KNIGHT)), 6 * 73 + 7);
    EXPECT_EQ(action_of(BLACK, Move(h2, g1, CAPTURE_PROMOTION_BISHOP)), 62 * 73 + 5);
    ActionTarget t;
    // Actions outside [0, ACTIONS) are refused, as are in-range ones that name no move from the
    // board.
    EXPECT_FALSE(decode_action(WHITE, -1, t));
    EXPECT_FALSE(decode_action(WHITE, ACTIONS, t));
    EXPECT_FALSE(decode_action(WHITE, 0, t));  // a1 seven squares down
    EXPECT_FALSE(decode_action(WHITE, 5 * 73 + 0, t));  // underpromotion from a6
}

TEST(Planes, StartPositionFromBothSides) {
    Position w, b;
    Position::set(START, w);
    // Black to move with an en passant square on e3, halfmove clock 7 and fullmove number 9, all
    // of which show in the planes checked below.
    Position::set("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq e3 7 9", b);
    std::vector<uint8_t> pw(PLANE_CELLS), pb(PLANE_CELLS);
    write_planes(w, true, pw.data());
    write_planes(b, true, pb.data());
    // The mover's pawns fill row 1 either way; Black's view differs only where the side to move,
    // the en passant square and the clocks show.
    for (int c = 8; c < 16; c++) EXPECT_EQ(pw[0 * 64 + c], 1);
    for (int c = 8; c < 16; c++) EXPECT_EQ(pb[0 * 64 + c], 1);
    // The first 12 planes (12 * 64 cells) match from either side, as the pieces mirror onto the
    // same cells.
    for (int i = 0; i < 12 * 64; i++) ASSERT_EQ(pw[i], pb[i]) << i;
    EXPECT_EQ(pb[12 * 64], 1);
    EXPECT_EQ(pw[12 * 64], 0);
    // XOR with 56 flips the rank, so from Black's side e3 lands on e6 in plane 17.
    EXPECT_EQ(pb[17 * 64 + (e3 ^ 56)], 1);
    EXPECT_EQ(pb[18 * 64 + 5], 7);
    EXPECT_EQ(pb[19 * 64 + 63], 9);
    std::vector<uint8_t> white_view(PLANE_CELLS);
    // With false the planes keep White's orientation, so Black's pawns and e3 appear unflipped.
    write_planes(b, false, white_view.data());
    for (int c = 48; c < 56; c++) EXPECT_EQ(white_view[6 * 64 + c], 1);  // Black's pawns on rank 7
    EXPECT_EQ(white_view[17 * 64 + e3], 1);
}

// The same answers whatever the thread count, and a lowest bad row whatever the timing.
class BatchThreads : public ::testing::TestWithParam<int> {};

TEST_P(BatchThreads, ResultsDoNotDependOnTheThreadCount) {
    std::vector<std::string> fens = random_fens(3000, 3);
    // With mark set, an unparsable row is marked rather than failing the call.
    fens[1000] = "8/8/8/8/8/8/8/8";  // marked
    // Kings on adjacent squares: it parses but should pack with STATUS_ILLEGAL.
    fens[2999] = "8/8/8/3kK3/8/8/8/8 w - - 0 1";
    const std::vector<Text> texts = texts_of(fens);
    Options one, many;
    one.mark = many.mark = true;
    one.threads = 1;
    many.threads = GetParam();
    // Only the multi-threaded options poll; the poll always says go on.
    many.poll = [] { return true; };

    MoveTable a, b;
    ASSERT_FALSE(legal_moves(fen_rows(texts), false, a, one).cancelled);
    ASSERT_FALSE(legal_moves(fen_rows(texts), false, b, many).cancelled);
    ASSERT_EQ(a.total(), b.total());
    std::vector<int32_t> va(3 * a.total()), vb(3 * b.total());
    std::vector<int64_t> oa(fens.size() + 1), ob(fens.size() + 1);
    a.write(va.data(), oa.data(), 1);
    // Writing with different thread counts must also produce identical moves and offsets.
    b.write(vb.data(), ob.data(), GetParam());
    EXPECT_EQ(va, vb);
    EXPECT_EQ(oa, ob);
    // The marked row contributes no moves, so its offsets are equal.
    EXPECT_EQ(oa[1001] - oa[1000], 0);

    // One bit per action per row, packed into bytes.
    std::vector<uint8_t> ma(fens.size() * ACTIONS / 8), mb(ma.size());
    action_mask(fen_rows(texts), true, ma.data(), one);
    action_mask(fen_rows(texts), true, mb.data(), many);
    EXPECT_EQ(ma, mb);

    std::vector<PackedPosition> pa(fens.size()), pb(fens.size());
    from_fens(fen_rows(texts), pa.data(), one);
    from_fens(fen_rows(texts), pb.data(), many);
    EXPECT_EQ(std::memcmp(pa.data(), pb.data(), pa.size() * sizeof(PackedPosition)), 0);
    EXPECT_EQ(pa[1000].status, STATUS_BAD_FEN);
    EXPECT_EQ(pa[2999].status, STATUS_ILLEGAL);

    Rows packed;
    packed.packed = pa.data();
    // Only the first 300 packed rows, all from random games, are counted to depth 3.
    packed.n = 300;
    std::vector<int64_t> na(300), nb(300);
    perft(packed, 3, na.data(), one);
    perft(packed, 3, nb.data(), many);
    EXPECT_EQ(na, nb);
}

TEST_P(BatchThreads, TheLowestBadRowStopsTheCall) {
    std::vector<std::string> fens(5000, START);
    // Bad rows scattered out of order; whichever thread reaches one first, the outcome must name
    // the lowest, 1777.
    for (size_t i : {4999u, 3000u, 1777u, 1778u}) fens[i] = "x";
    const std::vector<Text> texts = texts_of(fens);
    Options o;
    o.threads = GetParam();
    o.poll = [] { return true; };
    std::vector<int32_t> counts(fens.size());
    // Only the counts output is requested; the other two outputs are null.
    const Outcome out = classify(fen_rows(texts), counts.data(), nullptr, nullptr, o);
    EXPECT_FALSE(out.cancelled);
    EXPECT_EQ(out.bad_row, 1777);
    EXPECT_EQ(out.reason, "Invalid FEN (missing fields): x");
}

TEST_P(BatchThreads, APollThatSaysStopCancelsALongCall) {
    const std::vector<std::string> fens(40, START);
    const std::vector<Text> texts = texts_of(fens);
    std::atomic<int> polls{0};
    Options o;
    o.threads = GetParam();
    // The first two polls say go on, the third says stop.
    o.poll = [&] { return ++polls < 3; };
    std::vector<int64_t> out(fens.size());
    const auto started = std::chrono::steady_clock::now();
    const Outcome res = perft(fen_rows(texts), 7, out.data(), o);  // hours if not cancelled
    EXPECT_TRUE(res.cancelled);
    // Cancellation has to land within seconds of the third poll, not at the end of the count.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(Counts, BatchThreads, ::testing::Values(1, 2, 3, 8),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "_threads";
                         });

}  // namespace
