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
#include "game/attack_queries.h"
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

// Room for every legal move of any board: the core's bound, plus one castling move for each back-rank
// square that an edited board's castling rights can name.
constexpr int MOVE_LIST_SIZE = MAX_MOVES + 8;

// How popping a ply goes besides the core's undo: the ply was played by the free rules (the state
// before it is saved), and/or the position was edited after it (the state right after it is saved).
enum PlyRestore : uint8_t { RESTORE_FREE = 1, RESTORE_EDITED = 2, RESTORE_PROMOTED = 4 };

// One move on the game's stack.
struct Ply {
    Move move;
    bool null;
    bool irreversible;  // python-chess's is_irreversible, judged before the move
    uint8_t restore;    // PlyRestore bits
    int64_t halfmove_before;
};

// Which en passant square FEN text shows: only with a legal capture (python-chess's default), after
// every double push, or with a capture that ignores pins and check (X-FEN).
enum class EpMode : int { LEGAL = 0, FEN = 1, XFEN = 2 };

// Room for any FEN text: 64 pieces with promoted marks, castling letters for every back-rank square,
// two clocks of up to 20 digits.
constexpr int FEN_BUFFER = 256;

// A game: a position, the moves that led to it from the loaded position, and what taking them back
// and judging repetitions need. The core position's history holds 256 plies; before it runs out the
// position is saved and its history rebased, and popping past that point restores the saved copy.
//
// Editing (python-chess's setters) can make positions the core's generator cannot play: no king,
// two kings, a pawn on a back rank, the side not to move in check, any castling rights or en passant
// square. Such a game is "free": its moves, checks and pushes follow python-chess's rules
// (free_moves.h) on the same core position, rebuilt after each move with the state before it saved
// for pop. A game is free exactly while core_playable() (validity.h) says no.
class Game {
public:
    Game();  // the standard starting position
    explicit Game(const FenFields& f);
    Game(const Game& other);
    Game& operator=(const Game&) = delete;
    // The current position of `other` with no moves (python-chess's copy(stack=False)): nothing of
    // its stack is copied.
    static Game* current_of(const Game& other);
    // Out of line, as the constructors are: a Game made by one extension module and freed by
    // another is made and freed by the native library's code.
    ~Game();

    // Loads FEN text read with python-chess's strictness and refuses what the core cannot play; on
    // failure nothing changes.
    FenError load_fen(const char* text, size_t len);
    // The same for any position python-chess reads (free games included).
    FenError load_fen_any(const char* text, size_t len);
    void load(const FenFields& f);
    // Forgets the moves: the current position becomes the start of the game.
    void clear_stack();
    // Forgets all but the last n moves; taking those back still restores their positions exactly.
    void keep_last(size_t n);

    const Position& position() const { return pos_; }
    Color turn() const { return pos_.turn(); }
    int64_t halfmove() const { return halfmove_; }
    int64_t fullmove() const { return fullmove_; }
    // The castling rights as CastlingRights bits: the core's, or on a free game the corner rights
    // move generation uses.
    uint8_t castling() const;
    bool is_free() const { return free_; }
    // python-chess's castling_rights attribute (rook squares), and clean_castling_rights(): what
    // generation uses (on a free game with moves on the stack, the attribute as it stands).
    Bitboard castling_rights() const;
    Bitboard clean_castling_rights() const;
    Bitboard promoted() const { return promoted_; }
    // The position as python-chess's rules read it.
    Bits bits() const;
    // python-chess's status() flags (validity.h).
    uint32_t status() const;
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

    // Plays a move of legal_moves(), or a null move.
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
    // The same for any pseudo-legal move (python-chess plays it out), slower.
    __attribute__((noinline)) int check_after_any(PyMove m) const;
    // python-chess's is_zeroing for a move of legal_moves().
    bool is_zeroing(Move m) const;

    // Editing, as python-chess's setters do it. A new position (placement, turn and en passant
    // square from `b`) forgets the moves; the turn, castling rights, en passant square, clocks and
    // promoted marks alone keep them (popping then restores the position before the last move, as
    // python-chess does). Setting what is already there changes nothing and saves no state.
    void set_position(const Bits& b, Bitboard raw_castling, Bitboard promoted);
    void set_turn(Color c);
    void set_castling_rights(Bitboard raw);
    void set_ep_square(Square s);
    void set_halfmove(int64_t v);
    void set_fullmove(int64_t v);
    void set_promoted(Bitboard promoted);

    // FEN text into `out` (FEN_BUFFER bytes), promoted pieces marked "~" when asked; returns the
    // length.
    int write_fen(char* out, EpMode mode, bool shredder, bool promoted = false) const;
    int write_board_fen(char* out, bool promoted = false) const;
    // The FEN text (en passant square always written) of the position the game started from.
    int write_root_fen(char* out) const;

private:
    // A whole state, kept for popping a free ply or an edited one.
    struct Saved {
        Position pos;
        int64_t halfmove, fullmove;
        Bitboard castling_raw, promoted;
        bool free;
        PositionKey key;
    };

    struct CurrentOnly {};
    Game(const Game& other, CurrentOnly);

    // The free rules' branches are cold in every game the core plays.
    bool is_free_path() const { return __builtin_expect(free_, false); }
    void generate();
    void generate_free();
    void save_state();
    void restore_state();
    void before_edit();
    // Puts b's placement, turn and en passant square into the core position at ply 0 with the
    // castling rights `raw`, and decides whether the game is free. Keeps the stack.
    void rebuild(const Bits& b, Bitboard raw);
    void after_edit();
    __attribute__((noinline)) void push_free(PyMove m, Move shown, bool null);
    Bitboard effective_castling(const Bits& b, Bitboard raw) const;
    void play(Move m) { pos_.play(m); }
    void undo(Move m) { pos_.undo(m); }
    void before_play();
    void remember_legal();
    void after_play(Ply ply, bool zeroing, uint8_t rights_before);
    PositionKey current_key();
    PositionKey core_key();  // current_key() of a game the core plays
    void undo_core(const Ply& ply);
    // push() on a free game, or with promoted marks to carry; push_core() plays a move the core
    // plays, carrying the marks when asked.
    __attribute__((noinline)) void push_marked(Move m);
    void push_core(Move m, bool marks);
    // pop() of a ply with restore bits: edits after it, a free game's state, promoted marks.
    __attribute__((noinline)) void pop_restoring(Ply& out);

    Position pos_;
    int64_t halfmove_ = 0;
    int64_t fullmove_ = 1;
    bool free_ = false;
    Bitboard castling_raw_ = 0;  // python-chess's castling_rights while free_
    Bitboard promoted_ = 0;      // python-chess's promoted (FEN "~" marks)
    std::vector<Ply> stack_;
    std::vector<PositionKey> keys_;
    std::vector<std::unique_ptr<Position>> saved_;  // positions taken just before a history rebase
    std::vector<std::unique_ptr<Saved>> states_;   // for plies with restore bits, in stack order
    std::vector<Bitboard> promoted_before_;         // for plies with RESTORE_PROMOTED, in stack order
    int nlegal_ = -1;
    Move legal_[MOVE_LIST_SIZE];
    // The legal moves of the position before the last push, if they were listed: popping back to it
    // (push, look, pop is a common pattern) restores them instead of generating them again.
    int before_nlegal_ = -1;
    size_t before_depth_ = 0;
    Move before_legal_[MOVE_LIST_SIZE];
};

// An empty board, White to move, no rights, fresh clocks (python-chess's Board(None)).
const FenFields& empty_fields();

}  // namespace qvk::game
