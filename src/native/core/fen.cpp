// FEN text: reading it into a Position (set), writing it (fen), and loading a piece list
// (set_position) or piece sets (set_pieces).

#include "core/position.h"

#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <stdexcept>
#include <string>

#include "core/check.h"
#include "core/rules.h"

namespace {

// The whitespace that stream extraction and std::stoi skip (isspace in the "C" locale).
struct BlankTable {
    bool of[256];
    constexpr BlankTable() : of{} {
        for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'}) of[static_cast<unsigned char>(c)] = true;
    }
};
constexpr BlankTable BLANK;

bool is_blank(char c) { return BLANK.of[static_cast<unsigned char>(c)]; }

// What each byte means in the placement field: a piece (its Piece value: one of the twelve letters
// of PIECE_STR), a digit (DIGIT plus its value), a slash, or anything else. Built over the whole
// byte range, so a NUL byte in the input is not mistaken for the terminator.
constexpr uint8_t DIGIT = 0x10, SLASH = 0x20, BAD = 0x40;
struct PlacementCodes {
    uint8_t of[256];
    constexpr PlacementCodes() : of{} {
        for (int c = 0; c < 256; c++) of[c] = BAD;
        for (int i = NPIECES - 1; i >= 0; i--)
            if (i != 6 && i != 7 && i != NO_PIECE) of[static_cast<unsigned char>(PIECE_STR[i])] = uint8_t(i);
        for (int d = 0; d <= 9; d++) of['0' + d] = uint8_t(DIGIT + d);
        of[static_cast<unsigned char>('/')] = SLASH;
    }
};
constexpr PlacementCodes PLACEMENT;

// Per byte, what the placement reading without branches on the text needs: the Piece a letter
// names (NO_PIECE for other bytes), where the byte is written (a letter on its square, anything
// else on a spare square 64 further), whether it is a slash, and how far it moves the cursor: a
// letter one square, a digit its value, a slash back to the start of the rank below, and any other
// byte so far that its rank cannot end where a rank must.
struct PlacementStep {
    uint8_t piece;
    uint8_t spare;
    uint8_t slash;
    int8_t advance;
};
struct PlacementSteps {
    PlacementStep of[256];
    constexpr PlacementSteps() : of{} {
        for (int c = 0; c < 256; c++) {
            const uint8_t code = PLACEMENT.of[c];
            const bool piece = code < DIGIT;
            of[c].piece = uint8_t(piece ? int(code) : int(NO_PIECE));
            of[c].spare = piece ? 0 : NSQUARES;
            of[c].slash = code == SLASH;
            of[c].advance = int8_t(piece ? 1 : code < SLASH ? code - DIGIT : code == SLASH ? -16 : 100);
        }
    }
};
constexpr PlacementSteps STEPS;

// The usual placement field: eight ranks of letters and digits, each filling exactly its eight
// squares. Such a text cannot leave the board or fill a square twice, so it is read with the
// checked loop's cursor but with no branch on its bytes: reading many different texts, that loop's
// mispredictions cost more than the whole reading here. board gets the Piece of every square (and
// scratch above square 63). False for any other text, which the checked loop reads from the start.
bool read_plain_placement(const char* text, const char* end, uint8_t (&board)[2 * NSQUARES]) {
    long long cursor = 56;
    // ends[k]: the cursor at the k-th slash (each byte writes the entry of the slashes so far, the
    // slash last).
    long long ends[16];
    size_t slashes = 0;
    for (const char* c = text; c < end; c++) {
        const PlacementStep step = STEPS.of[static_cast<unsigned char>(*c)];
        board[(size_t(cursor) & 63) | step.spare] = step.piece;
        ends[slashes & 15] = cursor;
        slashes += step.slash;
        cursor += step.advance;
    }
    if (slashes != 7 || cursor != 8) return false;
    for (int k = 0; k < 7; k++)
        if (ends[k] != 64 - 8 * k) return false;
    return true;
}

// The bitboard of every Piece value on a board of Piece bytes.
void piece_sets(const uint8_t (&board)[2 * NSQUARES], Bitboard (&sets)[NPIECES]) {
#ifdef __SSE2__
    __m128i quarter[4];
    for (int q = 0; q < 4; q++) quarter[q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(board + 16 * q));
    for (int pc = 0; pc < NPIECES; pc++) {
        const __m128i value = _mm_set1_epi8(char(pc));
        Bitboard set = 0;
        for (int q = 0; q < 4; q++)
            set |= Bitboard(uint16_t(_mm_movemask_epi8(_mm_cmpeq_epi8(quarter[q], value)))) << (16 * q);
        sets[pc] = set;
    }
#else
    for (int pc = 0; pc < NPIECES; pc++) sets[pc] = 0;
    for (int s = 0; s < NSQUARES; s++) sets[board[s]] |= Bitboard(1) << s;
#endif
}

// Per byte, the squares a castling letter takes out of the entry (K, Q, k and q grant their wing),
// none for any other byte: one table read per byte and no branch on the text.
struct CastlingGrants {
    Bitboard of[256];
    constexpr CastlingGrants() : of{} {
        of[static_cast<unsigned char>('K')] = WHITE_OO_MASK;
        of[static_cast<unsigned char>('Q')] = WHITE_OOO_MASK;
        of[static_cast<unsigned char>('k')] = BLACK_OO_MASK;
        of[static_cast<unsigned char>('q')] = BLACK_OOO_MASK;
    }
};
constexpr CastlingGrants CASTLING_GRANTS;

// Grants the rights named by K, Q, k and q anywhere in [text, end); anything else is skipped.
Bitboard castling_entry(const char* text, const char* end) {
    Bitboard granted = 0;
    for (; text < end; text++) granted |= CASTLING_GRANTS.of[static_cast<unsigned char>(*text)];
    return ALL_CASTLING_MASK & ~granted;
}

// The square whose SQSTR name is exactly the field (case-sensitive); "None" and anything else give
// NO_SQUARE.
Square square_named(const char* s, size_t n) {
    if (n != 2 || s[0] < 'a' || s[0] > 'h' || s[1] < '1' || s[1] > '8') return NO_SQUARE;
    return Square(8 * (s[1] - '1') + (s[0] - 'a'));
}

// std::stoi's reading of a field (blanks skipped, a sign, decimal digits, the rest ignored; a NUL
// ends the text as c_str() would), with a failure (no digits, out of int range) keeping the default.
int int_or(const char* s, const char* end, int fallback, bool* out_of_range = nullptr) {
    // The usual clock: one to four plain digits filling the field.
    if (end - s >= 1 && end - s <= 4) {
        int value = 0;
        const char* d = s;
        while (d < end && *d >= '0' && *d <= '9') value = value * 10 + (*d++ - '0');
        if (d == end) return value;
    }
    while (s < end && is_blank(*s)) s++;
    bool negative = false;
    if (s < end && (*s == '+' || *s == '-')) negative = *s++ == '-';
    if (s == end || *s < '0' || *s > '9') return fallback;
    // Past 2^31 the value is out of range whatever follows, so the magnitude stops growing there.
    constexpr int64_t limit = int64_t(1) << 31;
    int64_t magnitude = 0;
    for (; s < end && *s >= '0' && *s <= '9'; s++)
        if (magnitude <= limit) magnitude = magnitude * 10 + (*s - '0');
    const int64_t value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) {
        if (out_of_range) *out_of_range = true;
        return fallback;
    }
    return int(value);
}

// Calls f(field, begin, end) for fields 1-5, those between single blanks after the placement.
template <class F> void for_each_field(const char* blank, const char* end, F&& f) {
    const char* start = blank + 1;
    for (int field = 1; field <= 5 && start < end; field++) {
        // Fields here are a few bytes long: a plain scan beats memchr's setup.
        const char* stop = start;
        while (stop < end && *stop != ' ') stop++;
        f(field, start, stop);
        start = stop + 1;
    }
}

[[noreturn]] void fail(const char* what, const char* fen, size_t n) {
    throw std::invalid_argument(what + std::string(fen, n));
}

}  // namespace

void Position::set(const std::string& fen, Position& p) { set(fen.data(), fen.size(), p); }

void Position::set(const char* fen, size_t n, Position& p) {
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
    const char* const end = fen + n;
    const char* const blank = n ? static_cast<const char*>(std::memchr(fen, ' ', n)) : nullptr;
    if (!blank) fail("Invalid FEN (missing fields): ", fen, n);

    // 3. Placement: the usual text without branches on its bytes, any other text by the checked
    // loop below. The cursors are 64-bit: each character moves one by at most 100, so no text that
    // fits in memory can overflow them.
    uint8_t plain[2 * NSQUARES];
    std::memset(plain, NO_PIECE, NSQUARES);
    if (read_plain_placement(fen, blank, plain)) {
        Bitboard sets[NPIECES];
        piece_sets(plain, sets);
        uint64_t hash = 0;
        for (Bitboard b = ~sets[NO_PIECE]; b; b &= b - 1) {
            const int s = __builtin_ctzll(b);
            hash ^= zobrist::zobrist_table[plain[s]][s];
        }
        sets[NO_PIECE] = 0;
        for (int i = 0; i < NPIECES; i++) p.piece_bb[i] = sets[i];
        for (int s = 0; s < NSQUARES; s++) p.board[s] = Piece(plain[s]);
        p.hash = hash;
    } else {
        // The sets, the occupied squares and the hash are kept in locals (the position is written
        // through a reference the compiler must assume aliased) and stored once, also before an
        // error, which leaves the pieces placed so far.
        long long cursor = 56;
        Bitboard sets[NPIECES] = {};
        Bitboard occupied = 0;
        uint64_t hash = 0;
        const auto store = [&] {
            for (int i = 0; i < NPIECES; i++) p.piece_bb[i] = sets[i];
            p.hash = hash;
        };
        for (const char* c = fen; c < blank; c++) {
            const unsigned code = PLACEMENT.of[static_cast<unsigned char>(*c)];
            if (code < DIGIT) {
                if (static_cast<unsigned long long>(cursor) > 63) {
                    store();
                    fail("Invalid FEN (piece placement out of range): ", fen, n);
                }
                const Square s = Square(cursor);
                const Bitboard bit = Bitboard(1) << s;
                // Slashes can bring the cursor back over a filled square: the later piece wins.
                if (occupied & bit) {
                    const Piece old = p.board[s];
                    hash ^= zobrist::zobrist_table[old][s];
                    sets[old] &= ~bit;
                }
                occupied |= bit;
                p.board[s] = Piece(code);
                sets[code] |= bit;
                hash ^= zobrist::zobrist_table[code][s];
                cursor++;
            } else if (code < SLASH) {
                cursor += code - DIGIT;
            } else if (code == SLASH) {
                cursor -= 16;
            } else {
                store();
                fail("Invalid FEN (bad piece character): ", fen, n);
            }
        }
        store();
    }

    // 4-5. Side to move: only the first non-blank character after the first blank counts.
    const char* side = blank;
    while (side < end && is_blank(*side)) side++;
    if (side == end || (*side != 'w' && *side != 'b'))
        fail("Invalid FEN (side to move must be 'w' or 'b'): ", fen, n);
    p.side_to_play = *side == 'b' ? BLACK : WHITE;

    // 6. En passant square and clocks, from the fields between single blanks; the placement is
    // field 0 and ends at the first blank.
    for_each_field(blank, end, [&p](int field, const char* start, const char* stop) {
        if (field == 3)
            p.history[0].epsq = square_named(start, size_t(stop - start));
        else if (field == 4)
            p.halfmove = int_or(start, stop, 0);
        else if (field == 5)
            p.fullmove = int_or(start, stop, 1);
    });

    // 7. Castling: every K, Q, k or q after the side-to-move character grants a right.
    p.history[0].entry = castling_entry(side + 1, end);
    QVK_ASSERT_CONSISTENT(p, "reading FEN text");
}

void Position::append_placement(std::string& out) const {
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
}

std::string Position::fen() const {
    std::string out;
    out.reserve(90);
    append_placement(out);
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
    p.history[p.game_ply].entry = castling_entry(castling.data(), castling.data() + castling.size());
}

void Position::set_pieces(const Bitboard (&sets)[NPIECES], Color side, Position& p) {
    for (int s = 0; s < NSQUARES; s++) p.board[s] = NO_PIECE;
    uint64_t hash = 0;
    for (int i = 0; i < NPIECES; i++) {
        p.piece_bb[i] = sets[i];
        for (Bitboard b = sets[i]; b; b &= b - 1) {
            const Square s = Square(__builtin_ctzll(b));
            p.board[s] = Piece(i);
            hash ^= zobrist::zobrist_table[i][s];
        }
    }
    p.hash = hash;
    p.side_to_play = side;
    p.game_ply = 0;
    p.history[0] = UndoInfo(ALL_CASTLING_MASK, NO_PIECE, NO_SQUARE);
    p.checkers = 0;
    p.pinned = 0;
    p.halfmove = 0;
    p.fullmove = 1;
    QVK_ASSERT_CONSISTENT(p, "loading piece sets");
}

namespace qvk {

bool fen_clocks_fit_int(const char* fen, size_t n, std::string& why) {
    const char* const blank = n ? static_cast<const char*>(std::memchr(fen, ' ', n)) : nullptr;
    if (!blank) return true;
    bool fits = true;
    for_each_field(blank, fen + n, [&](int field, const char* start, const char* stop) {
        bool out_of_range = false;
        if (fits && (field == 4 || field == 5)) int_or(start, stop, 0, &out_of_range);
        if (!out_of_range) return;
        fits = false;
        why = std::string(field == 4 ? "halfmove clock " : "fullmove number ") + std::string(start, stop) +
              " does not fit the record (int32)";
    });
    return fits;
}

}  // namespace qvk
