// FEN text: reading it into a Position (set), writing it (fen), and loading a piece list
// (set_position).

#include "position.h"

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "check.h"

namespace {

// The whitespace that stream extraction skips.
bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Index of each byte among the 15 letters of PIECE_STR, or -1. Built over the table's length, so
// a NUL byte in the input is not mistaken for the terminator.
struct PieceIndex {
    int8_t of[256];
    constexpr PieceIndex() : of{} {
        for (int c = 0; c < 256; c++) of[c] = -1;
        for (int i = NPIECES - 1; i >= 0; i--) of[static_cast<unsigned char>(PIECE_STR[i])] = int8_t(i);
    }
};
constexpr PieceIndex PIECE_INDEX;

int piece_index(char c) { return PIECE_INDEX.of[static_cast<unsigned char>(c)]; }

// Grants the rights named by K, Q, k and q anywhere in [begin, end); anything else is skipped.
Bitboard castling_entry(const std::string& text, size_t begin) {
    Bitboard entry = ALL_CASTLING_MASK;
    for (size_t i = begin; i < text.size(); i++) {
        switch (text[i]) {
        case 'K': entry &= ~WHITE_OO_MASK; break;
        case 'Q': entry &= ~WHITE_OOO_MASK; break;
        case 'k': entry &= ~BLACK_OO_MASK; break;
        case 'q': entry &= ~BLACK_OOO_MASK; break;
        default: break;
        }
    }
    return entry;
}

// The square whose SQSTR name is exactly `name` (case-sensitive); "None" and anything else give
// NO_SQUARE.
Square square_named(const std::string& name) {
    if (name.size() != 2 || name[0] < 'a' || name[0] > 'h' || name[1] < '1' || name[1] > '8') return NO_SQUARE;
    return Square(8 * (name[1] - '1') + (name[0] - 'a'));
}

// std::stoi's reading, with a failure (no digits, out of int range) keeping the default.
int int_or(const std::string& field, int fallback) {
    try {
        return std::stoi(field);
    } catch (const std::exception&) {
        return fallback;
    }
}

}  // namespace

void Position::set(const std::string& fen, Position& p) {
    // 1. Clear everything but the side to move.
    for (int s = 0; s < NSQUARES; s++) p.board[s] = NO_PIECE;
    for (int i = 0; i < NPIECES; i++) p.piece_bb[i] = 0;
    p.hash = 0;
    p.game_ply = 0;
    p.history[0] = UndoInfo();
    p.checkers = 0;
    p.pinned = 0;
    p.halfmove = 0;
    p.fullmove = 1;

    // 2.
    const size_t blank = fen.find(' ');
    if (blank == std::string::npos) throw std::invalid_argument("Invalid FEN (missing fields): " + fen);

    // 3. Placement. The cursor is 64-bit: each character moves it by at most 16, so no text that
    // fits in memory can overflow it.
    long long cursor = 56;
    for (size_t i = 0; i < blank; i++) {
        const char c = fen[i];
        if (c >= '0' && c <= '9') {
            cursor += c - '0';
        } else if (c == '/') {
            cursor -= 16;
        } else {
            const int pc = piece_index(c);
            if (pc < 0 || pc == 6 || pc == 7 || pc == NO_PIECE)
                throw std::invalid_argument("Invalid FEN (bad piece character): " + fen);
            if (cursor < 0 || cursor > 63)
                throw std::invalid_argument("Invalid FEN (piece placement out of range): " + fen);
            // Slashes can bring the cursor back over a filled square: the later piece wins.
            p.place(Piece(pc), Square(cursor));
            cursor++;
        }
    }

    // 4-5. Side to move: only the first non-blank character after the first blank counts.
    size_t i = blank;
    while (i < fen.size() && is_blank(fen[i])) i++;
    if (i == fen.size() || (fen[i] != 'w' && fen[i] != 'b'))
        throw std::invalid_argument("Invalid FEN (side to move must be 'w' or 'b'): " + fen);
    p.side_to_play = fen[i] == 'b' ? BLACK : WHITE;

    // 6. En passant square and clocks, from the fields between single blanks.
    size_t start = 0;
    for (int n = 0; n <= 5 && start < fen.size(); n++) {
        size_t stop = fen.find(' ', start);
        if (stop == std::string::npos) stop = fen.size();
        const size_t begin = start;
        start = stop + 1;
        if (n < 3) continue;
        const std::string field = fen.substr(begin, stop - begin);
        if (n == 3) {
            p.history[0].epsq = square_named(field);
        } else if (n == 4) {
            p.halfmove = int_or(field, 0);
        } else if (n == 5) {
            p.fullmove = int_or(field, 1);
        }
    }

    // 7. Castling: every K, Q, k or q after the side-to-move character grants a right.
    p.history[0].entry = castling_entry(fen, i + 1);
    QVK_ASSERT_CONSISTENT(p, "reading FEN text");
}

std::string Position::fen() const {
    std::string out;
    out.reserve(90);
    for (int rank = 7; rank >= 0; rank--) {
        int empty = 0;
        for (int file = 0; file < 8; file++) {
            const Piece pc = board[8 * rank + file];
            if (pc == NO_PIECE) {
                empty++;
                continue;
            }
            if (empty) out += char('0' + empty);
            empty = 0;
            out += PIECE_STR[pc];
        }
        if (empty) out += char('0' + empty);
        if (rank) out += '/';
    }
    out += side_to_play == WHITE ? " w " : " b ";

    const Bitboard entry = history[game_ply].entry;
    const size_t before = out.size();
    if (!(entry & WHITE_OO_MASK)) out += 'K';
    if (!(entry & WHITE_OOO_MASK)) out += 'Q';
    if (!(entry & BLACK_OO_MASK)) out += 'k';
    if (!(entry & BLACK_OOO_MASK)) out += 'q';
    if (out.size() == before) out += '-';

    out += ' ';
    const Square epsq = history[game_ply].epsq;
    out += epsq == NO_SQUARE ? "-" : SQSTR[epsq];
    out += ' ';
    out += std::to_string(halfmove);
    out += ' ';
    out += std::to_string(fullmove);
    return out;
}

void Position::set_position(std::vector<std::pair<Piece, Square>> pieces, Color side, std::string castling,
                            Square epsq, Position& p) {
    // A square named twice holds the later piece only.
    for (const auto& [pc, s] : pieces) p.place(pc, s);
    p.side_to_play = side;
    p.history[p.game_ply].epsq = epsq;
    p.history[p.game_ply].entry = castling_entry(castling, 0);
}
