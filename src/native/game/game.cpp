#include "game/game.h"

#include <cstring>
#include <new>
#include <string>


namespace qvk::game {

namespace {

const FenFields& starting_fields() {
    static const FenFields fields = [] {
        FenFields f;
        static const char text[] = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
        read_fen(text, sizeof text - 1, f);
        return f;
    }();
    return fields;
}

// Room for one more element, grown geometrically, so that the push_back after a move cannot throw.
template <class T>
void make_room(std::vector<T>& v) {
    if (v.size() == v.capacity()) v.reserve(v.empty() ? 32 : 2 * v.size());
}

char* write_int(char* p, int64_t v) {
    char digits[24];
    int n = 0;
    const bool negative = v < 0;
    uint64_t u = negative ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    do {
        digits[n++] = char('0' + u % 10);
        u /= 10;
    } while (u);
    if (negative) *p++ = '-';
    while (n) *p++ = digits[--n];
    return p;
}

// Copying an empty position is cheaper than constructing one, which initialises every history
// record.
const Position& empty_position() {
    static const Position empty;
    return empty;
}

}  // namespace

Game::Game() : Game(starting_fields()) {}

Game::Game(const FenFields& f) : pos_(empty_position()) {
    load(f);
}

Game::Game(const Game& o)
    : pos_(o.pos_),
      halfmove_(o.halfmove_),
      fullmove_(o.fullmove_),
      stack_(o.stack_),
      keys_(o.keys_),
      nlegal_(o.nlegal_) {
    saved_.reserve(o.saved_.size());
    for (const auto& p : o.saved_) saved_.push_back(std::make_unique<Position>(*p));
    if (nlegal_ > 0) std::memcpy(legal_, o.legal_, sizeof(Move) * size_t(nlegal_));
}

Game::~Game() = default;

FenError Game::load_fen(const char* text, size_t len) {
    FenFields f;
    const FenError e = read_fen(text, len, f);
    if (e == FenError::OK) load(f);
    return e;
}

void Game::load(const FenFields& f) {
    // The core reader clears the position; an empty board with the side to move is all it reads
    // here.
    static const std::string empty_white = "8/8/8/8/8/8/8/8 w", empty_black = "8/8/8/8/8/8/8/8 b";
    std::vector<PositionKey> keys;
    keys.reserve(32);
    Position::set(f.turn == WHITE ? empty_white : empty_black, pos_);
    for (int pc = 0; pc < NPIECES; pc++)
        for (Bitboard b = f.pieces[pc]; b;) pos_.put_piece(Piece(pc), pop_first_square(b));
    pos_.history[0].entry = castling_entry(f.castling);
    pos_.history[0].epsq = f.ep;
    halfmove_ = f.halfmove;
    fullmove_ = f.fullmove;
    stack_.clear();
    saved_.clear();
    nlegal_ = -1;
    before_nlegal_ = -1;
    keys.push_back(current_key());
    keys_.swap(keys);
}

void Game::clear_stack() {
    keys_.front() = keys_.back();
    keys_.resize(1);
    stack_.clear();
    saved_.clear();
    before_nlegal_ = -1;
    pos_.rebase_history();
}

uint8_t Game::castling() const {
    return castling_rights(pos_);
}

bool Game::pseudo_legal_ep() const {
    return attacked_ep_square(pos_) != NO_SQUARE;
}

bool Game::in_check() const {
    return pos_.in_check();
}

void Game::generate() {
    nlegal_ = int(pos_.generate_legals(legal_) - legal_);
}

int Game::find(int from, int to, int promotion) {
    if (from < 0 || from >= NSQUARES || to < 0 || to >= NSQUARES) return -1;
    // python-chess reads a king's step from e1/e8 onto its corner as castling.
    if (promotion == 0 && pos_.at(Square(from)) != NO_PIECE &&
        piece_type_of(pos_.at(Square(from))) == KING) {
        if ((from == e1 && to == h1) || (from == e8 && to == h8))
            to = from + 2;
        else if ((from == e1 && to == a1) || (from == e8 && to == a8))
            to = from - 2;
    }
    const Move* ms = legal_moves();
    const PyMove want = py_move(from, to, promotion);
    for (int i = 0; i < nlegal_; i++)
        if (to_py_move(ms[i]) == want) return i;
    return -1;
}

// Makes sure a move can be played: the core's history is rebased once full, after the position
// is saved for taking moves back past this point. Changes nothing visible.
void Game::before_play() {
    make_room(stack_);
    make_room(keys_);
    if (pos_.ply() == MAX_PLY) {
        saved_.push_back(std::make_unique<Position>(pos_));
        pos_.rebase_history();
    }
}

void Game::after_play(Ply ply, bool zeroing, uint8_t rights_before) {
    advance_clocks(halfmove_, fullmove_, zeroing, ~turn());
    ply.irreversible = ply.irreversible || zeroing || castling() != rights_before;
    nlegal_ = -1;
    stack_.push_back(ply);
    keys_.push_back(current_key());
}

void Game::remember_legal() {
    before_nlegal_ = nlegal_;
    before_depth_ = stack_.size();
    if (nlegal_ > 0) std::memcpy(before_legal_, legal_, sizeof(Move) * size_t(nlegal_));
}

void Game::push(Move m) {
    before_play();
    remember_legal();
    const uint8_t rights = castling();
    const bool zeroing = is_zeroing(pos_, m);
    // Giving up a legal en passant capture is irreversible too.
    const Ply ply{m, false, keys_.back().ep != NO_SQUARE, halfmove_};
    play(m);
    after_play(ply, zeroing, rights);
}

void Game::push_null() {
    before_play();
    remember_legal();
    const uint8_t rights = castling();
    const Ply ply{NULL_CORE_MOVE, true, keys_.back().ep != NO_SQUARE, halfmove_};
    play(NULL_CORE_MOVE);
    after_play(ply, false, rights);
}

bool Game::pop(Ply& out) {
    if (stack_.empty()) return false;
    if (pos_.ply() == 0) {
        // Back past a rebase: the saved position still has the history of the moves before it.
        const std::unique_ptr<Position> saved = std::move(saved_.back());
        saved_.pop_back();
        pos_.~Position();
        new (&pos_) Position(*saved);
    }
    out = stack_.back();
    stack_.pop_back();
    keys_.pop_back();
    undo(out.move);
    halfmove_ = out.halfmove_before;
    if (turn() == BLACK) --fullmove_;
    nlegal_ = -1;
    if (before_nlegal_ >= 0 && before_depth_ == stack_.size()) {
        nlegal_ = before_nlegal_;
        if (nlegal_ > 0) std::memcpy(legal_, before_legal_, sizeof(Move) * size_t(nlegal_));
    }
    before_nlegal_ = -1;
    return true;
}

bool Game::gives_check(Move m) {
    before_play();
    play(m);
    const bool check = in_check();
    undo(m);
    return check;
}

int Game::check_after(Move m) {
    before_play();
    play(m);
    int check = 0;
    if (in_check()) check = pos_.count_legals() ? 1 : 2;
    undo(m);
    return check;
}

PositionKey Game::key_after(Move m) {
    before_play();
    play(m);
    const PositionKey k = make_key(pos_, castling(), qvk::legal_ep_square(pos_));
    undo(m);
    return k;
}

PositionKey Game::current_key() {
    return make_key(pos_, castling(), qvk::legal_ep_square(pos_));
}

int Game::write_board_fen(char* out) const {
    char* p = out;
    for (int rank = 7; rank >= 0; rank--) {
        int empty = 0;
        for (int file = 0; file < 8; file++) {
            const Piece pc = pos_.at(Square(8 * rank + file));
            if (pc == NO_PIECE) {
                empty++;
                continue;
            }
            if (empty) *p++ = char('0' + empty);
            empty = 0;
            *p++ = PIECE_STR[pc];
        }
        if (empty) *p++ = char('0' + empty);
        if (rank) *p++ = '/';
    }
    return int(p - out);
}

int Game::write_fen(char* out, EpMode mode, bool shredder) const {
    char* p = out + write_board_fen(out);
    *p++ = ' ';
    *p++ = turn() == WHITE ? 'w' : 'b';
    *p++ = ' ';
    const uint8_t rights = castling();
    if (!rights) *p++ = '-';
    const char* letters = shredder ? "HAha" : CASTLING_LETTERS;
    for (int r = 0; r < 4; r++)
        if (rights & (1 << r)) *p++ = letters[r];
    *p++ = ' ';
    Square ep = NO_SQUARE;
    if (mode == EpMode::FEN)
        ep = ep_square();
    else if (mode == EpMode::XFEN)
        ep = pseudo_legal_ep() ? ep_square() : NO_SQUARE;
    else
        ep = legal_ep_square();
    if (ep == NO_SQUARE) {
        *p++ = '-';
    } else {
        *p++ = char('a' + file_index(ep));
        *p++ = char('1' + rank_index(ep));
    }
    *p++ = ' ';
    p = write_int(p, halfmove_);
    *p++ = ' ';
    p = write_int(p, fullmove_);
    return int(p - out);
}

int Game::write_root_fen(char* out) const {
    Game root(*this);
    Ply ply;
    while (root.pop(ply)) {
    }
    return root.write_fen(out, EpMode::FEN, false);
}

}  // namespace qvk::game
