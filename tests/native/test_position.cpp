// Position state, hashing, the board diagram, and FEN reading and writing.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/check.h"
#include "core/makemove.h"
#include "core/movegen.h"
#include "core/position.h"
#include "test_support.h"

namespace {

const char* START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
const uint64_t START_HASH = 0x4F900D02B3618F79u;

// The message of the std::invalid_argument that f throws, or "" when it throws nothing.
template <class F> std::string invalid_argument_message(F f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

std::string diagram(const Position& p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

}  // namespace

TEST(PositionState, FreshPositionIsEmpty) {
    const Position p;
    EXPECT_EQ(p.get_hash(), 0u);
    EXPECT_EQ(p.turn(), WHITE);
    EXPECT_EQ(p.ply(), 0);
    EXPECT_EQ(p.halfmove, 0);
    EXPECT_EQ(p.fullmove, 1);
    EXPECT_EQ(p.checkers, 0u);
    EXPECT_EQ(p.pinned, 0u);
    for (int s = 0; s < 64; s++) EXPECT_EQ(p.at(Square(s)), NO_PIECE);
    for (int pc = 0; pc < NPIECES; pc++) EXPECT_EQ(p.bitboard_of(Piece(pc)), 0u);
    for (const UndoInfo& u : p.history) {
        EXPECT_EQ(u.entry, 0u);
        EXPECT_EQ(u.captured, NO_PIECE);
        EXPECT_EQ(u.epsq, NO_SQUARE);
    }
}

TEST(PositionState, PlacementPrimitivesKeepTheHash) {
    Position p;
    p.put_piece(WHITE_PAWN, a1);
    EXPECT_EQ(p.get_hash(), 0x99DB020B573BFC2Au);
    EXPECT_EQ(p.at(a1), WHITE_PAWN);
    EXPECT_EQ(p.bitboard_of(WHITE, PAWN), SQUARE_BB[a1]);
    p.remove_piece(a1);
    EXPECT_EQ(p.get_hash(), 0u);
    EXPECT_EQ(p.at(a1), NO_PIECE);
    EXPECT_EQ(p.bitboard_of(WHITE_PAWN), 0u);

    // Removing from an empty square toggles the NO_PIECE key and places nothing.
    p.remove_piece(c5);
    EXPECT_EQ(p.get_hash(), zobrist::zobrist_table[NO_PIECE][c5]);
    EXPECT_EQ(p.at(c5), NO_PIECE);
    p.remove_piece(c5);
    EXPECT_EQ(p.get_hash(), 0u);

    // A capture takes the victim out of its bitboard and the hash.
    p.put_piece(WHITE_ROOK, a1);
    p.put_piece(BLACK_KNIGHT, a7);
    p.move_piece(a1, a7);
    EXPECT_EQ(p.at(a7), WHITE_ROOK);
    EXPECT_EQ(p.at(a1), NO_PIECE);
    EXPECT_EQ(p.bitboard_of(BLACK_KNIGHT), 0u);
    EXPECT_TRUE(is_consistent(p));
    EXPECT_EQ(p.get_hash(), zobrist::zobrist_table[WHITE_ROOK][a7]);
}

TEST(PositionState, StartPositionHash) {
    for (const char* fen : {START_FEN, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1"}) {
        Position p;
        Position::set(fen, p);
        EXPECT_EQ(p.get_hash(), START_HASH) << fen;
        EXPECT_TRUE(is_consistent(p));
    }
}

TEST(PositionState, QuietMoveThereAndBackRestoresEverything) {
    Position p;
    Position::set(START_FEN, p);
    p.move_piece_quiet(e2, e4);
    EXPECT_EQ(p.at(e4), WHITE_PAWN);
    EXPECT_TRUE(is_consistent(p));
    p.move_piece_quiet(e4, e2);
    EXPECT_EQ(p.get_hash(), START_HASH);
    EXPECT_EQ(p.fen(), START_FEN);
    EXPECT_TRUE(is_consistent(p));
}

TEST(PositionState, CopyIsIndependent) {
    Position p;
    Position::set(START_FEN, p);
    Position q(p);
    q.move_piece_quiet(e2, e4);
    EXPECT_EQ(p.fen(), START_FEN);
    EXPECT_EQ(p.get_hash(), START_HASH);
    EXPECT_NE(q.get_hash(), START_HASH);
}

TEST(Consistency, EachBrokenRuleIsNamed) {
    struct Case {
        void (*edit)(Position&);
        bool require_kings;
        const char* why;  // "" when the position stays consistent
    };
    const Case cases[] = {
        {[](Position&) {}, true, ""},
        {[](Position& p) { p.put_piece(BLACK_QUEEN, e2); }, false, "bitboard of piece 0 (P) is 0x000000000000ff00"},
        {[](Position& p) { p.put_piece(Piece(6), e4); }, false, "square e4 shows 6, which is no piece"},
        {[](Position& p) { p.put_piece(NO_PIECE, e4); }, false, "bitboard of piece 14 (.) is 0x0000000010000000"},
        {[](Position& p) { p.remove_piece(e4); }, false, "hash 0x"},
        {[](Position& p) { p.remove_piece(e1); }, false, ""},
        {[](Position& p) { p.remove_piece(e1); }, true, "White has 0 kings"},
        {[](Position& p) { p.put_piece(BLACK_KING, a3); }, true, "Black has 2 kings"},
    };
    for (const Case& c : cases) {
        Position p;
        Position::set(START_FEN, p);
        c.edit(p);
        std::string why;
        EXPECT_EQ(position_is_consistent(p, c.require_kings, &why), *c.why == 0) << c.why;
        EXPECT_EQ(why.substr(0, std::string(c.why).size()), c.why);
    }
    // A fresh position has no kings.
    EXPECT_TRUE(position_is_consistent(Position(), false));
    EXPECT_FALSE(position_is_consistent(Position(), true));
}

TEST(Diagram, StartAndEmptyBoards) {
    Position p;
    const std::string header = "  A B C D E F G H\n";
    std::string empty = header;
    for (int r = 8; r >= 1; r--) empty += std::to_string(r) + "|.|.|.|.|.|.|.|.|" + std::to_string(r) + "\n";
    empty += header;
    EXPECT_EQ(diagram(p), empty);

    Position::set(START_FEN, p);
    EXPECT_EQ(diagram(p), header +
                              "8|r|n|b|q|k|b|n|r|8\n"
                              "7|p|p|p|p|p|p|p|p|7\n"
                              "6|.|.|.|.|.|.|.|.|6\n"
                              "5|.|.|.|.|.|.|.|.|5\n"
                              "4|.|.|.|.|.|.|.|.|4\n"
                              "3|.|.|.|.|.|.|.|.|3\n"
                              "2|P|P|P|P|P|P|P|P|2\n"
                              "1|R|N|B|Q|K|B|N|R|1\n" +
                              header);
}

// ---------------------------------------------------------------------------------------------
// FEN reader and writer
// ---------------------------------------------------------------------------------------------

struct FenCase {
    std::string input;
    std::string written;  // the writer's text after loading, or "" when loading must fail
    std::string error;    // the message prefix when loading fails
};

void PrintTo(const FenCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.input) << (c.written.empty() ? " fails" : " loads");
}

class FenReader : public ::testing::TestWithParam<FenCase> {};

TEST_P(FenReader, ReadsAndWritesBack) {
    const FenCase& c = GetParam();
    Position p;
    const std::string message = invalid_argument_message([&] { Position::set(c.input, p); });
    if (c.written.empty()) {
        EXPECT_EQ(message, c.error + c.input);
    } else {
        EXPECT_EQ(message, "");
        EXPECT_EQ(p.fen(), c.written);
        EXPECT_EQ(p.ply(), 0);
        EXPECT_EQ(p.checkers, 0u);
        EXPECT_EQ(p.pinned, 0u);
        EXPECT_TRUE(is_consistent(p));
    }
}

const char* MISSING = "Invalid FEN (missing fields): ";
const char* BAD_CHAR = "Invalid FEN (bad piece character): ";
const char* RANGE = "Invalid FEN (piece placement out of range): ";
const char* SIDE = "Invalid FEN (side to move must be 'w' or 'b'): ";

INSTANTIATE_TEST_SUITE_P(
    Table, FenReader,
    ::testing::Values(
        FenCase{DEFAULT_FEN, START_FEN, ""},
        FenCase{"8/8/8/8/8/8/8/8 w", "8/8/8/8/8/8/8/8 w - - 0 1", ""},
        FenCase{"8/8/8/8/8/8/8/8", "", MISSING},
        FenCase{"", "", MISSING},
        FenCase{"8/8/8/8/8/8/8/8 ", "", SIDE},
        FenCase{"8/8/8/8/8/8/8/8    ", "", SIDE},
        FenCase{"8/8/8/8/8/8/8/8 W", "", SIDE},
        FenCase{"8/8/8/8/8/8/8/8 x", "", SIDE},
        FenCase{"8/8/8/8/8/8/8/8 white", "8/8/8/8/8/8/8/8 w - - 0 1", ""},
        // Every letter after the side character counts: the k of "black" grants Black's king side.
        FenCase{"8/8/8/8/8/8/8/8 black", "8/8/8/8/8/8/8/8 b k - 0 1", ""},
        FenCase{"8/8/8/8/8/8/8/8  \t b", "8/8/8/8/8/8/8/8 b - - 0 1", ""},
        FenCase{"rnbqkbnr/pppp.ppp/8/8/8/8/PPPPPPPP/RNBQKBNR w", "", BAD_CHAR},
        FenCase{"rnbqkbnr/ppppXppp/8/8/8/8/PPPPPPPP/RNBQKBNR w", "", BAD_CHAR},
        FenCase{"4~3/8/8/8/8/8/8/8 w", "", BAD_CHAR},
        FenCase{"4>3/8/8/8/8/8/8/8 w", "", BAD_CHAR},
        FenCase{"ppppppppp/8/8/8/8/8/8/8 w", "", RANGE},
        // Error order: the character test comes first, then the range, then the side to move.
        FenCase{"ppppppppX w", "", BAD_CHAR},
        FenCase{"pppppppppX w", "", RANGE},
        FenCase{"ppppppppp/X x", "", RANGE},
        FenCase{"X", "", MISSING},
        FenCase{"8/8/8/8/8/8/8/7X x", "", BAD_CHAR},
        FenCase{"8/8/8/8/8/8/8/8/K w", "", RANGE},
        FenCase{"8/8/8/8/8/8/8/8/8 w", "8/8/8/8/8/8/8/8 w - - 0 1", ""},
        // Short ranks shift the rest of the placement: e8 for the black king, b1 for the white one.
        FenCase{"4k/8/8/8/8/8/8/4K w", "4k3/8/8/8/8/8/8/1K6 w - - 0 1", ""},
        FenCase{"r3k2r/8/8/8/8/8/8/R3K2R w Kq - 0 1", "r3k2r/8/8/8/8/8/8/R3K2R w Kq - 0 1", ""},
        FenCase{"8/8/8/8/8/8/8/8 w - - 0 1 K", "8/8/8/8/8/8/8/8 w K - 0 1", ""},
        FenCase{"8/8/8/8/8/8/8/8 w qkQK - 0 1", "8/8/8/8/8/8/8/8 w KQkq - 0 1", ""},
        FenCase{"8/8/8/8/8/8/8/8 w - e3 0 1", "8/8/8/8/8/8/8/8 w - e3 0 1", ""},
        FenCase{"8/8/8/8/8/8/8/8 w - E3 0 1", "8/8/8/8/8/8/8/8 w - - 0 1", ""},
        FenCase{"8/8/8/8/8/8/8/8 w - x9 0 1", "8/8/8/8/8/8/8/8 w - - 0 1", ""},
        FenCase{"8/8/8/8/8/8/8/8 w - None 0 1", "8/8/8/8/8/8/8/8 w - - 0 1", ""},
        FenCase{"8/8/8/8/8/8/8/8 w - e3x 0 1", "8/8/8/8/8/8/8/8 w - - 0 1", ""},
        FenCase{"8/8/8/8/8/8/8/8 w - - abc 12abc", "8/8/8/8/8/8/8/8 w - - 0 12", ""},
        FenCase{"8/8/8/8/8/8/8/8 w - - -4 +7", "8/8/8/8/8/8/8/8 w - - -4 7", ""},
        FenCase{"8/8/8/8/8/8/8/8 w - -  3 7", "8/8/8/8/8/8/8/8 w - - 0 3", ""},
        FenCase{"8/8/8/8/8/8/8/8 w - - 2147483647 -2147483648",
                "8/8/8/8/8/8/8/8 w - - 2147483647 -2147483648", ""},
        FenCase{"8/8/8/8/8/8/8/8 w - - 2147483648 99999999999999999999999999999",
                "8/8/8/8/8/8/8/8 w - - 0 1", ""},
        // A rank that runs back over a filled square: the later piece is what the board shows.
        FenCase{"R/96Q w", "Q7/8/8/8/8/8/8/8 w - - 0 1", ""}));

// The placement field as the reader defines it, read the slow way: a cursor from a8; a letter
// goes where the cursor stands (replacing what stood there) and moves it one square on, a digit
// moves it that many, a slash back to the start of the rank below. The error's prefix, or "".
std::string reference_placement(const std::string& field, Piece (&board)[64]) {
    for (Piece& pc : board) pc = NO_PIECE;
    long long cursor = 56;
    for (const char c : field) {
        const char* letter = std::strchr("PNBRQKpnbrqk", c);
        if (c != '\0' && letter) {
            if (cursor < 0 || cursor > 63) return RANGE;
            const int index = int(letter - "PNBRQKpnbrqk");
            board[cursor++] = Piece(index < 6 ? index : index + 2);
        } else if (c >= '0' && c <= '9') {
            cursor += c - '0';
        } else if (c == '/') {
            cursor -= 16;
        } else {
            return BAD_CHAR;
        }
    }
    return "";
}

// Placements near the usual shape: eight ranks of letters and digit runs, then a few changes that
// may break it (a rank short or long, a rank more or less, a 0 or 9, a stray byte), so both the
// usual texts and the ways of leaving them are read.
TEST(FenReaderPlacement, AgreesWithTheSlowReadingOnUsualAndNearlyUsualTexts) {
    std::mt19937 rng(20261216);
    const auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    for (int round = 0; round < 20000; round++) {
        std::vector<std::string> ranks;
        for (int r = 0; r < 8; r++) {
            std::string rank;
            for (int file = 0; file < 8;) {
                if (pick(3) == 0) {
                    const int run = 1 + pick(8 - file);
                    rank += char('0' + run);
                    file += run;
                } else {
                    rank += "PNBRQKpnbrqk"[pick(12)];
                    file++;
                }
            }
            ranks.push_back(rank);
        }
        // Up to three changes, so that one can make up for another (a long rank and a short one).
        for (int changes = pick(4); changes > 0 && !ranks.empty(); changes--) {
            std::string& rank = ranks[size_t(pick(int(ranks.size())))];
            switch (pick(7)) {
            case 0: rank += "p8"[pick(2)]; break;
            case 1: if (!rank.empty()) rank.erase(0, 1); break;
            case 2: ranks.push_back(pick(2) ? "8" : "7K"); break;
            case 3: ranks.pop_back(); break;
            case 4: rank.insert(size_t(pick(int(rank.size()) + 1)), 1, "09"[pick(2)]); break;
            case 5: if (!rank.empty()) rank[size_t(pick(int(rank.size())))] = "x.~\t"[pick(4)]; break;
            default: break;
            }
        }
        std::string field;
        for (size_t r = 0; r < ranks.size(); r++) field += (r ? "/" : "") + ranks[r];
        if (field.find(' ') != std::string::npos) continue;

        Piece expected[64];
        const std::string error = reference_placement(field, expected);
        const std::string text = field + " w - - 0 1";
        Position p;
        const std::string message = invalid_argument_message([&] { Position::set(text, p); });
        ASSERT_EQ(message, error.empty() ? "" : error + text) << text;
        if (!error.empty()) continue;
        for (int s = 0; s < 64; s++) ASSERT_EQ(p.at(Square(s)), expected[s]) << text << " square " << s;
        ASSERT_TRUE(is_consistent(p)) << text;
    }
}

TEST(FenReaderErrors, MessageCarriesTheWholeText) {
    Position p;
    const std::string fen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 ?";
    EXPECT_EQ(invalid_argument_message([&] { Position::set("Z" + fen, p); }), BAD_CHAR + ("Z" + fen));
}

TEST(FenReaderErrors, FailedLoadLeavesAClearedBoardAndTheOldSide) {
    Position p;
    Position::set("4k3/8/8/8/8/8/8/4K3 b - - 5 9", p);
    // Error 4 comes after the placement: every piece is on, the rest is the cleared state.
    EXPECT_NE(invalid_argument_message([&] { Position::set("r3k2r/8/8/8/8/8/8/R3K2R x KQkq e3 3 4", p); }), "");
    EXPECT_EQ(p.fen(), "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1");
    EXPECT_TRUE(is_consistent(p));
    // Errors 2 and 3 stop at the offending character.
    EXPECT_NE(invalid_argument_message([&] { Position::set("rn?/8/8/8/8/8/8/8 w", p); }), "");
    EXPECT_EQ(p.fen(), "rn6/8/8/8/8/8/8/8 b KQkq - 0 1");
    EXPECT_TRUE(is_consistent(p));
}

TEST(FenReaderAbsurdInput, HugeTextsNeverOverflowTheCursor) {
    const std::string digits(1000000, '9'), slashes(1000000, '/');
    Position p;
    // A million digits or slashes move the cursor far off the board: the next piece is refused.
    for (const std::string& placement : {digits, slashes, digits + slashes + slashes, slashes + digits + digits}) {
        const std::string fen = placement + "K w";
        EXPECT_EQ(invalid_argument_message([&] { Position::set(fen, p); }), RANGE + fen);
        EXPECT_TRUE(is_consistent(p));
    }
    // Without a piece there is nothing to refuse.
    Position::set(digits + " w", p);
    EXPECT_EQ(p.fen(), "8/8/8/8/8/8/8/8 w - - 0 1");
    Position::set(slashes + " b", p);
    EXPECT_EQ(p.fen(), "8/8/8/8/8/8/8/8 b - - 0 1");
    // Digits and slashes that cancel out bring the cursor back onto the board.
    std::string back;
    for (int i = 0; i < 200000; i++) back += "88/";  // +16 - 16 each round
    Position::set(back + "K w", p);
    EXPECT_EQ(p.at(a8), WHITE_KING);
    // A clock field of a million digits fails to convert and keeps its default.
    Position::set("8/8/8/8/8/8/8/8 w - - " + digits + " " + digits, p);
    EXPECT_EQ(p.halfmove, 0);
    EXPECT_EQ(p.fullmove, 1);
    // A million castling letters.
    Position::set("8/8/8/8/8/8/8/8 w " + std::string(1000000, 'q'), p);
    EXPECT_EQ(p.fen(), "8/8/8/8/8/8/8/8 w q - 0 1");
}

TEST(FenReaderAbsurdInput, NulBytesAreOrdinaryCharacters) {
    using namespace std::string_literals;
    Position p;
    // A NUL in the placement is no piece letter (the end of PIECE_STR must not count as one).
    // what() is a C string, so the message reads up to the NUL.
    for (const std::string& fen : {"8/8/8/8/8/8/8/\0 w"s, "\0 w"s, "rnbq\0/8 w"s}) {
        EXPECT_EQ(invalid_argument_message([&] { Position::set(fen, p); }), (BAD_CHAR + fen).c_str());
        EXPECT_TRUE(is_consistent(p));
    }
    EXPECT_EQ(invalid_argument_message([&] { Position::set("8/8/8/8/8/8/8/8 \0w"s, p); }),
              SIDE + "8/8/8/8/8/8/8/8 "s);
    // The en passant field is compared as a whole string, NUL included.
    Position::set("8/8/8/8/8/8/8/8 w - e3\0 0 1"s, p);
    EXPECT_EQ(p.fen(), "8/8/8/8/8/8/8/8 w - - 0 1");
    Position::set("8/8/8/8/8/8/8/8 w K\0Q - 7\0 8"s, p);
    EXPECT_EQ(p.fen(), "8/8/8/8/8/8/8/8 w KQ - 7 8");
}

TEST(FenWriter, RightsAndEnPassantComeFromTheCurrentRecord) {
    Position p;
    Position::set("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", p);
    p.play<WHITE>(Move(h1, g1, QUIET));
    EXPECT_EQ(p.fen(), "r3k2r/8/8/8/8/8/8/R3K1R1 b Qkq - 0 1");
    p.play<BLACK>(Move(a8, a1, CAPTURE));
    EXPECT_EQ(p.fen(), "4k2r/8/8/8/8/8/8/r3K1R1 w k - 0 1");
    p.undo<BLACK>(Move(a8, a1, CAPTURE));
    p.undo<WHITE>(Move(h1, g1, QUIET));
    EXPECT_EQ(p.fen(), "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");

    // Rights are written from the record alone, whether or not king and rook are there.
    Position::set("8/8/8/8/8/8/8/8 b KQkq h6 0 1", p);
    EXPECT_EQ(p.fen(), "8/8/8/8/8/8/8/8 b KQkq h6 0 1");

    // Values 6 and 7 have letters of their own (which the reader refuses).
    p.put_piece(Piece(6), a1);
    p.put_piece(Piece(7), b1);
    EXPECT_EQ(p.fen(), "8/8/8/8/8/8/8/~>6 b KQkq h6 0 1");
}

TEST(SetPosition, PiecesSideCastlingAndEnPassant) {
    {
        Position p;
        Position::set_position({{WHITE_KING, e1}, {BLACK_KING, e8}}, WHITE, "", NO_SQUARE, p);
        EXPECT_EQ(p.fen(), "4k3/8/8/8/8/8/8/4K3 w - - 0 1");
        EXPECT_TRUE(is_consistent(p));
    }
    {
        Position p;
        Position::set_position({{WHITE_ROOK, a1}, {WHITE_KING, e1}, {BLACK_KING, e8}, {BLACK_PAWN, d5}}, BLACK,
                               " q-k x Q", d6, p);
        EXPECT_EQ(p.fen(), "4k3/8/8/3p4/8/8/8/R3K3 b Qkq d6 0 1");
        EXPECT_EQ(p.ply(), 0);
        EXPECT_EQ(p.halfmove, 0);
        EXPECT_EQ(p.fullmove, 1);
        EXPECT_TRUE(is_consistent(p));
    }
}

TEST(SetPieces, ReplacesAPlayedPositionWholly) {
    const std::string kiwipete = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R";
    Position source;
    Position::set(kiwipete + " w KQkq - 0 1", source);
    Bitboard sets[NPIECES] = {};
    for (int pc = 0; pc < NPIECES; pc++) sets[pc] = source.bitboard_of(Piece(pc));

    // A position with moves played, a check and clocks: nothing of it may survive the load.
    Position p;
    Position::set("rnbqkbnr/ppp2ppp/8/3pp3/4P3/5Q2/PPPP1PPP/RNB1KBNR b KQkq e3 4 9", p);
    const MoveList<BLACK> moves(p);
    p.play<BLACK>(*moves.begin());

    for (const Color side : {WHITE, BLACK}) {
        Position::set_pieces(sets, side, p);
        Position expected;
        Position::set(kiwipete + (side == WHITE ? " w - - 0 1" : " b - - 0 1"), expected);
        EXPECT_EQ(p.fen(), expected.fen());
        EXPECT_EQ(p.get_hash(), expected.get_hash());
        EXPECT_EQ(p.ply(), 0);
        EXPECT_EQ(p.checkers, Bitboard(0));
        EXPECT_EQ(p.pinned, Bitboard(0));
        EXPECT_TRUE(is_consistent(p));
    }
}
