// The position facade: construction, editing, classification, listing, perft and move playing,
// with their messages, and the state kept in agreement with the board after every operation.

#include <gtest/gtest.h>

#include <climits>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "facade/libqvk.h"
#include "test_support.h"

using qvk::QVKPosition;

namespace {

// FOOLS_MATE has White to move and already mated; STALEMATE has Black to move with no legal move
// and not in check. Several tests below use them as finished games.
const char* START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
const char* FOOLS_MATE = "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3";
const char* STALEMATE = "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1";

// "<none>" when f throws nothing; the message when it throws E; "<other>" for anything else.
template <class E, class F> std::string message_of(F f) {
    // f runs only inside the try. E is caught first, so its message is returned; every other
    // exception becomes "<other>". A test that compares against a message therefore fails both
    // when nothing is thrown and when the wrong type is thrown.
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (...) {
        return "<other>";
    }
    return "<none>";
}

// The two wrappers fix the expected type. std::out_of_range does not derive from
// std::invalid_argument, so invalid() on a call that throws out_of_range yields "<other>" and not
// the message.
template <class F> std::string invalid(F f) { return message_of<std::invalid_argument>(f); }
template <class F> std::string out_of_range(F f) { return message_of<std::out_of_range>(f); }

// Everything an operation that fails must leave as it was.
struct Look {
    // Text, hash, state and ply are compared together, so a failed operation that left the FEN
    // intact but disturbed the hash or the cached state is still caught.
    std::string fen;
    uint64_t hash;
    qvk::QVK_POSITION_STATE state;
    int ply;
    bool operator==(const Look& o) const {
        return fen == o.fen && hash == o.hash && state == o.state && ply == o.ply;
    }
};
// Reads the facade's _position and _state directly, so the snapshot covers internal state that the
// public text alone would not reveal.
Look look(const QVKPosition& q) { return {q.fen(), q._position.get_hash(), q._state, q._position.ply()}; }
std::ostream& operator<<(std::ostream& os, const Look& l) {
    // The hash is printed in hex, and the stream is switched back to decimal so the ply that
    // follows is not printed in hex.
    return os << l.fen << " hash " << std::hex << l.hash << std::dec << " state " << int(l.state) << " ply " << l.ply;
}

// Board, bitboards and hash agree, and the state is what a fresh load of the same text gives.
void expect_in_agreement(const QVKPosition& q) {
    EXPECT_TRUE(is_consistent(q._position, true));
    // Rebuilding from the facade's own FEN and comparing states catches a cached state that an
    // edit or move left stale.
    EXPECT_EQ(q._state, QVKPosition(q.fen())._state) << q.fen();
}

bool has_kind(const std::vector<int>& triples, int kind) {
    // Starts at index 2 and steps by 3, so only the kind slot of each from, to, kind triple is
    // examined.
    for (size_t i = 2; i < triples.size(); i += 3)
        if (triples[i] == kind) return true;
    return false;
}

bool has_move(const std::vector<int>& triples, int from, int to, int kind) {
    // The i + 2 < size bound keeps a trailing partial triple from being read out of range.
    for (size_t i = 0; i + 2 < triples.size(); i += 3)
        if (triples[i] == from && triples[i + 1] == to && triples[i + 2] == kind) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------------

TEST(FacadeConstruction, DefaultIsTheStartPosition) {
    QVKPosition q;
    EXPECT_EQ(q.fen(), START);
    EXPECT_EQ(q._state, qvk::QVK_OPEN_STATE);
    EXPECT_TRUE(q.is_legal());
    EXPECT_EQ(q.turn(), WHITE);
    // Pinning the start hash to a fixed value makes any change in how hashes are built visible
    // here.
    EXPECT_EQ(q._position.get_hash(), 0x4F900D02B3618F79u);
}

TEST(FacadeConstruction, FenMessagesWrapTheReadersFailure) {
    for (const char* bad : {"8/8/8/8/8/8/8/8", "8/8/8/8/8/8/8/8 ", "rnbqkbnr/ppppXppp/8/8/8/8/8/8 w",
                            "ppppppppp/8/8/8/8/8/8/8 w", "8/8/8/8/8/8/8/8 W"}) {
        // The expected text is the constructor's prefix, then the reader's own prefix, then the
        // rejected string verbatim, including the trailing space in the second case.
        EXPECT_EQ(invalid([&] { QVKPosition q(bad); }),
                  std::string("Failed to initialize position from FEN: Invalid FEN string: ") + bad);
    }
    // A valid FEN with Black to move and non-default clocks must round-trip unchanged.
    QVKPosition q("4k3/8/8/8/8/8/8/4K3 b - - 3 40");
    EXPECT_EQ(q.fen(), "4k3/8/8/8/8/8/8/4K3 b - - 3 40");
    EXPECT_EQ(q._state, qvk::QVK_OPEN_STATE);
}

TEST(FacadeConstruction, PieceListArgumentsInOrder) {
    using Pieces = std::vector<std::pair<int, int>>;
    const Pieces kings = {{WHITE_KING, e1}, {BLACK_KING, e8}};
    // The en passant square is checked first, even when the list is bad too.
    EXPECT_EQ(invalid([&] { QVKPosition q(Pieces{{15, 4}}, true, 65, ""); }), "Invalid en passant square: 65");
    EXPECT_EQ(invalid([&] { QVKPosition q(kings, true, -1, ""); }), "Invalid en passant square: -1");
    // Each pair is bad on exactly one side: piece 15, square 64, piece -1, square -1. Each is
    // appended after two valid kings, so only that entry can trigger the error.
    const Pieces bad_pairs = {{15, 4}, {0, 64}, {-1, 4}, {0, -1}};
    for (const auto& bad : bad_pairs) {
        Pieces list = kings;
        list.push_back(bad);
        EXPECT_EQ(invalid([&] { QVKPosition q(list, true, 64, ""); }), "Invalid piece or square in piece list");
    }
    // The bool selects the side to move, an en passant square of 64 and an empty rights string
    // both write "-", and the clocks default to 0 and 1.
    EXPECT_EQ(QVKPosition(kings, true, 64, "").fen(), "4k3/8/8/8/8/8/8/4K3 w - - 0 1");
    EXPECT_EQ(QVKPosition(kings, false, 64, "").fen(), "4k3/8/8/8/8/8/8/4K3 b - - 0 1");
    // Traced against the FEN: 5 on square 4 puts the king on e1, 13 on 60 the king on e8, 3 on 0
    // the rook on a1, and square 20 is written as e3. The rights string appears in the output as
    // given.
    EXPECT_EQ(QVKPosition(Pieces{{5, 4}, {13, 60}, {3, 0}}, true, 20, "Qk").fen(),
              "4k3/8/8/8/8/8/8/R3K3 w Qk e3 0 1");

    // NO_PIECE in the list is accepted and leaves its square empty.
    Pieces with_empty = kings;
    with_empty.push_back({14, 4});
    const QVKPosition empty_e1(with_empty, true, 64, "");
    EXPECT_EQ(empty_e1._position.at(e1), NO_PIECE);
    EXPECT_FALSE(empty_e1.is_legal());  // the white king is gone
}

TEST(FacadeConstruction, ASquareNamedTwiceHoldsTheLaterPieceOnly) {
    using Pieces = std::vector<std::pair<int, int>>;
    // Both a1 entries name the same square. The queen comes later and overwrites the rook, and the
    // rook's bitboard must be cleared as well, not just the mailbox.
    const QVKPosition q(Pieces{{WHITE_KING, e1}, {BLACK_KING, e8}, {WHITE_ROOK, a1}, {BLACK_QUEEN, a1}}, true, 64,
                        "");
    EXPECT_EQ(q._position.at(a1), BLACK_QUEEN);
    EXPECT_EQ(q._position.bitboard_of(WHITE_ROOK), 0u);
    EXPECT_EQ(q._state, qvk::QVK_CHECK);  // the queen on a1 checks along the first rank
    expect_in_agreement(q);
}

// ---------------------------------------------------------------------------------------------
// FEN loading, writing and printing
// ---------------------------------------------------------------------------------------------

TEST(FacadeFen, FailedLoadChangesNothing) {
    QVKPosition q(FOOLS_MATE);
    ASSERT_EQ(q._state, qvk::QVK_CHECKMATE);
    const Look before = look(q);
    const std::vector<std::string> bad_texts = {"8/8/8/8/8/8/8/8", "rnbqkbnr/ppppXppp/8/8/8/8/8/8 w",
                                                "ppppppppp/8/8/8/8/8/8/8 w", "4k3/8/8/8/8/8/8/4K3 x KQkq - 0 1",
                                                std::string("4k3/8\0/8 w", 11)};
    for (const std::string& bad : bad_texts) {
        // set_fen reports the reader's message without the constructor's "Failed to initialize"
        // prefix.
        EXPECT_EQ(invalid([&] { q.set_fen(bad); }), ("Invalid FEN string: " + bad).c_str());
        EXPECT_EQ(look(q), before) << bad;
        // The listings must still match the mated position: White has no moves and Black has the
        // same count as a fresh load, which shows the failed load left no partial board behind.
        EXPECT_TRUE(q.moves(WHITE).empty());
        EXPECT_EQ(q.moves(BLACK).size(), QVKPosition(FOOLS_MATE).moves(BLACK).size());
    }
    // After every failure, a good load still replaces the position and recomputes the state.
    q.set_fen(STALEMATE);
    EXPECT_EQ(q.fen(), STALEMATE);
    EXPECT_EQ(q._state, qvk::QVK_STALEMATE);
}

TEST(FacadeFen, PrintWritesTheDiagramToStandardOutput) {
    const QVKPosition q;
    std::ostringstream out, expected;
    expected << q._position;
    // std::cout is redirected to a string buffer for the duration of print, then restored before
    // any assertion runs, so gtest output still reaches the console.
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());
    q.print();
    std::cout.rdbuf(old);
    EXPECT_EQ(out.str(), expected.str());
    // 38 characters are the 18-character file header plus the 20-character rank-8 line, each
    // including its newline.
    EXPECT_EQ(out.str().substr(0, 38), "  A B C D E F G H\n8|r|n|b|q|k|b|n|r|8\n");
}

// ---------------------------------------------------------------------------------------------
// Editing
// ---------------------------------------------------------------------------------------------

TEST(FacadeEditing, ArgumentChecksInOrderAndNothingChanges) {
    QVKPosition q;
    const Look before = look(q);
    // Squares are range-checked before the piece, so put_piece(15, 64) reports the square. Squares
    // throw out_of_range and pieces throw invalid_argument.
    EXPECT_EQ(out_of_range([&] { q.put_piece(15, 64); }), "Square index out of bounds: 64");
    EXPECT_EQ(out_of_range([&] { q.put_piece(0, -1); }), "Square index out of bounds: -1");
    EXPECT_EQ(invalid([&] { q.put_piece(15, 0); }), "Invalid piece type: 15");
    EXPECT_EQ(invalid([&] { q.put_piece(-1, 0); }), "Invalid piece type: -1");
    EXPECT_EQ(out_of_range([&] { q.remove_piece(64); }), "Square index out of bounds: 64");
    EXPECT_EQ(out_of_range([&] { q.remove_piece(-1); }), "Square index out of bounds: -1");
    EXPECT_EQ(out_of_range([&] { q.move_piece(64, 0); }), "Square index out of bounds. Must be 0-63, got from=64, to=0");
    EXPECT_EQ(out_of_range([&] { q.move_piece(0, -5); }), "Square index out of bounds. Must be 0-63, got from=0, to=-5");
    EXPECT_EQ(out_of_range([&] { q.move_piece(20, 64); }), "Square index out of bounds. Must be 0-63, got from=20, to=64");
    // Square 20 (e3) is empty at the start, so the range check passes and the empty-source check
    // fires.
    EXPECT_EQ(invalid([&] { q.move_piece(20, 28); }), "No piece at source square 20");
    EXPECT_EQ(look(q), before);
}

TEST(FacadeEditing, MovePieceAppliesNoChessRules) {
    QVKPosition q;
    // Square 12 to 28 is e2 to e4. The side to move stays White, and no en passant square or clock
    // change is recorded, because this is a board edit and not a move.
    q.move_piece(12, 28);
    EXPECT_EQ(q.fen(), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 1");
    EXPECT_EQ(q.turn(), WHITE);
    expect_in_agreement(q);

    QVKPosition same;
    const Look before = look(same);
    // A move onto its own square must not delete the piece: the whole snapshot, hash included,
    // stays equal.
    same.move_piece(4, 4);
    EXPECT_EQ(look(same), before);
}

TEST(FacadeEditing, OccupiedTargetsLoseTheirOccupant) {
    {
        QVKPosition q;
        // e7 held a black pawn, and the queen replaces it in both the mailbox and the bitboards.
        // The position is illegal because White, to move, attacks the black king.
        q.put_piece(WHITE_QUEEN, e7);
        EXPECT_EQ(q._position.at(e7), WHITE_QUEEN);
        EXPECT_FALSE(q._position.bitboard_of(BLACK_PAWN) & SQUARE_BB[e7]);
        EXPECT_EQ(q._state, qvk::QVK_ILLEGAL_POSITION);  // the queen gives check to the side not to move
        expect_in_agreement(q);
    }
    {
        // Onto an occupied square and away again: no trace of the taken pawn may remain.
        QVKPosition q;
        // d1 to d7 lands on the d7 pawn. Moving on to d3 leaves d7 empty, and the comparisons
        // below against a fresh load detect any pawn bit left behind.
        q.move_piece(d1, d7);
        expect_in_agreement(q);
        q.move_piece(d7, d3);
        EXPECT_EQ(q.fen(), "rnbqkbnr/ppp1pppp/8/8/8/3Q4/PPPPPPPP/RNB1KBNR w KQkq - 0 1");
        expect_in_agreement(q);
        EXPECT_EQ(q.moves(BLACK), QVKPosition(q.fen()).moves(BLACK));
        EXPECT_EQ(q.perft(3), QVKPosition(q.fen()).perft(3));
    }
    {
        // Removing and putting back restores the start exactly.
        QVKPosition q;
        // Removing and restoring the e2 pawn must bring back the start hash exactly, so the hash
        // updates of the two edits cancel.
        q.remove_piece(e2);
        q.put_piece(WHITE_PAWN, e2);
        EXPECT_EQ(q.fen(), START);
        EXPECT_EQ(q._position.get_hash(), 0x4F900D02B3618F79u);
        expect_in_agreement(q);
    }
}

TEST(FacadeEditing, NamelessValuesAreHarmless) {
    QVKPosition q;
    // Value 14 acts as NO_PIECE, so e2 is emptied and White's list matches a FEN without that
    // pawn.
    q.put_piece(14, e2);  // NO_PIECE onto the e2 pawn: the square is emptied
    EXPECT_EQ(q._position.at(e2), NO_PIECE);
    EXPECT_EQ(q.moves(WHITE), QVKPosition("rnbqkbnr/pppppppp/8/8/8/8/PPPP1PPP/RNBQKBNR w KQkq - 0 1").moves(WHITE));

    for (const int value : {6, 7}) {
        QVKPosition r;
        r.put_piece(value, e4);
        r.put_piece(value, d7);  // onto a pawn
        // The expected FEN is built from PIECE_STR, so whatever character those values print as
        // appears on e4 and on d7, where it replaced Black's pawn.
        EXPECT_EQ(r.fen(), std::string("rnbqkbnr/ppp") + PIECE_STR[value] + "pppp/8/8/4" + PIECE_STR[value] +
                               "3/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
        EXPECT_TRUE(r.is_legal());
        EXPECT_FALSE(r.moves(WHITE).empty());
        const std::string before = r.fen();
        EXPECT_GT(r.perft(3), 0);
        // perft plays and unplays moves internally, so the board text afterwards must be
        // unchanged.
        EXPECT_EQ(r.fen(), before);  // perft leaves the board as it found it
        r.remove_piece(e4);
        r.remove_piece(d7);
        EXPECT_EQ(r.fen(), "rnbqkbnr/ppp1pppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");

        // The values belong to no side, so moves land on them; the landing takes them off.
        r.put_piece(value, e4);
        // The double push lands on e4, which holds a value of no side; the landing must clear that
        // value's bitboard as well as put the pawn there.
        r.play_move(e2, e4, DOUBLE_PUSH);
        EXPECT_EQ(r._position.at(e4), WHITE_PAWN);
        EXPECT_EQ(r._position.bitboard_of(Piece(value)), 0u);
        EXPECT_TRUE(is_consistent(r._position, true));
        QVKPosition castle("4k3/8/8/8/8/8/8/4K2R w K - 0 1");
        castle.put_piece(value, f1);
        // Castling puts the rook on f1, over the value. In the resulting FEN, White's right is
        // gone, the halfmove clock is 1, and Black is to move.
        castle.play_move(e1, g1, OO);
        EXPECT_EQ(castle.fen(), "4k3/8/8/8/8/8/8/5RK1 b - - 1 1");
        EXPECT_EQ(castle._position.bitboard_of(Piece(value)), 0u);
        EXPECT_TRUE(is_consistent(castle._position, true));
    }
}

TEST(FacadeEditing, SquareNames) {
    // Squares count a1 = 0 up by file then rank, so 28 is e4. 64 is accepted and names no square;
    // anything else throws.
    EXPECT_EQ(qvk::sqstr(0), "a1");
    EXPECT_EQ(qvk::sqstr(28), "e4");
    EXPECT_EQ(qvk::sqstr(63), "h8");
    EXPECT_EQ(qvk::sqstr(64), "None");
    EXPECT_EQ(out_of_range([] { qvk::sqstr(65); }), "Square index must be 0-64, got 65");
    EXPECT_EQ(out_of_range([] { qvk::sqstr(-1); }), "Square index must be 0-64, got -1");
    EXPECT_EQ(out_of_range([] { qvk::sqstr(INT_MIN); }), "Square index must be 0-64, got -2147483648");
}

// ---------------------------------------------------------------------------------------------
// Classification and listing
// ---------------------------------------------------------------------------------------------

struct StateCase {
    const char* fen;
    qvk::QVK_POSITION_STATE state;
};

// Lets gtest print each parameter readably in failure output.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.fen << ": state " << int(c.state); }

class FacadeState : public ::testing::TestWithParam<StateCase> {};

TEST_P(FacadeState, ClassifiesTheSideToMove) {
    const StateCase& c = GetParam();
    QVKPosition q(c.fen);
    EXPECT_EQ(q._state, c.state) << c.fen;
    // The colour argument does not change the classification, which is always that of the side to
    // move.
    EXPECT_EQ(q.state(WHITE), c.state);
    EXPECT_EQ(q.state(BLACK), c.state);
    // The test treats bit 128 of the state as marking illegal positions: is_legal must be its
    // negation.
    EXPECT_EQ(q.is_legal(), !(c.state & 128));
    const std::vector<int> own = q.moves(q.turn());
    EXPECT_EQ(own.size() % 3, 0u);
    // perft(0) counts the position itself only when it is legal, so an illegal position gives 0.
    EXPECT_EQ(q.perft(0), c.state & 128 ? 0 : 1);
    // Each listed move is three ints, so one ply of perft equals the triple count.
    EXPECT_EQ(q.perft(1), int64_t(own.size() / 3));
    if (c.state & 128) {
        EXPECT_TRUE(q.moves(WHITE).empty());
        EXPECT_TRUE(q.moves(BLACK).empty());
        EXPECT_EQ(q.perft(2), 0);
    }
    // Mate and stalemate have no own moves, so every deeper perft is 0.
    if (c.state == qvk::QVK_CHECKMATE || c.state == qvk::QVK_STALEMATE) {
        EXPECT_TRUE(own.empty());
        EXPECT_EQ(q.perft(2), 0);
        EXPECT_EQ(q.perft(5), 0);
    }
}

// One classification per case. The illegal cases cover a check on the side not to move, king
// contact, and missing or extra kings.
INSTANTIATE_TEST_SUITE_P(
    Codes, FacadeState,
    ::testing::Values(StateCase{START, qvk::QVK_OPEN_STATE}, StateCase{FOOLS_MATE, qvk::QVK_CHECKMATE},
                      StateCase{"R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1", qvk::QVK_CHECKMATE},
                      StateCase{STALEMATE, qvk::QVK_STALEMATE},
                      StateCase{"K7/1q6/8/8/8/8/8/7k w - - 0 1", qvk::QVK_CHECK},
                      StateCase{"4r1k1/8/8/8/8/8/8/4K3 w - - 0 1", qvk::QVK_CHECK},
                      // The side not to move is in check.
                      StateCase{"4k3/8/8/8/8/8/8/4R1K1 w - - 0 1", qvk::QVK_ILLEGAL_POSITION},
                      StateCase{"4k3/8/8/8/8/8/3p4/4K3 b - - 0 1", qvk::QVK_ILLEGAL_POSITION},
                      // Kings in contact, straight and diagonal.
                      StateCase{"8/8/8/8/8/8/4k3/4K3 w - - 0 1", qvk::QVK_ILLEGAL_POSITION},
                      StateCase{"8/8/8/8/8/8/5k2/4K3 b - - 0 1", qvk::QVK_ILLEGAL_POSITION},
                      // Missing or extra kings.
                      StateCase{"8/8/8/8/8/8/8/4K3 w - - 0 1", qvk::QVK_ILLEGAL_POSITION},
                      StateCase{"4k3/8/8/8/8/8/8/8 b - - 0 1", qvk::QVK_ILLEGAL_POSITION},
                      StateCase{"8/8/8/8/8/8/8/8 w - - 0 1", qvk::QVK_ILLEGAL_POSITION},
                      StateCase{"4k3/8/8/8/8/8/8/K3K3 w - - 0 1", qvk::QVK_ILLEGAL_POSITION},
                      StateCase{"k3k3/8/8/8/8/8/8/4K3 b - - 0 1", qvk::QVK_ILLEGAL_POSITION},
                      StateCase{"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNK w - - 0 1", qvk::QVK_ILLEGAL_POSITION}));

TEST(FacadeStateRules, PawnsOnEitherBackRankAndKingContact) {
    for (const int pawn : {WHITE_PAWN, BLACK_PAWN}) {
        for (int s = 0; s < 64; s++) {
            // Only squares 0 to 7 and 56 to 63, the first and eighth ranks, are tried.
            if (s >= 8 && s < 56) continue;
            if (s == c1 || s == f8) continue;  // the kings' squares
            QVKPosition q("5k2/8/8/8/8/8/8/2K5 w - - 0 1");
            // With White to move and the kings on c1 and f8, a pawn of either colour on a back
            // rank must make the position illegal, listing nothing and giving a zero perft.
            q.put_piece(pawn, s);
            EXPECT_EQ(q._state, qvk::QVK_ILLEGAL_POSITION) << "pawn " << pawn << " on " << SQSTR[s];
            EXPECT_FALSE(q.is_legal());
            EXPECT_TRUE(q.moves(WHITE).empty());
            EXPECT_TRUE(q.moves(BLACK).empty());
            EXPECT_EQ(q.perft(0), 0);
            q.remove_piece(s);
            // Removing the pawn must restore an open state, so the classification is recomputed
            // after each edit.
            EXPECT_EQ(q._state, qvk::QVK_OPEN_STATE);
        }
    }
    for (int df = -2; df <= 2; df++) {
        for (int dr = -2; dr <= 2; dr++) {
            if (df == 0 && dr == 0) continue;
            QVKPosition q("8/8/8/8/3K4/8/8/8 w - - 0 1");
            // The offsets never leave the board from d4 (27). For example, df = 2 and dr = -2 give
            // 27 - 16 + 2 = 13, which is f2. A contact square such as df = 1, dr = 1 gives 36, e5.
            const int s = d4 + 8 * dr + df;
            q.put_piece(BLACK_KING, s);
            const bool contact = std::abs(df) <= 1 && std::abs(dr) <= 1;
            EXPECT_EQ(q._state, contact ? qvk::QVK_ILLEGAL_POSITION : qvk::QVK_OPEN_STATE) << SQSTR[s];
        }
    }
}

TEST(FacadeStateRules, ColourArgument) {
    QVKPosition q;
    for (const int bad : {2, -1, INT_MAX, INT_MIN}) {
        // Only 0 and 1 are accepted; every other int, including the extremes, gets the same
        // message.
        EXPECT_EQ(invalid([&] { q.state(bad); }), "Color must be 0 (WHITE) or 1 (BLACK)");
        EXPECT_EQ(invalid([&] { q.moves(bad); }), "Color must be 0 (WHITE) or 1 (BLACK)");
    }
}

TEST(FacadeListing, TriplesInGeneratorOrder) {
    QVKPosition q;
    // Generator order at the start: knight moves first (b1 to a3 and c3, g1 to f3 and h3), then
    // single pushes a to h with kind 0, then double pushes with kind 1.
    std::vector<int> white = {1, 16, 0, 1, 18, 0, 6, 21, 0, 6, 23, 0};
    for (int f = 0; f < 8; f++) white.insert(white.end(), {8 + f, 16 + f, 0});
    for (int f = 0; f < 8; f++) white.insert(white.end(), {8 + f, 24 + f, 1});
    EXPECT_EQ(q.moves(WHITE), white);
    // Black's list as if Black were to move, mirrored square by square.
    std::vector<int> black = {57, 40, 0, 57, 42, 0, 62, 45, 0, 62, 47, 0};
    for (int f = 0; f < 8; f++) black.insert(black.end(), {48 + f, 40 + f, 0});
    for (int f = 0; f < 8; f++) black.insert(black.end(), {48 + f, 32 + f, 1});
    EXPECT_EQ(q.moves(BLACK), black);
    // Listing for the side not to move must not alter the position or its cached state.
    EXPECT_EQ(look(q), look(QVKPosition()));
}

TEST(FacadeListing, TheSideNotToMoveGetsNoEnPassant) {
    QVKPosition q;
    q.set_fen("4k3/8/8/8/3p4/8/4P3/4K3 w - - 0 1");
    // After the double push Black is to move, and en passant on e3 is listed for the d4 pawn.
    q.play_move(e2, e4, DOUBLE_PUSH);
    EXPECT_TRUE(has_move(q.moves(BLACK), d4, e3, EN_PASSANT));
    // White's pawn on d5 next to a black pawn that has "just" pushed, with Black to move.
    q.set_fen("4k3/8/8/3Pp3/8/8/8/4K3 b - e6 0 1");
    // The e6 square is set, but White is not to move, so White's list contains no en passant
    // capture.
    EXPECT_FALSE(has_kind(q.moves(WHITE), EN_PASSANT));
    q.set_fen("4k3/8/8/3Pp3/8/8/8/4K3 w - e6 0 1");
    EXPECT_TRUE(has_move(q.moves(WHITE), d5, e6, EN_PASSANT));
}

TEST(FacadeListing, ManyQueensAreListedCompletely) {
    QVKPosition q("knQQQQQQ/pp5Q/Q6Q/Q6Q/Q6Q/Q6Q/Q6Q/QQQQQQQK w - - 0 1");
    EXPECT_EQ(q._state, qvk::QVK_OPEN_STATE);
    // Three ints per move, so 259 moves give 777 entries.
    EXPECT_EQ(q.moves(WHITE).size(), 3u * 259);  // python-chess: 259 moves, 651 leaves at depth 2
    EXPECT_EQ(q.perft(1), 259);
    EXPECT_EQ(q.perft(2), 651);
}

// ---------------------------------------------------------------------------------------------
// Perft
// ---------------------------------------------------------------------------------------------

TEST(FacadePerft, StartPositionAndNothingChanges) {
    QVKPosition q;
    const Look before = look(q);
    EXPECT_EQ(q.perft(0), 1);
    // These are the standard start-position perft counts through depth 4.
    EXPECT_EQ(q.perft(1), 20);
    EXPECT_EQ(q.perft(2), 400);
    EXPECT_EQ(q.perft(3), 8902);
    EXPECT_EQ(q.perft(4), 197281);
    EXPECT_EQ(look(q), before);
}

TEST(FacadePerft, DeeperThanTheHistoryThrowsWhenALineIsThatLong) {
    QVKPosition q;
    const Look before = look(q);
    for (const unsigned depth : {257u, 300u, 100000u, UINT_MAX}) {
        // These depths all exceed the 255-ply limit named in the message and throw without
        // touching the position.
        EXPECT_EQ(invalid([&] { q.perft(depth); }), "Depth exceeds the 255-ply history, got " + std::to_string(depth));
        EXPECT_EQ(look(q), before);
    }
    // Every line of a finished game ends at once, at any depth.
    QVKPosition mate(FOOLS_MATE), stalemate(STALEMATE);
    // Finished or illegal positions return 0 at once, so no line reaches the depth limit and no
    // throw occurs even at UINT_MAX.
    EXPECT_EQ(mate.perft(300), 0);
    EXPECT_EQ(stalemate.perft(UINT_MAX), 0);
    QVKPosition illegal("8/8/8/8/8/8/8/8 w - - 0 1");
    EXPECT_EQ(illegal.perft(UINT_MAX), 0);
}

// ---------------------------------------------------------------------------------------------
// Playing moves
// ---------------------------------------------------------------------------------------------

// Clocks read from FEN text may stand at the largest int; playing on must not overflow them.
TEST(FacadePlay, ClocksStopAtTheLargestInt) {
    QVKPosition q("4k3/8/8/8/8/8/8/4K2R w K - 2147483647 2147483647");
    // The rook move would push the halfmove clock to 2^31, and Black's reply would push the
    // fullmove number to 2^31. Both stay at INT_MAX, and White's K right is lost because the rook
    // left h1.
    q.play_move(h1, g1, QUIET);
    q.play_move(e8, d8, QUIET);
    EXPECT_EQ(q.fen(), "3k4/8/8/8/8/8/8/4K1R1 w - - 2147483647 2147483647");
}

TEST(FacadePlay, ClocksAndEnPassantSquare) {
    QVKPosition q;
    q.play_move(12, 28, DOUBLE_PUSH);
    EXPECT_EQ(q.fen(), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
    q.play_move(52, 36, DOUBLE_PUSH);
    // The fullmove number rises only after Black's move.
    EXPECT_EQ(q._position.fullmove, 2);
    q.play_move(6, 21, QUIET);
    EXPECT_EQ(q._position.halfmove, 1);
    q.play_move(57, 42, QUIET);
    EXPECT_EQ(q._position.halfmove, 2);
    // Trace of the halfmove clock: g1f3 gives 1, b8c6 gives 2, and the capture on e5 resets it to
    // 0, with Black to move on move 3.
    q.play_move(21, 36, CAPTURE);  // Nxe5 resets the clock
    EXPECT_EQ(q.fen(), "r1bqkbnr/pppp1ppp/2n5/4N3/4P3/8/PPPP1PPP/RNBQKB1R b KQkq - 0 3");
    q.play_move(42, 36, CAPTURE);
    q.play_move(5, 12, QUIET);
    q.play_move(62, 45, QUIET);
    // Bf1e2 and Ng8f6 take the clock from 0 to 2, and castling adds one more, giving the 3 in the
    // FEN below.
    EXPECT_EQ(q._position.halfmove, 2);
    q.play_move(4, 6, OO);  // castling counts as a quiet move
    EXPECT_EQ(q.fen(), "r1bqkb1r/pppp1ppp/5n2/4n3/4P3/8/PPPPBPPP/RNBQ1RK1 b kq - 3 5");
    q.play_move(55, 47, QUIET);  // a pawn step resets it
    EXPECT_EQ(q._position.halfmove, 0);
    expect_in_agreement(q);

    // En passant resets the clock as a capture and a pawn move.
    q.set_fen("4k3/8/8/3Pp3/8/8/8/4K3 w - e6 7 30");
    q.play_move(d5, e6, EN_PASSANT);
    // The halfmove clock drops from 7 to 0. The fullmove number stays 30 because White moved, and
    // the captured e5 pawn vanishes.
    EXPECT_EQ(q.fen(), "4k3/8/4P3/8/8/8/8/4K3 b - - 0 30");
}

TEST(FacadePlay, MateLeavesALegalCheckmate) {
    QVKPosition q;
    // f2f3, e7e5, g2g4, then the queen from d8 to h4 gives mate.
    q.play_move(13, 21, QUIET);
    q.play_move(52, 36, DOUBLE_PUSH);
    q.play_move(14, 30, DOUBLE_PUSH);
    q.play_move(59, 31, QUIET);
    EXPECT_EQ(q.fen(), FOOLS_MATE);
    EXPECT_EQ(q._state, qvk::QVK_CHECKMATE);
    EXPECT_TRUE(q.is_legal());
    EXPECT_EQ(q.state(0), qvk::QVK_CHECKMATE);
    EXPECT_EQ(q.state(1), qvk::QVK_CHECKMATE);
    EXPECT_TRUE(q.moves(WHITE).empty());
    // A legal mate counts itself at depth 0, unlike an illegal position, but has no children.
    EXPECT_EQ(q.perft(0), 1);
    EXPECT_EQ(q.perft(1), 0);
    EXPECT_EQ(q.perft(3), 0);
}

TEST(FacadePlay, ArgumentChecksComeFirst) {
    QVKPosition q;
    const Look before = look(q);
    // Square bounds are checked before flags, so flags 99 are never the reported problem.
    EXPECT_EQ(out_of_range([&] { q.play_move(64, 0, 0); }), "Square index out of bounds. Must be 0-63, got from=64, to=0");
    EXPECT_EQ(out_of_range([&] { q.play_move(-1, 5, 0); }), "Square index out of bounds. Must be 0-63, got from=-1, to=5");
    EXPECT_EQ(out_of_range([&] { q.play_move(12, 64, 99); }), "Square index out of bounds. Must be 0-63, got from=12, to=64");
    // An empty source is reported before legality, whatever the flags.
    EXPECT_EQ(invalid([&] { q.play_move(20, 28, 0); }), "No piece at source square 20");
    EXPECT_EQ(invalid([&] { q.play_move(20, 28, 99); }), "No piece at source square 20");
    EXPECT_EQ(look(q), before);
}

TEST(FacadePlay, TriplesThatAreNotListedAreRefused) {
    struct Bad {
        const char* fen;
        int from, to, flags;
    };
    // Both 17 and -15 have low four bits 0001, the kind that e2-e4 really has, so refusing them
    // shows the full flag value is matched.
    const Bad cases[] = {
        {START, 12, 36, 0},    // e2-e5
        {START, 12, 28, 0},    // e2-e4 with the wrong kind
        {START, 12, 20, 1},    // e2-e3 as a double push
        {START, 12, 28, 9},    // unused kinds
        {START, 12, 28, 11},
        {START, 12, 28, 17},   // kinds outside 0..15, that would alias a real kind in 4 bits
        {START, 12, 28, -15},
        {START, 52, 44, 0},    // a black pawn, White to move
        {START, 1, 11, 0},     // b1-d2 onto an own piece
        {START, 4, 6, OO},     // castling through pieces
        {"4k3/8/8/8/8/8/8/4K3 w K - 0 1", 4, 6, OO},            // the right without its rook
        {"4k3/8/8/8/8/8/3PP3/4K3 w - e3 0 1", 11, 20, EN_PASSANT},  // a bogus en passant square
        {"4k3/8/8/8/8/8/8/4K2P w - - 0 1", 4, 3, QUIET},        // an illegal position lists nothing
        {FOOLS_MATE, 4, 5, QUIET},
    };
    for (const Bad& c : cases) {
        QVKPosition q(c.fen);
        const Look before = look(q);
        // The message echoes the arguments as passed, negative flags included.
        EXPECT_EQ(invalid([&] { q.play_move(c.from, c.to, c.flags); }),
                  "Illegal move: from=" + std::to_string(c.from) + ", to=" + std::to_string(c.to) +
                      ", flags=" + std::to_string(c.flags))
            << c.fen;
        EXPECT_EQ(look(q), before) << c.fen;
    }
}

TEST(FacadePlay, EveryListedTriplePlaysAndTheStateFollows) {
    std::mt19937 rng(9);
    for (const char* fen : {START, "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                            "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
                            "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1"}) {
        for (int game = 0; game < 8; game++) {
            QVKPosition q(fen);
            for (int ply = 0; ply < 120; ply++) {
                const std::vector<int> triples = q.moves(q.turn());
                if (triples.empty()) break;
                // Picks a whole triple uniformly by choosing a triple number and scaling by 3.
                const size_t i = 3 * (rng() % (triples.size() / 3));
                ASSERT_EQ(invalid([&] { q.play_move(triples[i], triples[i + 1], triples[i + 2]); }), "<none>")
                    << q.fen();
                ASSERT_NO_FATAL_FAILURE(expect_in_agreement(q));
                // expect_in_agreement uses non-fatal EXPECTs, which ASSERT_NO_FATAL_FAILURE does
                // not stop. The explicit HasFailure check ends the test at the first disagreement.
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

TEST(FacadePlay, LongGamesNeverRunOutOfHistory) {
    // Knights out and back: 400 plies, far past the 255 records.
    QVKPosition q;
    for (int round = 0; round < 100; round++) {
        q.play_move(g1, f3, QUIET);
        q.play_move(g8, f6, QUIET);
        q.play_move(f3, g1, QUIET);
        q.play_move(f6, g8, QUIET);
    }
    // 400 quiet plies: the halfmove clock reaches 400 and the fullmove number 1 + 200 = 201.
    EXPECT_EQ(q.fen(), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 400 201");
    EXPECT_EQ(q._state, qvk::QVK_OPEN_STATE);
    // perft must still work this far past the 255-record limit, and it must leave the text
    // unchanged.
    EXPECT_EQ(q.perft(3), 8902);
    EXPECT_EQ(q.fen(), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 400 201");
    expect_in_agreement(q);
}

TEST(FacadePlay, RightsLostBeforeTheHistoryIsRebasedStayLost) {
    QVKPosition q("rn2k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    // Moving the h1 rook drops White's K right. 80 rounds of four plies follow, 321 plies in all,
    // well past the point where the history is rebased.
    q.play_move(h1, g1, QUIET);
    for (int round = 0; round < 80; round++) {
        q.play_move(b8, c6, QUIET);
        q.play_move(g1, h1, QUIET);
        q.play_move(c6, b8, QUIET);
        q.play_move(h1, g1, QUIET);
    }
    EXPECT_EQ(q.fen(), "rn2k2r/8/8/8/8/8/8/R3K1R1 b Qkq - 321 161");
    q.play_move(b8, c6, QUIET);
    const std::vector<int> white = q.moves(WHITE);
    // White keeps the queenside right. Returning the rook to h1 must not bring back the kingside
    // right.
    EXPECT_TRUE(has_move(white, e1, c1, OOO));
    EXPECT_FALSE(has_kind(white, OO));
    q.play_move(g1, h1, QUIET);
    // Black's rights were never touched and survive the rebase too.
    EXPECT_TRUE(has_move(q.moves(BLACK), e8, g8, OO));
    EXPECT_FALSE(has_kind(q.moves(WHITE), OO));
}

TEST(FacadePlay, EnPassantSurvivesTheRebaseAtAnyPly) {
    // Even shuffle counts from 246 to 262 leave White to move and put the double push at ply
    // shuffle + 1, just before, at, or after the 255-record boundary.
    for (int shuffle = 246; shuffle <= 262; shuffle += 2) {
        QVKPosition q("4k3/8/8/8/3p4/8/4P3/4K2N w - - 0 1");
        for (int i = 0; i < shuffle; i++) {
            // The cycle runs i % 4 = 0 (White out), 1 (Black out), 2 (White back), 3 (Black back):
            // the knight goes h1 to g3 and the king e8 to d8.
            const bool white = i % 2 == 0, out = i % 4 < 2;
            if (white)
                q.play_move(out ? h1 : g3, out ? g3 : h1, QUIET);
            else
                q.play_move(out ? e8 : d8, out ? d8 : e8, QUIET);
        }
        q.play_move(e2, e4, DOUBLE_PUSH);
        // The push must set e3 as the en passant square and reset the halfmove clock to 0.
        EXPECT_NE(q.fen().find(" b - e3 0 "), std::string::npos) << shuffle << ": " << q.fen();
        EXPECT_TRUE(has_move(q.moves(BLACK), d4, e3, EN_PASSANT)) << shuffle;
        // A perft near the end of the history needs records past it.
        EXPECT_EQ(q.perft(4), QVKPosition(q.fen()).perft(4)) << shuffle;
        q.play_move(d4, e3, EN_PASSANT);
        // The en passant capture removes the pawn on e4, not a piece on the landing square e3.
        EXPECT_EQ(q._position.at(e4), NO_PIECE) << shuffle;
        expect_in_agreement(q);
    }
}
