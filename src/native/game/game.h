#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/attacks.h"
#include "core/bitboard.h"
#include "core/makemove.h"
#include "core/movegen.h"
#include "core/position.h"
#include "core/rules.h"
#include "core/types.h"
#include "game/keys.h"
#include "game/strict_fen.h"

namespace qvk::game {

// A move as the Python layer passes it: from-square in bits 0-5, to-square in bits 6-11, promotion
// as a python-chess piece type (0 none, 1 pawn ... 6 king) in bits 12-14. 0 is the null move.
using PyMove = uint16_t;
constexpr PyMove py_move(int from, int to, int promotion) {
    return PyMove(from | (to << 6) | (promotion << 12));
}
constexpr int py_from(PyMove m) {
    return m & 63;
}
constexpr int py_to(PyMove m) {
    return (m >> 6) & 63;
}
constexpr int py_promotion(PyMove m) {
    return (m >> 12) & 7;
}

// Promotion kinds keep the new piece's core type minus one in their two low bits.
constexpr PyMove to_py_move(Move m) {
    return py_move(m.from(), m.to(), (m.flags() & PROMOTION_BIT) ? (m.flags() & 3) + 2 : 0);
}

// The core's null move. Kind 9 names no action: play and undo only flip the side to move, step the
// ply and start a history record without an en passant square. The d4 square that the record marks
// as entered belongs to no castling right.
inline constexpr Move NULL_CORE_MOVE = Move(d4, d4, MoveFlags(9));

// One move on the game's stack.
struct Ply {
    Move move;
    bool null;
    bool irreversible;  // python-chess's is_irreversible, judged before the move
    int64_t halfmove_before;
};

// Which en passant square FEN text shows: only with a legal capture (python-chess's default), after
// every double push, or with a capture that ignores pins and check (X-FEN).
enum class EpMode : int { LEGAL = 0, FEN = 1, XFEN = 2 };

constexpr int FEN_BUFFER = 128;

// A game: a position, the moves that led to it from the loaded position, and what taking them back
// and judging repetitions need. The core position's history holds 256 plies; before it runs out the
// position is saved and its history rebased, and popping past that point restores the saved copy.
class Game {
public:
    Game();  // the standard starting position
    explicit Game(const FenFields& f);
    Game(const Game& other);
    Game& operator=(const Game&) = delete;
    // Out of line, as the constructors are: a Game made by one extension module and freed by
    // another is made and freed by the native library's code.
    ~Game();

    // Loads FEN text read with python-chess's strictness; on failure nothing changes.
    FenError load_fen(const char* text, size_t len);
    void load(const FenFields& f);
    // Forgets the moves: the current position becomes the start of the game.
    void clear_stack();

    const Position& position() const { return pos_; }
    Color turn() const { return pos_.turn(); }
    int64_t halfmove() const { return halfmove_; }
    int64_t fullmove() const { return fullmove_; }
    uint8_t castling() const;
    // The square a double push skipped on the last move (or given by FEN), whether or not a capture
    // is possible there: python-chess's ep_square.
    Square ep_square() const { return pos_.history[pos_.ply()].epsq; }
    Square legal_ep_square() const { return Square(keys_.back().ep); }
    bool pseudo_legal_ep() const;
    bool in_check() const;
    const PositionKey& key() const { return keys_.back(); }
    Piece piece_at(int sq) const { return pos_.at(Square(sq)); }
    Bitboard pieces(Color c, PieceType t) const { return pos_.bitboard_of(c, t); }
    Bitboard occupied(Color c) const { return pos_.all_pieces(c); }

    // The legal moves of the side to move, generated once per position.
    int legal_count() {
        if (nlegal_ < 0) generate();
        return nlegal_;
    }
    const Move* legal_moves() {
        if (nlegal_ < 0) generate();
        return legal_;
    }
    // The index of the legal move from, to with promotion (a python-chess piece type, 0 for none),
    // after python-chess's reading of a king's step onto its own corner rook as castling; or -1.
    int find(int from, int to, int promotion);
    bool has_legal_moves() { return legal_count() > 0; }

    // Plays a move of legal_moves(), or a null move (the side to move must not be in check).
    void push(Move m);
    void push_null();
    // Takes back the last move into `out`; false when there is none.
    bool pop(Ply& out);
    size_t stack_size() const { return stack_.size(); }
    const std::vector<Ply>& stack() const { return stack_; }
    // keys()[i] is the position before move i; the last entry is the current position.
    const std::vector<PositionKey>& keys() const { return keys_; }

    // For a move legal here: whether it gives check; 0 no check, 1 check, 2 checkmate; the key of
    // the position it leads to.
    bool gives_check(Move m);
    int check_after(Move m);
    PositionKey key_after(Move m);

    // FEN text into `out` (FEN_BUFFER bytes); returns the length.
    int write_fen(char* out, EpMode mode, bool shredder) const;
    int write_board_fen(char* out) const;
    // The FEN text (en passant square always written) of the position the game started from.
    int write_root_fen(char* out) const;

private:
    void generate();
    void play(Move m) { pos_.play(m); }
    void undo(Move m) { pos_.undo(m); }
    void before_play();
    void remember_legal();
    void after_play(Ply ply, bool zeroing, uint8_t rights_before);
    PositionKey current_key();

    Position pos_;
    int64_t halfmove_ = 0;
    int64_t fullmove_ = 1;
    std::vector<Ply> stack_;
    std::vector<PositionKey> keys_;
    std::vector<std::unique_ptr<Position>> saved_;  // positions taken just before a history rebase
    int nlegal_ = -1;
    Move legal_[MAX_MOVES];
    // The legal moves of the position before the last push, if they were listed: popping back to it
    // (push, look, pop is a common pattern) restores them instead of generating them again.
    int before_nlegal_ = -1;
    size_t before_depth_ = 0;
    Move before_legal_[MAX_MOVES];
};

}  // namespace qvk::game
