// Move encoding and legal move generation: exact lists, in order.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/makemove.h"
#include "core/move.h"
#include "core/movegen.h"
#include "core/position.h"

namespace {

// "e2e4/1": from, to and kind, so lists compare exactly and read well in a failure.
std::string text(Move m) { return std::string(SQSTR[m.from()]) + SQSTR[m.to()] + "/" + std::to_string(m.flags()); }

// Runs the generator for colour C on p and writes each move as text, keeping the generator's
// order, so whole lists can be compared with ==. The position is taken by non-const reference
// because building a MoveList writes the position's checkers and pinned fields, as
// Generation.CheckersAndPinnedAreLeftBehind shows.
template <Color C> std::vector<std::string> list_of(Position& p) {
    std::vector<std::string> out;
    for (const Move m : MoveList<C>(p)) out.push_back(text(m));
    return out;
}

// Turns a runtime colour into the template argument; any other value than WHITE is treated as
// BLACK.
std::vector<std::string> list_of(Position& p, Color c) { return c == WHITE ? list_of<WHITE>(p) : list_of<BLACK>(p); }

// Lists the moves of colour c, which need not be the side to move in the FEN;
// start_black_not_to_move and side_not_to_move_gets_no_en_passant rely on this.
std::vector<std::string> list_of(const std::string& fen, Color c) {
    Position p;
    Position::set(fen, p);
    return list_of(p, c);
}

// Lists the moves of the side to move named in the FEN. The mended-field tests use it as the
// reference list for a FEN rewritten by with_fields.
std::vector<std::string> list_of(const std::string& fen) {
    Position p;
    Position::set(fen, p);
    return list_of(p, p.turn());
}

// Captures exactly what operator<< writes for one move, so the tests can see that nothing besides
// the squares and the kind suffix is added.
std::string printed(Move m) {
    std::ostringstream out;
    out << m;
    return out.str();
}

// Used only by the PrintTo overloads to name a colour in a parameter's description.
const char* colour_name(Color c) { return c == WHITE ? "White" : "Black"; }

// Linear search for an exact string. Because the kind is part of the text, "e1g1/2" matches only
// castling, never a king step written as "e1g1/0".
bool contains(const std::vector<std::string>& list, const std::string& move) {
    for (const std::string& m : list)
        if (m == move) return true;
    return false;
}

// FEN with its castling and en passant fields replaced.
std::string with_fields(const std::string& fen, const std::string& castling, const std::string& ep) {
    // Splits the FEN on whitespace into its six fields. Placement, side and both clocks are
    // carried through unchanged, so only the castling and en passant fields differ in the result.
    std::istringstream in(fen);
    std::string placement, side, c, e, half, full;
    in >> placement >> side >> c >> e >> half >> full;
    return placement + " " + side + " " + castling + " " + ep + " " + half + " " + full;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Encoding
// ---------------------------------------------------------------------------------------------

TEST(MoveEncoding, SixteenBitLayout) {
    // Every from, to and kind combination, 64 × 64 × 16 = 65536 moves, including the kinds 9 and
    // 11, which have no name.
    for (int f = 0; f < 64; f++) {
        for (int t = 0; t < 64; t++) {
            for (int k = 0; k < 16; k++) {
                const Move m{Square(f), Square(t), MoveFlags(k)};
                ASSERT_EQ(m.from(), f);
                ASSERT_EQ(m.to(), t);
                ASSERT_EQ(m.flags(), k);
                // The 16-bit word holds the kind in the top four bits, from in the next six and to
                // in the low six. For example, e2e4 as a double push is 1 × 4096 + 12 × 64 + 28 =
                // 4892.
                ASSERT_EQ(m, Move(uint16_t(k * 4096 + f * 64 + t)));
            }
            // A move built without a kind is a quiet move.
            ASSERT_EQ(Move(Square(f), Square(t)), Move(Square(f), Square(t), QUIET));
        }
    }
    // The kind takes part in equality, so the same squares with different kinds are different
    // moves.
    EXPECT_NE(Move(e2, e4, QUIET), Move(e2, e4, DOUBLE_PUSH));
    // A zero word decodes to a1a1, quiet.
    EXPECT_EQ(Move(uint16_t(0)).from(), a1);
    EXPECT_EQ(Move(uint16_t(0)).to(), a1);
    EXPECT_EQ(Move(uint16_t(0)).flags(), QUIET);
}

TEST(MoveEncoding, KindValuesAndTheirBits) {
    // The named kinds in order. No name exists for 9 or 11, so they are absent here and skipped
    // below.
    const int values[] = {QUIET, DOUBLE_PUSH, OO, OOO, PROMOTION_KNIGHT, PROMOTION_BISHOP, PROMOTION_ROOK,
                          PROMOTION_QUEEN, CAPTURE, EN_PASSANT, CAPTURE_PROMOTION_KNIGHT,
                          CAPTURE_PROMOTION_BISHOP, CAPTURE_PROMOTION_ROOK, CAPTURE_PROMOTION_QUEEN};
    // Kinds 0–7 are the non-captures, 8, 10 and 12–15 the captures.
    const int expected[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 13, 14, 15};
    for (size_t i = 0; i < std::size(values); i++) EXPECT_EQ(values[i], expected[i]);
    // Checks the bit meanings on every named kind. For example, 12 = 8 | 4 is a capture and a
    // promotion, and 10 = 8 | 2 is en passant.
    for (int k = 0; k < 16; k++) {
        // The capture bit marks the capturing kinds, en passant included; bit 2 the promotions.
        const bool capture = k == CAPTURE || k == EN_PASSANT || k >= CAPTURE_PROMOTION_KNIGHT;
        const bool promotion = (k >= PROMOTION_KNIGHT && k <= PROMOTION_QUEEN) || k >= CAPTURE_PROMOTION_KNIGHT;
        // 9 and 11 are unnamed, so no rule about their bits is checked.
        if (k == 9 || k == 11) continue;
        // Bit 3 (value 8) marks every capturing kind, en passant included; bit 2 (value 4) marks
        // every promotion, capturing or not.
        EXPECT_EQ(bool(k & 8), capture) << k;
        EXPECT_EQ(bool(k & 4), promotion) << k;
    }
}

TEST(MoveEncoding, Texts) {
    // The suffix table is indexed by kind. Quiet moves and double pushes print nothing, and a
    // capture promotion prints the same letter as the plain promotion.
    const char* suffixes[16] = {"", "", " O-O", " O-O-O", "N", "B", "R", "Q",
                                " (capture)", "", " e.p.", "", "N", "B", "R", "Q"};
    for (int k = 0; k < 16; k++) EXPECT_STREQ(MOVE_TYPESTR[k], suffixes[k]) << k;

    EXPECT_EQ(printed(Move(e2, e4, DOUBLE_PUSH)), "e2e4");
    EXPECT_EQ(printed(Move(d4, e5, CAPTURE)), "d4e5 (capture)");
    EXPECT_EQ(printed(Move(e1, g1, OO)), "e1g1 O-O");
    EXPECT_EQ(printed(Move(e8, c8, OOO)), "e8c8 O-O-O");
    EXPECT_EQ(printed(Move(e5, d6, EN_PASSANT)), "e5d6 e.p.");
    EXPECT_EQ(printed(Move(e7, e8, PROMOTION_QUEEN)), "e7e8Q");
    EXPECT_EQ(printed(Move(d7, c8, CAPTURE_PROMOTION_KNIGHT)), "d7c8N");
    // The printed text therefore does not tell a capture promotion from a plain one.
    EXPECT_EQ(printed(Move(d7, c8, PROMOTION_KNIGHT)), "d7c8N");
    EXPECT_EQ(printed(Move(uint16_t(0))), "a1a1");
    // The unnamed kinds 9 and 11 print with an empty suffix.
    EXPECT_EQ(printed(Move(h7, h8, MoveFlags(9))), "h7h8");
    EXPECT_EQ(printed(Move(h7, h8, MoveFlags(11))), "h7h8");
    // Nothing but the move itself: no separator, no line end.
    std::ostringstream out;
    // Two moves written back to back run together, proving the operator adds no separator or line
    // end.
    out << Move(g1, f3) << Move(g8, f6);
    EXPECT_EQ(out.str(), "g1f3g8f6");
}

// ---------------------------------------------------------------------------------------------
// Exact lists
// ---------------------------------------------------------------------------------------------

struct ListCase {
    // Used by the suite's name generator as the test's name, so it must be a valid gtest name and
    // unique in the suite.
    const char* name;
    const char* fen;
    // The colour whose moves are listed, which may differ from the side to move in the FEN.
    Color color;
    // Move texts in the generator's own order; an empty list means the colour has no legal move.
    std::vector<std::string> expected;
};

// Found by gtest for the parameter type, so a failing case shows its name, FEN and colour instead
// of raw bytes.
void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.name << ": " << c.fen << ", " << colour_name(c.color);
}

class ExactList : public ::testing::TestWithParam<ListCase> {};

// Generates first, so checkers and pinned hold the generator's values, then fills both with all
// ones. has_legal_move must then give the expected answer and leave exactly the generator's
// values, which it can do only by writing both fields itself rather than reading stale ones.
template <Color C> void expect_any_move_answer(Position& p, bool expected) {
    const MoveList<C> list(p);
    const Bitboard checkers = p.checkers, pinned = p.pinned;
    p.checkers = p.pinned = ~Bitboard(0);
    EXPECT_EQ(p.has_legal_move<C>(), expected);
    EXPECT_EQ(p.checkers, checkers);
    EXPECT_EQ(p.pinned, pinned);
}

// Compares the whole list, order included, then checks the shortcut for "any move at all" on a
// freshly loaded position.
TEST_P(ExactList, InOrder) {
    const ListCase& c = GetParam();
    EXPECT_EQ(list_of(c.fen, c.color), c.expected) << c.fen;
    // The shortcut for "any move at all" agrees, and leaves what the generator leaves.
    Position p;
    Position::set(c.fen, p);
    // Dispatches on the case's colour because expect_any_move_answer is a template.
    if (c.color == WHITE)
        expect_any_move_answer<WHITE>(p, !c.expected.empty());
    else
        expect_any_move_answer<BLACK>(p, !c.expected.empty());
}

// Each expected set was checked against python-chess; the order is the generator's.
INSTANTIATE_TEST_SUITE_P(
    Positions, ExactList,
    ::testing::Values(
        ListCase{"start_white", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", WHITE,
                 {"b1a3/0", "b1c3/0", "g1f3/0", "g1h3/0", "a2a3/0", "b2b3/0", "c2c3/0", "d2d3/0", "e2e3/0",
                  "f2f3/0", "g2g3/0", "h2h3/0", "a2a4/1", "b2b4/1", "c2c4/1", "d2d4/1", "e2e4/1", "f2f4/1",
                  "g2g4/1", "h2h4/1"}},
        ListCase{"start_black_not_to_move", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", BLACK,
                 {"b8a6/0", "b8c6/0", "g8f6/0", "g8h6/0", "a7a6/0", "b7b6/0", "c7c6/0", "d7d6/0", "e7e6/0",
                  "f7f6/0", "g7g6/0", "h7h6/0", "a7a5/1", "b7b5/1", "c7c5/1", "d7d5/1", "e7e5/1", "f7f5/1",
                  "g7g5/1", "h7h5/1"}},
        // Knight and rook check; the bishop that could take the knight must stay.
        ListCase{"double_check", "4k3/8/8/8/8/5n2/8/3BK2r w - - 0 1", WHITE, {"e1e2/0", "e1f2/0"}},
        ListCase{"checkmate", "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", WHITE, {}},
        ListCase{"stalemate", "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", BLACK, {}},
        // A blocked pawn: only the king's step remains.
        ListCase{"only_the_king_moves", "k7/8/8/8/8/7p/7P/7K w - - 0 1", WHITE, {"h1g1/0"}},
        ListCase{"stalemate_with_pinned_and_blocked_pieces", "7b/3k4/8/8/8/n7/PN6/K7 w - - 0 1", WHITE, {}},
        ListCase{"triple_check", "4k3/8/8/8/8/3n1n2/8/r3K3 w - - 0 1", WHITE, {"e1e2/0"}},
        ListCase{"slider_check_block_not_by_pinned_piece", "4k3/4r3/8/b7/8/7R/3R4/4K3 w - - 0 1", WHITE,
                 {"e1d1/0", "e1f1/0", "e1f2/0", "h3e3/0"}},
        ListCase{"double_push_blocks_check", "8/8/8/8/K6r/8/4P3/7k w - - 0 1", WHITE,
                 {"a4a3/0", "a4b3/0", "a4a5/0", "a4b5/0", "e2e4/1"}},
        ListCase{"file_pin", "4r1k1/8/8/8/8/8/4R3/4K3 w - - 0 1", WHITE,
                 {"e1d1/0", "e1f1/0", "e1d2/0", "e1f2/0", "e2e3/0", "e2e4/0", "e2e5/0", "e2e6/0", "e2e7/0",
                  "e2e8/8"}},
        ListCase{"rank_pin", "6k1/8/8/8/8/8/8/K2Q3r w - - 0 1", WHITE,
                 {"a1b1/0", "a1a2/0", "a1b2/0", "d1b1/0", "d1c1/0", "d1e1/0", "d1f1/0", "d1g1/0", "d1h1/8"}},
        ListCase{"diagonal_pin", "6k1/8/5q2/8/8/2B5/8/K7 w - - 0 1", WHITE,
                 {"a1b1/0", "a1a2/0", "a1b2/0", "c3b2/0", "c3d4/0", "c3e5/0", "c3f6/8"}},
        ListCase{"pinned_knight", "4r1k1/8/8/8/8/8/4N3/4K3 w - - 0 1", WHITE,
                 {"e1d1/0", "e1f1/0", "e1d2/0", "e1f2/0"}},
        ListCase{"pawn_pinned_on_file", "4r1k1/8/8/8/8/8/4P3/4K3 w - - 0 1", WHITE,
                 {"e1d1/0", "e1f1/0", "e1d2/0", "e1f2/0", "e2e3/0", "e2e4/1"}},
        ListCase{"pawn_pinned_on_diagonal_takes_pinner", "6k1/8/8/8/8/2b5/1P6/K7 w - - 0 1", WHITE,
                 {"a1b1/0", "a1a2/0", "b2c3/8"}},
        ListCase{"pawn_pinned_on_diagonal_stuck", "6k1/8/8/8/3b4/8/1P6/K7 w - - 0 1", WHITE, {"a1b1/0", "a1a2/0"}},
        ListCase{"pinned_pawn_on_seventh_promotes_onto_pinner", "n1b5/1P6/K7/8/8/8/8/7k w - - 0 1", WHITE,
                 {"a6a5/0", "a6b5/0", "a6a7/0", "b7c8/12", "b7c8/13", "b7c8/14", "b7c8/15"}},
        ListCase{"en_passant_rank_pin", "8/8/8/KPp4r/8/8/8/4k3 w - c6 0 1", WHITE,
                 {"a5a4/0", "a5a6/0", "a5b6/0", "b5b6/0"}},
        ListCase{"en_passant_without_rank_pin", "8/8/8/KPp5/8/8/8/4k3 w - c6 0 1", WHITE,
                 {"a5a4/0", "a5a6/0", "a5b6/0", "b5c6/10", "b5b6/0"}},
        ListCase{"en_passant_by_pawn_pinned_along_its_line", "4k3/2b5/8/3pP3/8/6K1/8/8 w - d6 0 1", WHITE,
                 {"g3f2/0", "g3g2/0", "g3h2/0", "g3f3/0", "g3h3/0", "g3f4/0", "g3g4/0", "g3h4/0", "e5d6/10"}},
        ListCase{"en_passant_takes_checking_pawn", "8/8/8/3k4/4Pp2/8/8/4K3 b - e3 0 1", BLACK,
                 {"d5c4/0", "d5d4/0", "d5c5/0", "d5e5/0", "d5c6/0", "d5d6/0", "d5e6/0", "d5e4/8", "f4e3/10"}},
        ListCase{"capture_promotions_of_checking_knight", "7n/5KP1/8/8/8/k7/8/7R w - - 0 1", WHITE,
                 {"f7e6/0", "f7f6/0", "f7e7/0", "f7e8/0", "f7f8/0", "f7g8/0", "h1h8/8", "g7h8/12", "g7h8/13",
                  "g7h8/14", "g7h8/15"}},
        ListCase{"promotion_order_white", "r1r1k3/1P6/8/8/8/8/8/4K3 w - - 0 1", WHITE,
                 {"e1d1/0", "e1f1/0", "e1d2/0", "e1e2/0", "e1f2/0", "b7b8/4", "b7b8/5", "b7b8/6", "b7b8/7",
                  "b7a8/12", "b7a8/13", "b7a8/14", "b7a8/15", "b7c8/12", "b7c8/13", "b7c8/14", "b7c8/15"}},
        ListCase{"promotion_order_black", "4k3/8/8/8/8/8/1p6/R1R1K3 b - - 0 1", BLACK,
                 {"e8d7/0", "e8e7/0", "e8f7/0", "e8d8/0", "e8f8/0", "b2b1/4", "b2b1/5", "b2b1/6", "b2b1/7",
                  "b2c1/12", "b2c1/13", "b2c1/14", "b2c1/15", "b2a1/12", "b2a1/13", "b2a1/14", "b2a1/15"}},
        // Every group once: king, en passant, castling, pinned bishop, knight, rook, pawns.
        ListCase{"group_order", "4k3/8/8/b2pP3/8/8/3B3P/1N2K2R w K d6 0 1", WHITE,
                 {"e1d1/0", "e1f1/0", "e1e2/0", "e1f2/0", "e5d6/10", "e1g1/2", "d2c3/0", "d2b4/0", "d2a5/8",
                  "b1a3/0", "b1c3/0", "h1f1/0", "h1g1/0", "h2h3/0", "e5e6/0", "h2h4/1"}},
        ListCase{"queen_moves_diagonal_then_straight", "4k3/8/8/8/8/8/8/Q3K3 w - - 0 1", WHITE,
                 {"e1d1/0", "e1f1/0", "e1d2/0", "e1e2/0", "e1f2/0", "a1b2/0", "a1c3/0", "a1d4/0", "a1e5/0",
                  "a1f6/0", "a1g7/0", "a1h8/0", "a1b1/0", "a1c1/0", "a1d1/0", "a1a2/0", "a1a3/0", "a1a4/0",
                  "a1a5/0", "a1a6/0", "a1a7/0", "a1a8/0"}},
        // The en passant square belongs to the side to move: White, not to move, gets no d5xe6.
        ListCase{"side_not_to_move_gets_no_en_passant", "4k3/8/8/3Pp3/8/8/8/4K3 b - e6 0 1", WHITE,
                 {"e1d1/0", "e1f1/0", "e1d2/0", "e1e2/0", "e1f2/0", "d5d6/0"}},
        ListCase{"same_position_white_to_move", "4k3/8/8/3Pp3/8/8/8/4K3 w - e6 0 1", WHITE,
                 {"e1d1/0", "e1f1/0", "e1d2/0", "e1e2/0", "e1f2/0", "d5e6/10", "d5d6/0"}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// The generator leaves behind which pieces check the king and which own pieces are pinned.
TEST(Generation, CheckersAndPinnedAreLeftBehind) {
    Position p;
    // The knight on f3 and the rook on h1 both give check, so checkers holds both squares.
    Position::set("4k3/8/8/8/8/5n2/8/3BK2r w - - 0 1", p);
    MoveList<WHITE> a(p);
    EXPECT_EQ(p.checkers, SQUARE_BB[f3] | SQUARE_BB[h1]);
    EXPECT_EQ(p.pinned, 0u);

    // The bishop on a5 pins d2 along the diagonal to e1, and the rook on e8 pins e2 on the file,
    // so both squares end up in pinned.
    Position::set("4r1k1/8/8/b7/8/8/3BR3/4K3 w - - 0 1", p);
    MoveList<WHITE> b(p);
    EXPECT_EQ(p.checkers, 0u);
    EXPECT_EQ(p.pinned, SQUARE_BB[d2] | SQUARE_BB[e2]);

    // Two own pieces on the line: neither is pinned.
    Position::set("4r1k1/8/8/8/8/4N3/4R3/4K3 w - - 0 1", p);
    MoveList<WHITE> c(p);
    EXPECT_EQ(p.pinned, 0u);
}

// ---------------------------------------------------------------------------------------------
// Castling
// ---------------------------------------------------------------------------------------------

struct OneMove {
    // Text of the move in the form written by text, kind included.
    const char* fen;
    Color color;
    const char* move;
    // Whether the move must appear in the list or must be absent.
    bool listed;
};

// Describes the case as a sentence, so a failure says which move was expected or not expected in
// which position.
void PrintTo(const OneMove& c, std::ostream* os) {
    *os << c.fen << ", " << colour_name(c.color) << (c.listed ? " lists " : " does not list ") << c.move;
}

class Castling : public ::testing::TestWithParam<OneMove> {};

// Only one move is checked per case, so each case can isolate one square of the king's path.
TEST_P(Castling, ListedOnlyWithAFreeSafePath) {
    const OneMove& c = GetParam();
    EXPECT_EQ(contains(list_of(c.fen, c.color), c.move), c.listed) << c.fen << " " << c.move;
}

// Queen-side castling needs b1, c1 and d1 empty but only c1 and d1 unattacked; king-side castling
// needs f1 and g1 empty and unattacked; and the king itself must not be in check. The cases flip
// one of these conditions at a time, for both colours.
INSTANTIATE_TEST_SUITE_P(
    Paths, Castling,
    ::testing::Values(OneMove{"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", WHITE, "e1g1/2", true},
                      OneMove{"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", WHITE, "e1c1/3", true},
                      OneMove{"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", BLACK, "e8g8/2", true},
                      OneMove{"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", BLACK, "e8c8/3", true},
                      OneMove{"r3k2r/8/8/8/8/8/8/R3K2R w Qkq - 0 1", WHITE, "e1g1/2", false},
                      OneMove{"r3k2r/8/8/8/8/8/8/R3K2R w Kkq - 0 1", WHITE, "e1c1/3", false},
                      // b1 may be attacked, but not occupied.
                      OneMove{"1r2k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", WHITE, "e1c1/3", true},
                      OneMove{"4k3/8/8/8/8/8/8/RN2K2R w KQ - 0 1", WHITE, "e1c1/3", false},
                      OneMove{"4k3/8/8/8/8/8/8/Rn2K2R w KQ - 0 1", WHITE, "e1c1/3", false},
                      OneMove{"4k3/8/8/8/8/8/8/RN2K2R w KQ - 0 1", WHITE, "e1g1/2", true},
                      OneMove{"2r1k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", WHITE, "e1c1/3", false},
                      OneMove{"3rk3/8/8/8/8/8/8/R3K2R w KQ - 0 1", WHITE, "e1c1/3", false},
                      OneMove{"2r1k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", WHITE, "e1g1/2", true},
                      OneMove{"4kr2/8/8/8/8/8/8/R3K2R w KQ - 0 1", WHITE, "e1g1/2", false},
                      OneMove{"4k1r1/8/8/8/8/8/8/R3K2R w KQ - 0 1", WHITE, "e1g1/2", false},
                      OneMove{"4k1r1/8/8/8/8/8/8/R3K2R w KQ - 0 1", WHITE, "e1c1/3", true},
                      OneMove{"4k3/8/8/8/8/8/8/R3K1NR w KQ - 0 1", WHITE, "e1g1/2", false},
                      // No castling out of check.
                      OneMove{"4r1k1/8/8/8/8/8/8/R3K2R w KQ - 0 1", WHITE, "e1g1/2", false},
                      OneMove{"4r1k1/8/8/8/8/8/8/R3K2R w KQ - 0 1", WHITE, "e1c1/3", false},
                      OneMove{"r3k2r/8/8/8/8/8/8/1R2K3 b kq - 0 1", BLACK, "e8c8/3", true},
                      OneMove{"r3k2r/8/8/8/8/8/8/2R1K3 b kq - 0 1", BLACK, "e8c8/3", false},
                      OneMove{"r3k2r/8/8/8/8/8/8/2R1K3 b kq - 0 1", BLACK, "e8g8/2", true},
                      OneMove{"r3k2r/8/8/8/8/8/8/5RK1 b kq - 0 1", BLACK, "e8g8/2", false}));

// Rights whose king or rook is not on its home square change nothing: the list is that of the
// same position without them, and the rights are still written back.
class CastlingRightsWithoutPieces : public ::testing::TestWithParam<const char*> {};

// The list must equal that of the same FEN with castling and en passant both "-". Writing the
// position back must still give the unchanged text, so rights without their pieces are kept but
// never acted on.
TEST_P(CastlingRightsWithoutPieces, ListNothingExtra) {
    const std::string fen = GetParam();
    Position p;
    Position::set(fen, p);
    EXPECT_EQ(list_of(p, p.turn()), list_of(with_fields(fen, "-", "-"))) << fen;
    EXPECT_EQ(p.fen(), fen);
}

// Cases cover a missing king, a king or rook off its home square, a bishop or an enemy knight on
// the rook's square, and a rook that is present but not at home, for both colours.
INSTANTIATE_TEST_SUITE_P(Mended, CastlingRightsWithoutPieces,
                         ::testing::Values("4k3/8/8/8/8/8/8/K7 w K - 0 1", "4k3/8/8/8/8/8/8/4K3 w KQ - 0 1",
                                           "4k3/8/8/8/8/8/8/R2K3R w KQ - 0 1", "4k3/8/8/8/8/8/8/4K2n w K - 0 1",
                                           "4k3/8/8/8/8/8/7R/4K3 w K - 0 1", "4k3/8/8/8/8/8/8/B3K2B w KQ - 0 1",
                                           "4k3/8/8/8/8/8/8/n3K3 w Q - 0 1", "K7/8/8/8/8/8/8/R3k2R w KQ - 0 1",
                                           "r2k3r/8/8/8/8/8/8/4K3 b kq - 0 1", "4k3/8/8/8/8/8/8/4K3 b kq - 0 1",
                                           "4k2N/8/8/8/8/8/8/4K3 b k - 0 1", "4k3/8/8/8/8/8/8/4K2R b k - 0 1"));

// ---------------------------------------------------------------------------------------------
// En passant
// ---------------------------------------------------------------------------------------------

// Squares a double push cannot have skipped, or whose capture would expose the king: the list is
// that of the same position without an en passant square; the square is still written back.
class BogusEnPassant : public ::testing::TestWithParam<const char*> {};

// Same comparison as for castling rights. The en passant square survives in the written FEN even
// though no capture onto it is listed.
TEST_P(BogusEnPassant, ListsNothingExtra) {
    const std::string fen = GetParam();
    Position p;
    Position::set(fen, p);
    const std::vector<std::string> list = list_of(p, p.turn());
    EXPECT_EQ(list, list_of(with_fields(fen, "-", "-"))) << fen;
    EXPECT_EQ(p.fen(), fen);
    // The other side never gets one either.
    const Color other = Color(p.turn() ^ 1);
    // "/10" is the en passant kind as text writes it; the colour not to move must never get such a
    // move.
    for (const std::string& m : list_of(p, other)) EXPECT_EQ(m.find("/10"), std::string::npos) << fen << " " << m;
}

INSTANTIATE_TEST_SUITE_P(Mended, BogusEnPassant,
                         ::testing::Values(
                             // Wrong rank for the mover: d2xe3 would take White's own e2 pawn.
                             "4k3/8/8/8/8/8/3PP3/4K3 w - e3 0 1", "4k3/3pp3/8/8/8/8/8/4K3 b - e6 0 1",
                             // No enemy pawn beyond the square.
                             "4k3/8/8/3P4/8/8/8/4K3 w - e6 0 1", "4k3/8/8/3PN3/8/8/8/4K3 w - e6 0 1",
                             "4k3/8/8/3Pn3/8/8/8/4K3 w - e6 0 1", "4k3/8/8/8/3p4/8/8/4K3 b - e3 0 1",
                             "4k3/8/8/8/3pP3/8/8/4K3 w - e3 0 1",
                             // Squares on the edge ranks: nothing may be read off the board.
                             "4k3/1P6/8/8/8/8/8/4K3 w - a8 0 1", "6k1/8/8/8/8/8/6p1/4K3 b - h1 0 1",
                             "4k3/8/8/8/8/8/8/4K3 w - h8 0 1", "4k3/8/8/8/8/8/8/4K3 b - a1 0 1",
                             // The square is occupied, or the square the pawn left is: no double
                             // push can just have skipped it.
                             "4k3/8/3R4/3pP3/8/8/8/4K3 w - d6 0 1", "4k3/8/3n4/3pP3/8/8/8/4K3 w - d6 0 1",
                             "4k3/3b4/8/3pP3/8/8/8/4K3 w - d6 0 1", "4k3/8/8/8/3Pp3/3N4/8/4K3 b - d3 0 1",
                             // The capture would open a line to the king: the rank, and a diagonal
                             // that only inconsistent text can set up.
                             "8/8/8/KPp4r/8/8/8/4k3 w - c6 0 1", "4k3/5b2/8/2Pp4/8/1K6/8/8 w - d6 0 1",
                             "8/8/5k2/8/2pP4/8/1B6/4K3 b - d3 0 1"));

class EnPassant : public ::testing::TestWithParam<OneMove> {};

// Covers the inner files, both edge files and both colours. It also shows that a square written
// for the side to move gives nothing to the other colour.
TEST_P(EnPassant, ListedWhenTheDoublePushFits) {
    const OneMove& c = GetParam();
    EXPECT_EQ(contains(list_of(c.fen, c.color), c.move), c.listed) << c.fen << " " << c.move;
}

// The last case has a second black pawn on h4 that is not beside e3; only the f4 pawn may capture.
INSTANTIATE_TEST_SUITE_P(Squares, EnPassant,
                         ::testing::Values(OneMove{"4k3/8/8/3Pp3/8/8/8/4K3 w - e6 0 1", WHITE, "d5e6/10", true},
                                           OneMove{"4k3/8/8/Pp6/8/8/8/4K3 w - b6 0 1", WHITE, "a5b6/10", true},
                                           OneMove{"4k3/8/8/6pP/8/8/8/4K3 w - g6 0 1", WHITE, "h5g6/10", true},
                                           OneMove{"4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 1", BLACK, "d4e3/10", true},
                                           OneMove{"4k3/8/8/8/3pP3/8/8/4K3 w - e3 0 1", BLACK, "d4e3/10", false},
                                           OneMove{"4k3/8/8/8/Pp6/8/8/4K3 b - a3 0 1", BLACK, "b4a3/10", true},
                                           OneMove{"4k3/8/8/8/4Pp1p/8/8/4K3 b - e3 0 1", BLACK, "f4e3/10", true}));

// ---------------------------------------------------------------------------------------------
// Check test
// ---------------------------------------------------------------------------------------------

struct CheckCase {
    // The position is loaded as written, and both colours are asked, whichever is to move.
    const char* fen;
    bool white_in_check, black_in_check;
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.fen << ": White " << (c.white_in_check ? "checked" : "not checked") << ", Black "
        << (c.black_in_check ? "checked" : "not checked");
}

class InCheck : public ::testing::TestWithParam<CheckCase> {};

// Asks in_check for both colours, so an attack is tested in both directions from the same board.
TEST_P(InCheck, ByEveryPieceButTheKing) {
    const CheckCase& c = GetParam();
    Position p;
    Position::set(c.fen, p);
    EXPECT_EQ(p.in_check<WHITE>(), c.white_in_check) << c.fen;
    EXPECT_EQ(p.in_check<BLACK>(), c.black_in_check) << c.fen;
}

// Pawns attack only forward: a black pawn on d2 checks e1 but a white one does not, and a white
// pawn on e4 checks d5 while one on e5 leaves d4 alone. A piece on c3 blocks the bishop's diagonal
// from a5 to e1.
INSTANTIATE_TEST_SUITE_P(Attackers, InCheck,
                         ::testing::Values(CheckCase{"8/8/8/8/8/8/3k4/4K3 w - - 0 1", false, false},
                                           CheckCase{"4k3/8/8/8/8/8/3p4/4K3 w - - 0 1", true, false},
                                           CheckCase{"4k3/8/8/8/8/8/3P4/4K3 w - - 0 1", false, false},
                                           CheckCase{"8/8/8/3k4/4P3/8/8/4K3 b - - 0 1", false, true},
                                           CheckCase{"8/8/8/4P3/3k4/8/8/4K3 b - - 0 1", false, false},
                                           CheckCase{"4k3/8/8/8/8/5n2/8/4K3 w - - 0 1", true, false},
                                           CheckCase{"4k3/8/8/b7/8/8/8/4K3 w - - 0 1", true, false},
                                           CheckCase{"4k3/8/8/b7/8/2P5/8/4K3 w - - 0 1", false, false},
                                           CheckCase{"4k3/8/8/8/8/8/8/r3K3 w - - 0 1", true, false},
                                           CheckCase{"4k3/8/8/8/8/8/8/q3K3 w - - 0 1", true, false},
                                           CheckCase{"4k3/8/8/q7/8/8/8/4K3 w - - 0 1", true, false},
                                           CheckCase{"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", false, false},
                                           CheckCase{"4k2R/8/8/8/8/8/8/4K3 w - - 0 1", false, true},
                                           CheckCase{"4k3/8/3N4/8/8/8/8/4K3 w - - 0 1", false, true}));

// ---------------------------------------------------------------------------------------------
// Lists longer than 218 moves
// ---------------------------------------------------------------------------------------------

TEST(ManyMoves, ListedCompletely) {
    // Counts from python-chess: 259 moves and 651 leaves at depth 2, and 280 moves.
    struct Case {
        // Positions crowded with white queens, so the list grows past 218 moves.
        const char* fen;
        size_t moves;
        // Total black replies summed over all white moves. Zero means that no white move leaves
        // Black a legal reply.
        int64_t depth2;
    };
    // The expected counts are 259 and 280 moves, both past 218.
    for (const Case& c : {Case{"knQQQQQQ/pp5Q/Q6Q/Q6Q/Q6Q/Q6Q/Q6Q/QQQQQQQK w - - 0 1", 259, 651},
                          Case{"BQQQQQQQ/Q6Q/Q6Q/Q6Q/Q6Q/Q6Q/Q6Q/kQQQQQQK w - - 0 1", 280, 0}}) {
        Position p;
        Position::set(c.fen, p);
        const MoveList<WHITE> list(p);
        // The whole list must be generated and none of it dropped.
        ASSERT_EQ(list.size(), c.moves) << c.fen;
        // Counting distinct texts proves the generator listed no move twice.
        std::set<std::string> distinct;
        for (const Move m : list) {
            distinct.insert(text(m));
            // Every move must start on a square holding a white piece.
            EXPECT_EQ(piece_color_of(p.at(m.from())), WHITE) << text(m);
            EXPECT_NE(p.at(m.from()), NO_PIECE) << text(m);
        }
        EXPECT_EQ(distinct.size(), c.moves);
        // Plays each white move, counts Black's replies and takes the move back, so each count
        // starts from the same position.
        int64_t leaves = 0;
        for (const Move m : list) {
            p.play<WHITE>(m);
            leaves += int64_t(MoveList<BLACK>(p).size());
            p.undo<WHITE>(m);
        }
        // The depth-2 total checks the black generator and play/undo in these crowded positions.
        EXPECT_EQ(leaves, c.depth2) << c.fen;
        // After all the plays and undos, the position must write back its original FEN.
        EXPECT_EQ(p.fen(), c.fen);
    }
}
