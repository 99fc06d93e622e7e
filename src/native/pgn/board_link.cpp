/*
 * Connects the PGN reader to the game layer. A PgnBoard owns a game::Game behind a pointer to its
 * Impl, together with a stack of moves that branch() set aside, so variations are played on one
 * board and rejoin() restores the main line. Failures become messages worded like python-chess's:
 * the refused text is quoted by py_repr, and for moves the current position is added as FEN. Moves
 * cross the interface as Triples and are matched back to a legal move by from, to and promotion.
 */
#include "pgn/board_link.h"

#include <algorithm>

#include "game/game.h"
#include "game/san.h"
#include "pgn/text.h"

namespace qvk::pgn {

std::string py_repr(const char* text, size_t n) {
    const std::string s(text, n);
    // Single quotes are used unless the text has a single quote and no double quote. Example: it's
    // becomes "it's", and a"b'c becomes 'a"b\'c'.
    const char quote = (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) ? '"' : '\'';
    std::string out(1, quote);
    for (const char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == quote || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    out += quote;
    return out;
}

struct PgnBoard::Impl {
    game::Game g;
    std::vector<game::Ply> aside;  // the moves branch() took back, innermost last
};

namespace {

std::string fen_of(const game::Game& g) {
    char buf[game::FEN_BUFFER];
    // The en passant square is written only when a capture on it is legal; n is the length
    // written.
    const int n = g.write_fen(buf, game::EpMode::LEGAL, false);
    return std::string(buf, size_t(n));
}

const char* fen_reason(game::FenError e) {
    using game::FenError;
    switch (e) {
    case FenError::EMPTY: return "empty text";
    case FenError::TURN: return "expected 'w' or 'b' for turn part";
    case FenError::CASTLING: return "invalid castling part";
    case FenError::EN_PASSANT: return "invalid en passant part";
    case FenError::HALFMOVE:
    case FenError::HALFMOVE_NEGATIVE:
    case FenError::HALFMOVE_TOO_LARGE: return "invalid half-move clock";
    case FenError::FULLMOVE:
    case FenError::FULLMOVE_NEGATIVE:
    case FenError::FULLMOVE_TOO_LARGE: return "invalid fullmove number";
    case FenError::EXTRA_PARTS: return "too many parts";
    case FenError::BOARD_ROWS:
    case FenError::BOARD_DIGITS:
    case FenError::BOARD_TILDE:
    case FenError::BOARD_CHARACTER:
    case FenError::BOARD_COLUMNS: return "invalid board part";
    case FenError::CASTLING_CHESS960: return "castling rights only Chess960 has";
    case FenError::WHITE_KING_MISSING:
    case FenError::BLACK_KING_MISSING: return "a king is missing";
    case FenError::WHITE_KINGS_EXTRA:
    case FenError::BLACK_KINGS_EXTRA: return "too many kings";
    case FenError::PAWN_ON_BACK_RANK: return "pawns on the back rank";
    case FenError::KINGS_ADJACENT: return "kings next to each other";
    case FenError::OPPOSITE_CHECK: return "the side not to move is in check";
    case FenError::EN_PASSANT_INVALID: return "impossible en passant square";
    default: return "invalid position";
    }
}

}  // namespace

PgnBoard::PgnBoard() : impl_(new Impl) {}
// The Impl is copied, so the copy has its own game and its own stack of set-aside moves.
PgnBoard::PgnBoard(const PgnBoard& other) : impl_(new Impl(*other.impl_)) {}
PgnBoard::~PgnBoard() = default;

bool PgnBoard::load_fen(const char* text, size_t n, std::string& message, bool any_position) {
    // The game layer splits fields at ASCII whitespace. Other whitespace (a no-break space) splits
    // them too, as str.split() does for Board; any other character outside ASCII, which no field
    // holds, becomes a '?' that every field refuses.
    std::string ascii;
    const char* end = text + n;
    if (std::any_of(text, end, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        ascii.reserve(n);
        for (const char* p = text; p < end;) {
            // A run of whitespace of whatever length space_at reports becomes one blank, so
            // multi-byte spaces split fields as ASCII blanks do.
            const size_t space = space_at(p, end);
            if (space) {
                ascii += ' ';
                p += space;
            } else {
                ascii += static_cast<unsigned char>(*p) < 0x80 ? *p : '?';
                p++;
            }
        }
    }
    // For pure ASCII text, ascii stays empty and the text is passed unchanged.
    const char* fields = ascii.empty() ? text : ascii.data();
    const size_t size = ascii.empty() ? n : ascii.size();
    const game::FenError e = any_position ? impl_->g.load_fen_any(fields, size) : impl_->g.load_fen(fields, size);
    if (e == game::FenError::OK) return true;
    // The message quotes the text as given, not the rebuilt ASCII copy.
    message = std::string("invalid fen: ") + fen_reason(e) + ": " + py_repr(text, n);
    return false;
}

PgnBoard::San PgnBoard::play_san(const char* text, size_t n, Triple& played, std::string& message) {
    game::Game& g = impl_->g;
    const game::SanResult r = game::resolve_san(g, text, n);
    if (r.status == game::SanStatus::MOVE) {
        g.push(r.move);
        // The triple is the core move's from, to and flags, the form find_triple later matches
        // back.
        played = Triple{int32_t(r.move.from()), int32_t(r.move.to()), int32_t(r.move.flags())};
        return San::MOVE;
    }
    // Only a refused move needs its text quoted.
    const std::string san = py_repr(text, n);
    switch (r.status) {
    // MOVE returned above; the case is listed so the switch names every status.
    case game::SanStatus::MOVE: break;
    case game::SanStatus::NULL_MOVE:
        // python-chess pushes a null move even in check; the core cannot hold that position.
        if (g.in_check()) {
            message = "null move while in check: " + san + " in " + fen_of(g);
            return San::ERROR;
        }
        g.push_null();
        // A null move is reported as (0, 0, 0), the triple is_null recognises.
        played = Triple{0, 0, 0};
        return San::MOVE;
    case game::SanStatus::INVALID: message = "invalid san: " + san; return San::ERROR;
    case game::SanStatus::MULTI_LEG: message = "unsupported multi-leg move: " + san; return San::ERROR;
    case game::SanStatus::ILLEGAL: message = "illegal san: " + san + " in " + fen_of(g); return San::ERROR;
    case game::SanStatus::AMBIGUOUS: message = "ambiguous san: " + san + " in " + fen_of(g); return San::ERROR;
    case game::SanStatus::MISSING_PROMOTION:
        message = "missing promotion piece type: " + san + " in " + fen_of(g);
        return San::ERROR;
    case game::SanStatus::NO_MATCHING: {
        std::string uci = std::string(SQSTR[r.from]) + SQSTR[r.sought_to];
        // The sought promotion indexes a letter in the string; index 0 never reaches it because a
        // zero promotion skips this line.
        if (r.sought_promotion) uci += "?pnbrqk"[r.sought_promotion];
        message = "no matching legal move for " + uci + " (" + SQSTR[r.from] + " -> " + SQSTR[r.to] + ") in " +
                  fen_of(g);
        return San::ERROR;
    }
    }
    // Reached only for a status the switch does not return on.
    message = "invalid san: " + san;
    return San::ERROR;
}

bool PgnBoard::pack(PackedPosition& out, std::string& why) const {
    const game::Game& g = impl_->g;
    // Only the legal en passant square is packed, matching what fen_of writes.
    return qvk::pack(g.position(), g.legal_ep_square(), g.halfmove(), g.fullmove(), out, why);
}

bool PgnBoard::pop() {
    game::Ply ply;
    return impl_->g.pop(ply);
}

bool PgnBoard::has_moves() const { return impl_->g.stack_size() > 0; }

void PgnBoard::branch() {
    game::Ply ply;
    // With no move to take back, nothing is set aside, and a later rejoin() only takes back the
    // moves played since.
    if (impl_->g.pop(ply)) impl_->aside.push_back(ply);
}

void PgnBoard::rejoin(size_t played) {
    game::Game& g = impl_->g;
    game::Ply ply;
    // The pops run before the set-aside move is replayed, so that move goes back onto the position
    // it was taken from.
    for (size_t i = 0; i < played; i++) g.pop(ply);
    if (impl_->aside.empty()) return;
    const game::Ply back = impl_->aside.back();
    impl_->aside.pop_back();
    if (back.null)
        g.push_null();
    else
        g.push(back.move);
}

bool PgnBoard::white_to_move() const { return impl_->g.turn() == WHITE; }

int64_t PgnBoard::fullmove() const { return impl_->g.fullmove(); }

namespace {

// The index of the legal move a triple names (from, to and the promotion its kind carries), or -1.
int find_triple(game::Game& g, const Triple& m) {
    if (m.from < 0 || m.from >= NSQUARES || m.to < 0 || m.to >= NSQUARES) return -1;
    // Example: flags with PROMOTION_BIT and low bits 0 give promotion 2; low bits 3 give 5.
    // Without the bit it is 0.
    const int promotion = (m.flags & PROMOTION_BIT) ? (m.flags & 3) + 2 : 0;
    return g.find(m.from, m.to, promotion);
}

bool is_null(const Triple& m) { return m.from == 0 && m.to == 0 && m.flags == 0; }

}  // namespace

bool PgnBoard::san(const Triple& m, std::string& out) {
    game::Game& g = impl_->g;
    if (is_null(m)) {
        out = "--";
        return true;
    }
    const int i = find_triple(g, m);
    if (i < 0) return false;
    char buf[game::SAN_BUFFER];
    // find returns an index into legal_moves(), and write_san returns the length written into buf.
    out.assign(buf, size_t(game::write_san(g, g.legal_moves()[i], buf)));
    return true;
}

bool PgnBoard::play(const Triple& m) {
    game::Game& g = impl_->g;
    if (is_null(m)) {
        // Unlike play_san, this pushes the null move without checking whether the side to move is
        // in check.
        g.push_null();
        return true;
    }
    const int i = find_triple(g, m);
    if (i < 0) return false;
    g.push(g.legal_moves()[i]);
    return true;
}

}  // namespace qvk::pgn
