// The game layer's own invariants, checked from scratch after every step: the core's placement hash
// against its recomputation, the position key against that of a game loaded from the FEN text the
// game writes, and the position after popping against the one recorded on the way in. Behaviour
// against python-chess is tested from Python (tests/test_board*.py).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "game/draw.h"
#include "game/game.h"
#include "game/san.h"

using namespace qvk::game;

namespace {

std::string fen_of(const Game& g, EpMode mode = EpMode::FEN) {
    char buf[FEN_BUFFER];
    return std::string(buf, size_t(g.write_fen(buf, mode, false)));
}

Game loaded(const std::string& fen) {
    Game g;
    EXPECT_EQ(g.load_fen(fen.data(), fen.size()), FenError::OK) << fen;
    return g;
}

void check_whole(const Game& g) {
    ASSERT_EQ(g.position().get_hash(), g.position().compute_hash()) << fen_of(g);
    ASSERT_EQ(loaded(fen_of(g)).key(), g.key()) << fen_of(g);
}

// Random games from a position, past the 256-record history, with null moves now and then; then
// every move is taken back.
void play_and_take_back(const std::string& start, unsigned seed, int plies) {
    std::mt19937 rng(seed);
    Game g = loaded(start);
    std::vector<std::string> fens{fen_of(g)};
    for (int i = 0; i < plies; i++) {
        const int n = g.legal_count();
        if (n == 0) break;
        if (!g.in_check() && rng() % 16 == 0) {
            g.push_null();
        } else {
            // Mostly moves that do not reset the clock, so the game runs long and repeats.
            Move m = g.legal_moves()[rng() % unsigned(n)];
            for (int tries = 0; tries < 4 && (m.flags() & CAPTURE_BIT ||
                                              piece_type_of(g.piece_at(m.from())) == PAWN);
                 tries++)
                m = g.legal_moves()[rng() % unsigned(n)];
            g.push(m);
        }
        check_whole(g);
        fens.push_back(fen_of(g));
        Game copy(g);  // copies carry the saved positions too
        ASSERT_EQ(fen_of(copy), fens.back());
    }
    Ply ply;
    while (g.pop(ply)) {
        fens.pop_back();
        ASSERT_EQ(fen_of(g), fens.back());
        check_whole(g);
        // The moves listed after a pop (kept from before the push, or generated) are the
        // position's.
        const Game fresh = loaded(fen_of(g));
        Game again(fresh);
        ASSERT_EQ(g.legal_count(), again.legal_count());
        ASSERT_TRUE(
            std::equal(g.legal_moves(), g.legal_moves() + g.legal_count(), again.legal_moves()));
    }
    EXPECT_EQ(fens.size(), 1u);
}

}  // namespace

TEST(Game, RandomGamesPastTheHistoryPopBackToTheStart) {
    play_and_take_back("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 1, 700);
    play_and_take_back("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 2,
                       600);
    play_and_take_back("8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 3, 600);
}

TEST(Game, NullMovesChangeOnlyTheSideToMoveAndTheClocks) {
    Game g = loaded("r3k2r/8/8/8/3p4/8/4P3/R3K2R w KQkq - 5 9");
    const uint64_t placement = g.position().get_hash();
    g.push_null();
    EXPECT_EQ(fen_of(g), "r3k2r/8/8/8/3p4/8/4P3/R3K2R b KQkq - 6 9");
    EXPECT_EQ(g.position().get_hash(), placement);
    EXPECT_FALSE(g.stack().back().irreversible);
    Ply ply;
    ASSERT_TRUE(g.pop(ply));
    EXPECT_TRUE(ply.null);
    EXPECT_EQ(fen_of(g), "r3k2r/8/8/8/3p4/8/4P3/R3K2R w KQkq - 5 9");
}

TEST(Game, RepetitionsCountExactPositionsSinceTheLastIrreversibleMove) {
    Game g;
    const char* cycle[] = {"Nf3", "Nf6", "Ng1", "Ng8"};
    for (int round = 0; round < 2; round++)
        for (const char* san : cycle) {
            const SanResult r = parse_san(g, san, std::strlen(san));
            ASSERT_EQ(r.status, SanStatus::MOVE) << san;
            g.push(r.move);
        }
    EXPECT_TRUE(is_repetition(g, 3));
    EXPECT_FALSE(is_repetition(g, 4));
    EXPECT_EQ(outcome(g, true), Termination::THREEFOLD_REPETITION);
    // A pawn move starts afresh.
    const SanResult e4 = parse_san(g, "e4", 2);
    ASSERT_EQ(e4.status, SanStatus::MOVE);
    g.push(e4.move);
    EXPECT_FALSE(is_repetition(g, 2));
}

TEST(StrictFen, RefusalsInPythonChessOrder) {
    const std::pair<const char*, FenError> cases[] = {
        {"", FenError::EMPTY},
        {"8/8/8/8/8/8/8/8 x KQ?", FenError::TURN},  // the turn is checked before castling
        {"8/8 w KQ? - 0 1", FenError::CASTLING},    // and castling before the board
        {"9/8/8/8/8/8/8/8 w - - 0 1", FenError::BOARD_CHARACTER},
        {"8/8/8/8/8/8/8 w - - 0 x", FenError::FULLMOVE},
        {"8/8/8/8/8/8/8 w - - 0 1", FenError::BOARD_ROWS},  // before the bad row's own error
        {"8/8/8/8/8/8/8/44 w - - 0 1", FenError::BOARD_DIGITS},
        {"4k3/8/8/8/8/8/8/4K3 w - - 0 1 x", FenError::EXTRA_PARTS},
        {"4k3/8/8/8/8/8/8/4K3 w - - 9007199254740993 1", FenError::HALFMOVE_TOO_LARGE},
        {"4k3/8/8/8/8/8/8/4K3 w - - -99999999999999999999 1", FenError::HALFMOVE_NEGATIVE},
        {"4k3/8/8/8/8/8/8/R3K3 w B - 0 1", FenError::CASTLING_CHESS960},
    };
    for (const auto& [fen, error] : cases) {
        FenFields f;
        EXPECT_EQ(read_fen(fen, std::strlen(fen), f), error) << fen;
    }
}

TEST(StrictFen, PositionsTheCoreCannotPlayAreReadAndNamed) {
    // python-chess reads them; the strict load (the PGN reader's) refuses them, the free one plays them.
    const std::pair<const char*, FenError> cases[] = {
        {"4k3/8/8/8/8/8/4R3/4K3 w - - 0 1", FenError::OPPOSITE_CHECK},
        {"4k3/8/8/8/8/8/8/4K3 w - e6 0 1", FenError::EN_PASSANT_INVALID},
        {"8/8/8/8/8/8/8/4K3 w - - 0 1", FenError::BLACK_KING_MISSING},
    };
    for (const auto& [fen, error] : cases) {
        FenFields f;
        ASSERT_EQ(read_fen(fen, std::strlen(fen), f), FenError::OK) << fen;
        EXPECT_FALSE(f.playable) << fen;
        EXPECT_EQ(playable_error(f), error) << fen;
        Game g;
        EXPECT_EQ(g.load_fen(fen, std::strlen(fen)), error) << fen;
        EXPECT_FALSE(g.is_free());
        EXPECT_EQ(g.load_fen_any(fen, std::strlen(fen)), FenError::OK) << fen;
        EXPECT_TRUE(g.is_free());
    }
    // Rights cleaning would drop keep the game free (they show in castling_rights); the strict
    // load cleans them.
    const char* rights = "4k3/8/8/8/8/8/8/4K3 w K - 0 1";
    Game g;
    ASSERT_EQ(g.load_fen_any(rights, std::strlen(rights)), FenError::OK);
    EXPECT_TRUE(g.is_free());
    EXPECT_EQ(g.castling_rights(), SQUARE_BB[h1]);
    EXPECT_EQ(g.clean_castling_rights(), 0u);
    ASSERT_EQ(g.load_fen(rights, std::strlen(rights)), FenError::OK);
    EXPECT_FALSE(g.is_free());
    EXPECT_EQ(g.castling_rights(), 0u);
}

TEST(FreeGame, MovesTakenBackRestoreEveryStateEditsIncluded) {
    Game g;
    const char* fen = "4k3/8/8/8/8/8/4P3/4K2R w K - 0 1";
    ASSERT_EQ(g.load_fen_any(fen, std::strlen(fen)), FenError::OK);
    char before[FEN_BUFFER], after[FEN_BUFFER];
    const int n = g.write_fen(before, EpMode::FEN, false);
    g.push(g.legal_moves()[0]);
    g.set_turn(g.turn() == WHITE ? BLACK : WHITE);  // edits after the move
    g.set_castling_rights(SQUARE_BB[a1] | SQUARE_BB[b8]);  // rights without rooks: the core cannot play them
    EXPECT_TRUE(g.is_free());
    ASSERT_GT(g.legal_count(), 0);
    g.push(g.legal_moves()[0]);  // played by the free rules
    g.keep_last(2);
    Ply ply;
    ASSERT_TRUE(g.pop(ply));
    ASSERT_TRUE(g.pop(ply));
    EXPECT_FALSE(g.pop(ply));
    EXPECT_FALSE(g.is_free());
    EXPECT_EQ(std::string(before, size_t(n)), std::string(after, size_t(g.write_fen(after, EpMode::FEN, false))));
}

TEST(Game, CurrentCopyIsACopyWithItsStackCleared) {
    // A game the core plays, past a history rebase, and one edited into the free rules mid-game.
    Game played = loaded("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
    std::mt19937 rng(5);
    for (int i = 0; i < 300 && played.legal_count(); i++)
        played.push(played.legal_moves()[rng() % unsigned(played.legal_count())]);
    Game edited = loaded("4k3/8/8/8/8/8/4P3/4K2R w K - 0 1");
    edited.push(edited.legal_moves()[0]);
    edited.set_castling_rights(SQUARE_BB[a1] | SQUARE_BB[b8]);
    ASSERT_TRUE(edited.is_free());
    for (const Game* g : {&played, &edited}) {
        Game whole(*g);
        whole.clear_stack();
        const std::unique_ptr<Game> current(Game::current_of(*g));
        EXPECT_EQ(current->stack_size(), 0u);
        EXPECT_EQ(fen_of(*current), fen_of(whole));
        EXPECT_TRUE(current->key() == whole.key());
        EXPECT_EQ(current->castling_rights(), whole.castling_rights());
        EXPECT_EQ(current->is_free(), whole.is_free());
        ASSERT_EQ(current->legal_count(), whole.legal_count());
        EXPECT_TRUE(std::equal(current->legal_moves(), current->legal_moves() + current->legal_count(),
                               whole.legal_moves()));
        if (!current->is_free()) check_whole(*current);
    }
}

TEST(Game, SettingWhatIsThereSavesNoStateAndChangesNothing) {
    Game g = loaded("r3k2r/8/8/8/3pP3/8/8/R3K2R b KQkq e3 0 1");
    g.push(g.legal_moves()[0]);
    const std::string fen = fen_of(g);
    g.set_turn(g.turn());
    g.set_castling_rights(g.castling_rights());
    g.set_ep_square(g.ep_square());
    g.set_halfmove(g.halfmove());
    g.set_fullmove(g.fullmove());
    g.set_promoted(g.promoted());
    EXPECT_EQ(g.stack().back().restore & RESTORE_EDITED, 0);
    EXPECT_EQ(fen_of(g), fen);
    g.set_halfmove(g.halfmove() + 1);  // a real edit is kept for pop
    EXPECT_NE(g.stack().back().restore & RESTORE_EDITED, 0);
    Ply ply;
    ASSERT_TRUE(g.pop(ply));
    EXPECT_EQ(fen_of(g), "r3k2r/8/8/8/3pP3/8/8/R3K2R b KQkq e3 0 1");
}
