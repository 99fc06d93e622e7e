/*
 * Implements the Game: loading FEN fields, playing and taking back moves, editing as
 * python-chess's setters do, position keys and FEN output. A core game plays moves on the core
 * Position and records a Ply per move. A free game plays python-chess's rules on Bits through
 * game::push, then rebuild writes the result back into pos_ at ply 0, with the whole earlier state
 * pushed onto states_ for pop. keys_ always holds one entry more than stack_, the last being the
 * current position; states_ and promoted_before_ follow stack order, and saved_ holds positions
 * taken before a history rebase. legal_ caches the legal moves, with nlegal_ = -1 meaning stale;
 * remember_legal before each push lets a pop straight back reuse them.
 */
#include "game/game.h"

#include <cstring>
#include <new>
#include <string>

#include "game/free_moves.h"
#include "game/validity.h"

namespace qvk::game {

namespace {

// Read once on first use; the length passed leaves out the array's terminating NUL.
const FenFields& starting_fields() {
    static const FenFields fields = [] {
        FenFields f;
        static const char text[] = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
        read_fen(text, sizeof text - 1, f);
        return f;
    }();
    return fields;
}

}  // namespace

// Every square is set to NO_PIECE explicitly, the rest is value-initialised (no rights, clocks 0
// and 1 below), and playable false sends load() down its free branch.
const FenFields& empty_fields() {
    static const FenFields fields = [] {
        FenFields f{};
        for (int s = 0; s < NSQUARES; s++) f.board[s] = NO_PIECE;
        f.turn = WHITE;
        f.ep = NO_SQUARE;
        f.fullmove = 1;
        f.playable = false;  // no kings: the free rules play it
        return f;
    }();
    return fields;
}

namespace {

// Room for one more element, grown geometrically, so that the push_back after a move cannot throw.
template <class T>
void make_room(std::vector<T>& v) {
    // The first growth reserves 32, then capacity doubles (32 -> 64). Reserving before the move
    // means the later push_back never reallocates once the position has already changed.
    if (v.size() == v.capacity()) v.reserve(v.empty() ? 32 : 2 * v.size());
}

// Digits are collected least significant first and written back reversed, so -305 gathers
// '5','0','3' and writes "-305". The magnitude is taken in unsigned arithmetic so the most
// negative int64 has no overflow. Nothing is NUL-terminated; the end pointer is returned.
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

// python-chess's transposition key of a board the free rules play: the en passant square counts
// when a legal capture exists there.
// Out of line: the core's games never come here, and their hot paths stay small.
__attribute__((noinline)) PositionKey free_key(const Bits& b) {
    PositionKey k;
    uint64_t h = 0;
    for (int t = 0; t < NPIECE_TYPES; t++) {
        k.by_type[t] = b.type[t];
        for (const Color c : {WHITE, BLACK})
            for (Bitboard s = b.type[t] & b.color[c]; s; s &= s - 1)
                h ^= zobrist::zobrist_table[piece_of(c, PieceType(t))][lsb(s)];
    }
    k.by_color[WHITE] = b.color[WHITE];
    k.by_color[BLACK] = b.color[BLACK];
    k.turn = uint8_t(b.turn);
    // Corner rights go into the core's castling bits; rights on any other square are kept as
    // squares and each hashed with the castling key chosen by the square's low two bits.
    k.castling = castling_bits(b.castling & CORNERS);
    k.castling_other = b.castling & ~CORNERS;
    PyMove ms[MOVE_LIST_SIZE];
    // All-ones masks leave the listing unrestricted; a double-push square with no legal capture is
    // left out of both the key and the hash.
    const bool ep = b.ep != NO_SQUARE && legal_ep(b, ~Bitboard(0), ~Bitboard(0), ms) > 0;
    k.ep = uint8_t(ep ? b.ep : NO_SQUARE);
    if (b.turn == BLACK) h ^= BLACK_TO_MOVE_KEY;
    for (int r = 0; r < 4; r++)
        if (k.castling & (1 << r)) h ^= castling_key(r);
    for (Bitboard s = k.castling_other; s; s &= s - 1) h ^= castling_key(lsb(s) & 3);
    if (ep) h ^= ep_file_key(file_index(b.ep));
    k.hash = h;
    return k;
}

// Copying an empty position is cheaper than constructing one, which initialises every history
// record.
const Position& empty_position() {
    static const Position empty;
    return empty;
}

}  // namespace

Game::Game() : Game(starting_fields()) {}

// pos_ starts as a copy of the shared empty position, and load() then fills it and every other
// field.
Game::Game(const FenFields& f) : pos_(empty_position()) {
    load(f);
}

// The owned saved positions and states are deep-copied one by one, and legal_ is copied only up to
// nlegal_. The before-push cache is not copied and keeps its default -1, so the copy's first pop
// regenerates its moves.
Game::Game(const Game& o)
    : pos_(o.pos_),
      halfmove_(o.halfmove_),
      fullmove_(o.fullmove_),
      free_(o.free_),
      castling_raw_(o.castling_raw_),
      promoted_(o.promoted_),
      stack_(o.stack_),
      keys_(o.keys_),
      promoted_before_(o.promoted_before_),
      nlegal_(o.nlegal_) {
    saved_.reserve(o.saved_.size());
    for (const auto& p : o.saved_) saved_.push_back(std::make_unique<Position>(*p));
    states_.reserve(o.states_.size());
    for (const auto& p : o.states_) states_.push_back(std::make_unique<Saved>(*p));
    if (nlegal_ > 0) std::memcpy(legal_, o.legal_, sizeof(Move) * size_t(nlegal_));
}

Game* Game::current_of(const Game& o) {
    return new Game(o, CurrentOnly{});
}

// What the position needs; the stack, its keys and saved states stay behind.
Game::Game(const Game& o, CurrentOnly)
    : pos_(o.pos_),
      halfmove_(o.halfmove_),
      fullmove_(o.fullmove_),
      free_(o.free_),
      castling_raw_(o.castling_raw_),
      promoted_(o.promoted_),
      keys_(1, o.keys_.back()),
      nlegal_(o.nlegal_) {
    // keys_ holds only the current key, matching the empty stack.
    if (nlegal_ > 0) std::memcpy(legal_, o.legal_, sizeof(Move) * size_t(nlegal_));
    // The stack is now empty, so effective_castling applies standard_castling to the raw rights,
    // which can change both the rights in use and the key.
    if (free_) {
        // With no moves on the stack python-chess cleans the castling rights again.
        rebuild(bits_of(pos_, 0, ep_square()), castling_raw_);
        keys_.back() = current_key();
    } else {
        // As clear_stack does, the core history is rebased, since no ply remains to undo.
        pos_.rebase_history();
    }
}

Game::~Game() = default;

FenError Game::load_fen(const char* text, size_t len) {
    FenFields f;
    FenError e = read_fen(text, len, f);
    // A position read fine but not playable by the core is refused with the reason playable_error
    // gives.
    if (e == FenError::OK && !f.playable) e = playable_error(f);
    if (e == FenError::OK) {
        // Playable once cleaned: the rights python-chess's cleaning drops are dropped here.
        f.raw_castling = castling_squares(f.castling);
        f.playable = true;
        load(f);
    }
    return e;
}

FenError Game::load_fen_any(const char* text, size_t len) {
    FenFields f;
    const FenError e = read_fen(text, len, f);
    // read_fen's own playable verdict chooses load()'s branch.
    if (e == FenError::OK) load(f);
    return e;
}

void Game::load(const FenFields& f) {
    promoted_ = f.promoted;
    // Positions the core may not play are assembled as Bits from the per-piece sets; rebuild then
    // decides free_, which can still come out false.
    if (!f.playable) {
        Bits b{};
        for (int t = 0; t < NPIECE_TYPES; t++)
            b.type[t] = f.pieces[piece_of(WHITE, PieceType(t))] | f.pieces[piece_of(BLACK, PieceType(t))];
        for (int t = 0; t < NPIECE_TYPES; t++) {
            b.color[WHITE] |= f.pieces[piece_of(WHITE, PieceType(t))];
            b.color[BLACK] |= f.pieces[piece_of(BLACK, PieceType(t))];
        }
        b.occupied = b.color[WHITE] | b.color[BLACK];
        b.turn = f.turn;
        b.ep = f.ep;
        halfmove_ = f.halfmove;
        fullmove_ = f.fullmove;
        stack_.clear();
        saved_.clear();
        states_.clear();
    promoted_before_.clear();
        before_nlegal_ = -1;
        keys_.resize(1);
        rebuild(b, f.raw_castling);
        keys_.back() = current_key();
        return;
    }
    // Core branch: the game is no longer free and holds no raw rights.
    free_ = false;
    castling_raw_ = 0;
    // The core reader clears the position; an empty board with the side to move is all it reads
    // here.
    static const std::string empty_white = "8/8/8/8/8/8/8/8 w", empty_black = "8/8/8/8/8/8/8/8 b";
    std::vector<PositionKey> keys;
    // Reserved so the push_back below cannot reallocate; the new keys replace the old ones by
    // swap.
    keys.reserve(32);
    Position::set(f.turn == WHITE ? empty_white : empty_black, pos_);
    for (int pc = 0; pc < NPIECES; pc++)
        for (Bitboard b = f.pieces[pc]; b;) pos_.put_piece(Piece(pc), pop_first_square(b));
    // Castling rights and the en passant square live in the first history record.
    pos_.history[0].entry = castling_entry(f.castling);
    pos_.history[0].epsq = f.ep;
    halfmove_ = f.halfmove;
    fullmove_ = f.fullmove;
    stack_.clear();
    saved_.clear();
    states_.clear();
    promoted_before_.clear();
    nlegal_ = -1;
    before_nlegal_ = -1;
    keys.push_back(core_key());
    keys_.swap(keys);
}

// The current key becomes the only key, as the position before the next move.
void Game::clear_stack() {
    keys_.front() = keys_.back();
    keys_.resize(1);
    stack_.clear();
    saved_.clear();
    states_.clear();
    promoted_before_.clear();
    before_nlegal_ = -1;
    if (!free_) {
        pos_.rebase_history();
        return;
    }
    // With no moves on the stack python-chess cleans the castling rights again.
    rebuild(bits_of(pos_, 0, ep_square()), castling_raw_);
    keys_.back() = current_key();
}

// Example: with 5 plies and n = 2, the oldest 3 plies and their 3 keys are dropped, leaving 2
// plies and 3 keys.
void Game::keep_last(size_t n) {
    if (n == 0) {
        clear_stack();
        return;
    }
    if (n >= stack_.size()) return;
    const size_t drop = stack_.size() - n;
    // Each restore bit of a dropped ply owns one saved state, oldest first.
    size_t states = 0, marks = 0;
    for (size_t i = 0; i < drop; i++) {
        // A ply with RESTORE_FREE|RESTORE_EDITED owns two states, so plies with bits FREE,
        // FREE|EDITED and 0 drop three states.
        states += ((stack_[i].restore & RESTORE_FREE) ? 1 : 0) + ((stack_[i].restore & RESTORE_EDITED) ? 1 : 0);
        marks += (stack_[i].restore & RESTORE_PROMOTED) ? 1 : 0;
    }
    stack_.erase(stack_.begin(), stack_.begin() + std::ptrdiff_t(drop));
    keys_.erase(keys_.begin(), keys_.begin() + std::ptrdiff_t(drop));
    states_.erase(states_.begin(), states_.begin() + std::ptrdiff_t(states));
    promoted_before_.erase(promoted_before_.begin(), promoted_before_.begin() + std::ptrdiff_t(marks));
    // The core's records of the dropped plies stay where they are: popping never reaches them.
    if (before_nlegal_ >= 0 && before_depth_ >= drop)
        before_depth_ -= drop;
    else
        before_nlegal_ = -1;
}

uint8_t Game::castling() const {
    // A free game reports the corner bits of its cleaned rights; other rook squares cannot appear
    // here.
    if (is_free_path()) return castling_bits(clean_castling_rights());
    return qvk::castling_rights(pos_);
}

Bitboard Game::effective_castling(const Bits& b, Bitboard raw) const {
    // With no moves on the stack python-chess cleans the rights through standard_castling; with
    // moves, the raw rights stand as they are.
    return stack_.empty() ? standard_castling(b, raw) : raw;
}

Bitboard Game::castling_rights() const {
    return free_ ? castling_raw_ : castling_squares(castling());
}

Bitboard Game::clean_castling_rights() const {
    if (!free_) return castling_squares(castling());
    return effective_castling(bits_of(pos_, 0, NO_SQUARE), castling_raw_);
}

Bits Game::bits() const {
    Bits b = bits_of(pos_, 0, ep_square());
    // Rights as rook squares on both paths, so the free rules read either kind of game the same
    // way.
    b.castling = free_ ? effective_castling(b, castling_raw_) : castling_squares(castling());
    return b;
}

uint32_t Game::status() const {
    return game::status(bits(), castling_rights());
}

bool Game::pseudo_legal_ep() const {
    // Free: any pseudo-legal en passant capture, ignoring pins and check; core: the attacked en
    // passant square.
    if (free_) {
        if (ep_square() == NO_SQUARE) return false;
        PyMove ms[MOVE_LIST_SIZE];
        return game::pseudo_legal_ep(bits(), ~Bitboard(0), ~Bitboard(0), ms) > 0;
    }
    return attacked_ep_square(pos_) != NO_SQUARE;
}

bool Game::in_check() const {
    if (is_free_path()) return checkers_mask(bits()) != 0;
    return pos_.in_check();
}

void Game::generate_free() {
    // python-chess's legal moves as PyMoves, each turned by describe into a core Move, so legal_
    // holds Moves on both paths.
    const Bits b = bits();
    PyMove ms[MOVE_LIST_SIZE];
    nlegal_ = game::legal_moves(b, ~Bitboard(0), ~Bitboard(0), ms);
    for (int i = 0; i < nlegal_; i++) legal_[i] = describe(b, ms[i]);
}

void Game::generate() {
    if (is_free_path()) {
        generate_free();
        return;
    }
    // generate_legals returns the end of the written list, and the count is its distance from the
    // start.
    nlegal_ = int(pos_.generate_legals(legal_) - legal_);
}

// Squares outside 0..63 match nothing. The king remap applies to a king of either colour: e1 (4)
// to h1 (7) becomes to = 6 (g1), and e1 to a1 becomes to = 2 (c1).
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
    // Moves are compared as PyMoves, so promotion kinds match python-chess piece types.
    for (int i = 0; i < nlegal_; i++)
        if (to_py_move(ms[i]) == want) return i;
    return -1;
}

// Makes sure a move can be played: the core's history is rebased once full, after the position
// is saved for taking moves back past this point. Changes nothing visible.
void Game::before_play() {
    // Growing the vectors first keeps the push_back after the move from reallocating. At MAX_PLY
    // the full position is saved before rebasing, and undo_core brings it back once popping
    // reaches ply 0.
    make_room(stack_);
    make_room(keys_);
    if (pos_.ply() == MAX_PLY) {
        saved_.push_back(std::make_unique<Position>(pos_));
        pos_.rebase_history();
    }
}

void Game::after_play(Ply ply, bool zeroing, uint8_t rights_before) {
    // Called after play, so ~turn() is the colour that just moved.
    advance_clocks(halfmove_, fullmove_, zeroing, ~turn());
    // Beyond a legal en passant square given up, a capture or pawn move, or any lost castling
    // right, makes the ply irreversible.
    ply.irreversible = ply.irreversible || zeroing || qvk::castling_rights(pos_) != rights_before;
    nlegal_ = -1;
    stack_.push_back(ply);
    keys_.push_back(core_key());
}

void Game::remember_legal() {
    // Records the cache, or -1 when it was never generated, together with the depth the position
    // sits at, so that pop() can bring it back.
    before_nlegal_ = nlegal_;
    before_depth_ = stack_.size();
    if (nlegal_ > 0) std::memcpy(before_legal_, legal_, sizeof(Move) * size_t(nlegal_));
}

void Game::push(Move m) {
    // Free games and promoted marks are rare: one test keeps them off the common path.
    if (__builtin_expect(free_ || promoted_ || (m.flags() & PROMOTION_BIT), 0)) {
        push_marked(m);
        return;
    }
    push_core(m, false);
}

void Game::push_marked(Move m) {
    if (free_)
        push_free(to_py_move(m), m, false);
    else
        push_core(m, true);
}

inline void Game::push_core(Move m, bool marks) {
    before_play();
    remember_legal();
    // Rights and zeroing are judged before play changes the position.
    const uint8_t rights = qvk::castling_rights(pos_);
    const bool zeroing = qvk::is_zeroing(pos_, m);
    // Giving up a legal en passant capture is irreversible too.
    Ply ply{m, false, keys_.back().ep != NO_SQUARE, 0, halfmove_};
    if (marks) {
        // A promoted piece's mark goes with it, and a new queen (rook, ...) is marked; castling
        // leaves king and rook unmarked, as python-chess puts them down afresh.
        const Bitboard from = SQUARE_BB[m.from()], to = SQUARE_BB[m.to()];
        const bool carried = (promoted_ & from) || (m.flags() & PROMOTION_BIT);
        Bitboard p = promoted_ & ~from & ~to;
        // For en passant the captured pawn stands one rank behind the to-square: -8 for White, +8
        // for Black.
        if (m.flags() == EN_PASSANT) p &= ~SQUARE_BB[m.to() + (turn() == WHITE ? -8 : 8)];
        if (m.flags() == OO || m.flags() == OOO) {
            const int rank = turn() == WHITE ? 0 : 56;
            // Castling clears the marks on the rook's corner and its destination (h and f, or a
            // and d); from and to were already cleared above.
            p &= m.flags() == OO ? ~(SQUARE_BB[rank + 7] | SQUARE_BB[rank + 5]) : ~(SQUARE_BB[rank] | SQUARE_BB[rank + 3]);
        } else if (carried) {
            p |= to;
        }
        // Only a change is recorded, so most plies carry no restore bit and pop stays on its fast
        // path.
        if (p != promoted_) {
            promoted_before_.push_back(promoted_);
            ply.restore = RESTORE_PROMOTED;
            promoted_ = p;
        }
    }
    play(m);
    after_play(ply, zeroing, rights);
}

void Game::push_null() {
    // Free games and null moves in check go to push_free with the PyMove 0.
    if (free_ || in_check()) {
        // The position after a null move in check has the side not to move in check.
        push_free(0, NULL_CORE_MOVE, true);
        return;
    }
    before_play();
    remember_legal();
    const uint8_t rights = qvk::castling_rights(pos_);
    // A null ply's irreversibility comes only from a legal en passant square.
    const Ply ply{NULL_CORE_MOVE, true, keys_.back().ep != NO_SQUARE, 0, halfmove_};
    play(NULL_CORE_MOVE);
    after_play(ply, false, rights);
}

void Game::save_state() {
    // The key is saved with the rest, since restoring writes it straight back into keys_.back().
    states_.push_back(std::unique_ptr<Saved>(
        new Saved{pos_, halfmove_, fullmove_, castling_raw_, promoted_, free_, keys_.back()}));
}

void Game::restore_state() {
    const std::unique_ptr<Saved> s = std::move(states_.back());
    states_.pop_back();
    // pos_ is rebuilt in place from the saved copy. states_ is a stack, so each restore takes the
    // latest state saved.
    pos_.~Position();
    new (&pos_) Position(s->pos);
    halfmove_ = s->halfmove;
    fullmove_ = s->fullmove;
    castling_raw_ = s->castling_raw;
    promoted_ = s->promoted;
    free_ = s->free;
    keys_.back() = s->key;
    nlegal_ = -1;
}

void Game::push_free(PyMove m, Move shown, bool null) {
    make_room(stack_);
    make_room(keys_);
    remember_legal();
    // Both irreversibility and the move itself are judged on the Bits before the move; a null move
    // is irreversible only through the en passant square.
    Bits b = bits();
    // python-chess's is_irreversible, judged before the move.
    const bool irreversible = keys_.back().ep != NO_SQUARE ||
                              (!null && (game::is_zeroing(b, m) || reduces_castling_rights(b, m)));
    // The pre-move state is saved before anything changes, and RESTORE_FREE tells pop to restore
    // it.
    save_state();
    stack_.push_back(Ply{shown, null, irreversible, RESTORE_FREE, halfmove_});
    Counters c{halfmove_, fullmove_, promoted_};
    game::push(b, m, c);
    halfmove_ = c.halfmove;
    fullmove_ = c.fullmove;
    promoted_ = c.promoted;
    // The rights game::push left in b are stored raw; rebuild decides free_ afresh, so the next
    // position may go back to core play.
    rebuild(b, b.castling);
    keys_.push_back(current_key());
}

void Game::rebuild(const Bits& b, Bitboard raw) {
    Bitboard sets[NPIECES] = {};
    for (int t = 0; t < NPIECE_TYPES; t++) {
        sets[piece_of(WHITE, PieceType(t))] = b.type[t] & b.color[WHITE];
        sets[piece_of(BLACK, PieceType(t))] = b.type[t] & b.color[BLACK];
    }
    Position::set_pieces(sets, b.turn, pos_);
    Bits now = b;
    now.castling = effective_castling(now, raw);
    // A free position stores no rights in the core record, so core code sees none.
    free_ = !core_playable(now, raw);
    castling_raw_ = raw;
    const Bitboard entry = castling_entry(free_ ? 0 : castling_bits(raw));
    // Only the first history record is set, which is why rebuild always puts the position at ply
    // 0; keys_ is left for the caller to update.
    pos_.history[0] = UndoInfo(entry, NO_PIECE, b.ep);
    nlegal_ = -1;
}

void Game::before_edit() {
    // Only the first edit after a ply saves a state, the position right after the move; later
    // edits on the same ply are undone by that one restore. With an empty stack there is nothing
    // to save.
    if (!stack_.empty() && !(stack_.back().restore & RESTORE_EDITED)) {
        save_state();
        stack_.back().restore |= RESTORE_EDITED;
    }
}

void Game::after_edit() {
    nlegal_ = -1;
    // Edits can change placement, turn, rights or en passant square, so both cache and key are
    // refreshed.
    keys_.back() = current_key();
}

void Game::set_position(const Bits& b, Bitboard raw_castling, Bitboard promoted) {
    // keys_ keeps one stale entry that after_edit overwrites.
    keys_.resize(1);
    stack_.clear();
    saved_.clear();
    states_.clear();
    promoted_before_.clear();
    before_nlegal_ = -1;
    promoted_ = promoted;
    rebuild(b, raw_castling);
    after_edit();
}

void Game::set_turn(Color c) {
    if (c == turn()) return;
    before_edit();
    Bits b = bits();
    b.turn = c;
    // The raw rights are passed through, so rebuild cleans them again through effective_castling.
    rebuild(b, castling_rights());
    after_edit();
}

void Game::set_castling_rights(Bitboard raw) {
    if (raw == castling_rights()) return;
    before_edit();
    rebuild(bits(), raw);
    after_edit();
}

void Game::set_ep_square(Square s) {
    if (s == ep_square()) return;
    before_edit();
    Bits b = bits();
    b.ep = s;
    rebuild(b, castling_rights());
    after_edit();
}

void Game::set_halfmove(int64_t v) {
    if (v == halfmove_) return;
    before_edit();
    // Clocks are not part of the key or the move list, so nothing is refreshed.
    halfmove_ = v;
}

void Game::set_fullmove(int64_t v) {
    if (v == fullmove_) return;
    before_edit();
    fullmove_ = v;
}

void Game::set_promoted(Bitboard promoted) {
    if (promoted == promoted_) return;
    before_edit();
    promoted_ = promoted;
}

void Game::undo_core(const Ply& ply) {
    // Ply 0 with moves still to undo means the history was rebased here, so the copy saved just
    // before the rebase is put back first.
    if (pos_.ply() == 0) {
        // Back past a rebase: the saved position still has the history of the moves before it.
        const std::unique_ptr<Position> saved = std::move(saved_.back());
        saved_.pop_back();
        pos_.~Position();
        new (&pos_) Position(*saved);
    }
    undo(ply.move);
    halfmove_ = ply.halfmove_before;
    // After undoing, Black to move means Black's move was undone: after 1...e5 the fullmove is 2,
    // and undoing it gives 1.
    if (turn() == BLACK) --fullmove_;
}

void Game::pop_restoring(Ply& out) {
    // A ply with both FREE and EDITED bits saved its edit state later, so that state is on top and
    // must be restored first.
    if (stack_.back().restore & RESTORE_EDITED) restore_state();  // the position right after the move
    out = stack_.back();
    stack_.pop_back();
    keys_.pop_back();
    if (out.restore & RESTORE_FREE) {
        restore_state();
        return;
    }
    undo_core(out);
    if (out.restore & RESTORE_PROMOTED) {
        promoted_ = promoted_before_.back();
        promoted_before_.pop_back();
    }
}

bool Game::pop(Ply& out) {
    if (stack_.empty()) return false;
    if (__builtin_expect(stack_.back().restore != 0, 0)) {
        pop_restoring(out);
    } else {
        out = stack_.back();
        stack_.pop_back();
        keys_.pop_back();
        undo_core(out);
    }
    nlegal_ = -1;
    // Moves cached before the push are restored only when the pop lands at their depth; the cache
    // always clears, so only one level is kept.
    if (before_nlegal_ >= 0 && before_depth_ == stack_.size()) {
        nlegal_ = before_nlegal_;
        if (nlegal_ > 0) std::memcpy(legal_, before_legal_, sizeof(Move) * size_t(nlegal_));
    }
    before_nlegal_ = -1;
    return true;
}

bool Game::is_zeroing(Move m) const {
    if (free_) return game::is_zeroing(bits(), to_py_move(m));
    return qvk::is_zeroing(pos_, m);
}

int Game::check_after_any(PyMove m) const {
    // Played on a copy of the Bits, so the game itself does not change: 0 no check, 1 check, 2
    // check with no legal reply.
    Bits b = bits();
    Counters c{halfmove_, fullmove_, promoted_};
    game::push(b, m, c);
    if (!checkers_mask(b)) return 0;
    return game::has_legal_move(b) ? 1 : 2;
}

bool Game::gives_check(Move m) {
    if (is_free_path()) return check_after_any(to_py_move(m)) != 0;
    // play advances the ply, so the history may need room first; the move is undone right after.
    before_play();
    play(m);
    const bool check = in_check();
    undo(m);
    return check;
}

int Game::check_after(Move m) {
    if (is_free_path()) return check_after_any(to_py_move(m));
    before_play();
    play(m);
    int check = 0;
    if (in_check()) check = pos_.count_legals() ? 1 : 2;
    undo(m);
    return check;
}

PositionKey Game::key_after(Move m) {
    if (is_free_path()) {
        Bits b = bits();
        Counters c{halfmove_, fullmove_, promoted_};
        game::push(b, to_py_move(m), c);
        return free_key(b);
    }
    before_play();
    play(m);
    // The key uses the rights and legal en passant square after the move, as core_key does for the
    // current position.
    const PositionKey k = make_key(pos_, castling(), qvk::legal_ep_square(pos_));
    undo(m);
    return k;
}

PositionKey Game::current_key() {
    return is_free_path() ? free_key(bits()) : core_key();
}

PositionKey Game::core_key() {
    return make_key(pos_, qvk::castling_rights(pos_), qvk::legal_ep_square(pos_));
}

// Ranks 8 to 1, files a to h; a run of empty squares becomes a digit, so a rank holding only a
// pawn on e writes "4P3".
int Game::write_board_fen(char* out, bool promoted) const {
    char* p = out;
    for (int rank = 7; rank >= 0; rank--) {
        int empty = 0;
        for (int file = 0; file < 8; file++) {
            const int sq = 8 * rank + file;
            const Piece pc = pos_.at(Square(sq));
            if (pc == NO_PIECE) {
                empty++;
                continue;
            }
            if (empty) *p++ = char('0' + empty);
            empty = 0;
            *p++ = PIECE_STR[pc];
            if (promoted && (promoted_ & SQUARE_BB[sq])) *p++ = '~';
        }
        if (empty) *p++ = char('0' + empty);
        if (rank) *p++ = '/';
    }
    return int(p - out);
}

namespace {

// python-chess's castling field for any rights: X-FEN letters (K, Q, or a rook's file when another
// rook stands on the same wing) or Shredder-FEN files.
char* write_castling_text(char* p, const Bits& b, bool shredder) {
    char* const start = p;
    for (const Color c : {WHITE, BLACK}) {
        const Bitboard backrank = MASK_RANK[c == WHITE ? 0 : 7];
        const char base = c == WHITE ? 'A' : 'a';
        const int king = unique_king(b, c);
        if (!shredder && king < 0) continue;
        for (Bitboard rooks = b.castling & backrank; rooks;) {
            const int rook = msb(rooks);
            rooks ^= SQUARE_BB[rook];
            const int file = file_index(Square(rook));
            if (shredder) {
                *p++ = char(base + file);
                continue;
            }
            const bool a_side = file < file_index(Square(king));
            bool named = false;
            for (Bitboard o = b.of(c, ROOK) & backrank & ~SQUARE_BB[rook]; o; o &= o - 1)
                named = named || ((file_index(Square(lsb(o))) < file) == a_side);
            *p++ = named ? char(base + file) : char(base + ((a_side ? 'q' : 'k') - 'a'));
        }
    }
    // With no right written for either colour the field is '-'.
    if (p == start) *p++ = '-';
    return p;
}

}  // namespace

int Game::write_fen(char* out, EpMode mode, bool shredder, bool promoted) const {
    char* p = out + write_board_fen(out, promoted);
    *p++ = ' ';
    *p++ = turn() == WHITE ? 'w' : 'b';
    *p++ = ' ';
    // A free game's rights can name any rook square, so the field is built from the rook squares;
    // the core path uses the four corner letters.
    if (free_) {
        p = write_castling_text(p, bits(), shredder);
    } else {
        const uint8_t rights = castling();
        if (!rights) *p++ = '-';
        const char* letters = shredder ? "HAha" : CASTLING_LETTERS;
        for (int r = 0; r < 4; r++)
            if (rights & (1 << r)) *p++ = letters[r];
    }
    *p++ = ' ';
    Square ep = NO_SQUARE;
    // FEN: the raw square; XFEN: the square only when a pseudo-legal capture exists there; LEGAL:
    // the square held in the current key.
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
    // A copy is popped to the bottom, so saved states restore the oldest kept position exactly;
    // after keep_last that is the oldest position still on the stack.
    Game root(*this);
    Ply ply;
    while (root.pop(ply)) {
    }
    return root.write_fen(out, EpMode::FEN, false);
}

}  // namespace qvk::game
