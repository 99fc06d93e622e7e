/*
 * Parses FEN text as python-chess's Board(fen) does and reports the first error in python-chess's
 * order. read_fen splits the text on whitespace into at most seven parts. It checks the turn,
 * castling syntax, en passant square and both clocks before it reads the board into board, pieces
 * and promoted. It then turns the castling letters into granted rook squares and cleaned rights,
 * and sets playable only when the core finds no position errors and the cleaned rights account for
 * every granted square. read_placement and read_castling_field run the board step or the castling
 * step alone.
 */
#include "game/strict_fen.h"

#include <array>
#include <cstring>

#include "core/rules.h"
#include "game/keys.h"
#include "game/validity.h"

namespace qvk::game {

namespace {

// A view into the caller's text, not null-terminated; `is` compares the full length, so "w" never
// matches "ww".
struct Span {
    const char* p;
    size_t n;
    bool is(const char* s) const { return std::strlen(s) == n && std::memcmp(p, s, n) == 0; }
};

// The ASCII characters str.split() treats as whitespace.
constexpr std::array<bool, 256> make_spaces() {
    std::array<bool, 256> t{};
    for (int c : {' ', '\t', '\n', '\v', '\f', '\r', '\x1c', '\x1d', '\x1e', '\x1f'}) t[c] = true;
    return t;
}
constexpr std::array<bool, 256> SPACES = make_spaces();
inline bool is_space(char c) {
    // Indexing by the unsigned byte keeps characters above 127 in range; they count as non-space.
    return SPACES[uint8_t(c)];
}

// Counts every token but stores only the first max_parts, so the caller can spot surplus parts
// without room for them. For example, nine tokens with max_parts 7 return 9, and read_fen reports
// EXTRA_PARTS.
int split(const char* text, size_t len, Span* parts, int max_parts) {
    int n = 0;
    size_t i = 0;
    while (i < len) {
        while (i < len && is_space(text[i])) i++;
        if (i == len) break;
        const size_t start = i;
        while (i < len && !is_space(text[i])) i++;
        if (n < max_parts) parts[n] = Span{text + start, i - start};
        n++;
    }
    return n;
}

// TOO_LARGE is never returned: parse_int reports an oversized number as OK with a clamped value
// instead.
enum class IntResult { OK, INVALID, TOO_LARGE };

// Python's int() on ASCII text: an optional sign, then digits with single underscores between them.
IntResult parse_int(Span s, int64_t& value) {
    size_t i = 0;
    bool negative = false;
    if (i < s.n && (s.p[i] == '+' || s.p[i] == '-')) negative = s.p[i++] == '-';
    // A lone sign or empty text has no digits.
    if (i == s.n) return IntResult::INVALID;
    bool too_large = false, last_digit = false;
    int64_t v = 0;
    for (; i < s.n; i++) {
        const char c = s.p[i];
        if (c == '_') {
            // An underscore must follow a digit and not end the text, so "_1", "1_" and "1__0" are
            // invalid.
            if (!last_digit || i + 1 == s.n) return IntResult::INVALID;
            last_digit = false;
            continue;
        }
        if (c < '0' || c > '9') return IntResult::INVALID;
        last_digit = true;
        if (!too_large) {
            v = v * 10 + (c - '0');  // v <= MAX_CLOCK here, so this cannot overflow
            too_large = v > MAX_CLOCK;
        }
    }
    if (!last_digit) return IntResult::INVALID;
    value = negative ? -v : v;
    // Clamps to just outside ±MAX_CLOCK so the caller's range checks fire. Once the limit is
    // passed, later digits are still checked for syntax but not added.
    if (too_large) value = negative ? -MAX_CLOCK - 1 : MAX_CLOCK + 1;
    return IntResult::OK;
}

// ^(?:-|[KQABCDEFGH]{0,2}[kqabcdefgh]{0,2})$ (the two classes are disjoint, so greedy is exact).
bool castling_syntax_ok(Span s) {
    if (s.is("-")) return true;
    auto upper = [](char c) { return c == 'K' || c == 'Q' || (c >= 'A' && c <= 'H'); };
    auto lower = [](char c) { return c == 'k' || c == 'q' || (c >= 'a' && c <= 'h'); };
    // At most two uppercase letters, then at most two lowercase: "KQkq" passes, "KQK" stops at i=2
    // and fails, and "kK" fails.
    size_t i = 0, run = 0;
    for (; i < s.n && run < 2 && upper(s.p[i]); i++) run++;
    for (run = 0; i < s.n && run < 2 && lower(s.p[i]); i++) run++;
    return i == s.n;
}

// The piece a FEN letter stands for, or NO_PIECE.
Piece piece_of_letter(char c) {
    switch (c) {
        case 'P':
            return WHITE_PAWN;
        case 'N':
            return WHITE_KNIGHT;
        case 'B':
            return WHITE_BISHOP;
        case 'R':
            return WHITE_ROOK;
        case 'Q':
            return WHITE_QUEEN;
        case 'K':
            return WHITE_KING;
        case 'p':
            return BLACK_PAWN;
        case 'n':
            return BLACK_KNIGHT;
        case 'b':
            return BLACK_BISHOP;
        case 'r':
            return BLACK_ROOK;
        case 'q':
            return BLACK_QUEEN;
        case 'k':
            return BLACK_KING;
        default:
            return NO_PIECE;
    }
}

// python-chess checks the row count first, then each row in order: one pass keeps the first row
// error and reports it only when there are eight rows.
// Inline in read_fen, the path of Board(fen), though read_placement calls it too.
__attribute__((always_inline)) inline FenError read_board(Span s, Piece* board, Bitboard* pieces, Bitboard& promoted) {
    // Clears all outputs first, so a rejected board leaves an empty position rather than
    // leftovers.
    for (int sq = 0; sq < NSQUARES; sq++) board[sq] = NO_PIECE;
    for (int pc = 0; pc < NPIECES; pc++) pieces[pc] = 0;
    promoted = 0;
    FenError error = FenError::OK;
    int row = 0, sum = 0;
    bool prev_digit = false, prev_piece = false;
    // Runs one step past the end with a virtual '/', so the last row's square count is checked and
    // counted; a full board ends with row == 8.
    for (size_t i = 0; i <= s.n; i++) {
        const char c = i < s.n ? s.p[i] : '/';
        if (c == '/') {
            if (sum != 8 && error == FenError::OK) error = FenError::BOARD_COLUMNS;
            row++;
            sum = 0;
            prev_digit = prev_piece = false;
        } else if (error != FenError::OK) {
            continue;  // only the row count can still take precedence
        } else if (c >= '1' && c <= '8') {
            // Adjacent digits such as "44" are rejected even when they sum to eight.
            if (prev_digit) error = FenError::BOARD_DIGITS;
            sum += c - '0';
            prev_digit = true;
            prev_piece = false;
        } else if (c == '~') {
            // Marks the piece just read, one square to the left of the cursor.
            if (!prev_piece) error = FenError::BOARD_TILDE;
            else if (row < 8 && sum <= 8) promoted |= SQUARE_BB[8 * (7 - row) + sum - 1];
            prev_digit = prev_piece = false;
        } else {
            const Piece pc = piece_of_letter(c);
            if (pc == NO_PIECE) {
                error = FenError::BOARD_CHARACTER;
                continue;
            }
            // Pieces beyond the eighth column or eighth row are not stored, but sum still grows,
            // so that row fails with BOARD_COLUMNS.
            if (row < 8 && sum < 8) {
                const int sq = 8 * (7 - row) + sum;
                board[sq] = pc;
                pieces[pc] |= SQUARE_BB[sq];
            }
            sum++;
            prev_digit = false;
            prev_piece = true;
        }
    }
    // A wrong row count outranks any error found inside a row.
    return row != 8 ? FenError::BOARD_ROWS : error;
}

// Rook squares python-chess's set_castling_fen grants for the flags, then cleaned for standard
// chess (a rook on its corner and the king on e1/e8). File letters other than a and h name Chess960
// rooks.
__attribute__((always_inline)) inline FenError read_castling(Span s, const Bitboard* pieces, uint8_t& rights,
                                                            Bitboard& raw) {
    // raw receives the rook squares granted before cleaning; rights receives the cleaned bitmask.
    rights = 0;
    raw = 0;
    if (s.is("-")) return FenError::OK;
    Bitboard granted = 0;
    for (size_t i = 0; i < s.n; i++) {
        const char c = s.p[i];
        // Uppercase letters are white's; the flag is lowercased so both colours share the cases
        // below.
        const bool white = c >= 'A' && c <= 'Z';
        const char flag = white ? char(c - 'A' + 'a') : c;
        const Color color = white ? WHITE : BLACK;
        const Bitboard backrank = MASK_RANK[white ? 0 : 7];
        const Bitboard rooks = pieces[piece_of(color, ROOK)] & backrank;
        const Bitboard kings = pieces[piece_of(color, KING)];
        // python-chess knows a side's king only when it is unique.
        const int king = kings && !(kings & (kings - 1)) ? int(first_square(kings)) : -1;
        if (flag == 'q') {
            // Grants the lowest rook on the back rank when it stands left of a unique king; rooks
            // & (~rooks + 1) isolates that bit. With rooks on a1 and h1 and the king on e1, a1 is
            // granted. Otherwise the a-file corner is granted.
            if (king >= 0 && rooks && int(first_square(rooks)) < king)
                granted |= rooks & (~rooks + 1);
            else
                granted |= MASK_FILE[0] & backrank;
        } else if (flag == 'k') {
            // The highest rook square, or -1 when there is none, in which case the h-file corner
            // is granted.
            const int rook = rooks ? 63 - __builtin_clzll(rooks) : -1;
            if (king >= 0 && king < rook)
                granted |= SQUARE_BB[rook];
            else
                granted |= MASK_FILE[7] & backrank;
        } else if (flag == 'a' || flag == 'h') {
            granted |= MASK_FILE[flag - 'a'] & backrank;
        } else {
            // Files b to g name inner rooks, which standard chess cannot use.
            return FenError::CASTLING_CHESS960;
        }
    }
    uint8_t asked = 0;
    for (int r = 0; r < 4; r++)
        if (granted & CASTLING_RIGHT_MASKS[r] & ~SQUARE_BB[r < 2 ? e1 : e8]) asked |= uint8_t(1 << r);
    raw = granted;
    // castling_rights_in_place then filters the asked rights against the actual pieces.
    rights = castling_rights_in_place(PieceSets(pieces), asked);
    return FenError::OK;
}

// The core's errors, worded and ordered as python-chess's status checks are.
}  // namespace

// The checks run in a fixed priority, so a board with no white king and adjacent kings reports
// WHITE_KING_MISSING.
FenError playable_error(const FenFields& f) {
    const uint32_t e = position_errors(PieceSets(f.pieces), f.turn, f.ep);
    if (e & NO_WHITE_KING) return FenError::WHITE_KING_MISSING;
    if (e & TOO_MANY_WHITE_KINGS) return FenError::WHITE_KINGS_EXTRA;
    if (e & NO_BLACK_KING) return FenError::BLACK_KING_MISSING;
    if (e & TOO_MANY_BLACK_KINGS) return FenError::BLACK_KINGS_EXTRA;
    if (e & PAWNS_ON_BACKRANK) return FenError::PAWN_ON_BACK_RANK;
    if (e & KINGS_ADJACENT) return FenError::KINGS_ADJACENT;
    if (e & OPPOSITE_CHECK) return FenError::OPPOSITE_CHECK;
    if (e & INVALID_EP_SQUARE) return FenError::EN_PASSANT_INVALID;
    return FenError::OK;
}

FenError read_placement(const char* text, size_t len, FenFields& out) {
    return read_board(Span{text, len}, out.board, out.pieces, out.promoted);
}

// An empty field or "-" grants nothing. Syntax is checked before any square is granted, and only
// the raw squares reach the caller.
FenError read_castling_field(const char* text, size_t len, const Bitboard* pieces, Bitboard& raw) {
    const Span s{text, len};
    if (len == 0 || s.is("-")) {
        raw = 0;
        return FenError::OK;
    }
    if (!castling_syntax_ok(s)) return FenError::CASTLING;
    uint8_t rights;
    return read_castling(s, pieces, rights, raw);
}

FenError read_fen(const char* text, size_t len, FenFields& out) {
    Span parts[7];
    const int n = split(text, len, parts, 7);
    // Returned only when the text is empty or all whitespace.
    if (n == 0) return FenError::EMPTY;

    // The fields in python-chess's order: turn, castling, en passant, clocks, extra parts, board.
    out.turn = WHITE;
    // Absent fields keep their defaults: white to move, "-", no en passant square, and clocks 0
    // and 1.
    if (n > 1) {
        if (parts[1].is("w"))
            out.turn = WHITE;
        else if (parts[1].is("b"))
            out.turn = BLACK;
        else
            return FenError::TURN;
    }
    Span castling{"-", 1};
    if (n > 2) {
        castling = parts[2];
        if (!castling_syntax_ok(castling)) return FenError::CASTLING;
    }
    out.ep = NO_SQUARE;
    if (n > 3 && !parts[3].is("-")) {
        const Span s = parts[3];
        // Only the square's form is checked here; whether a capture is possible is left to
        // position_errors.
        if (s.n != 2 || s.p[0] < 'a' || s.p[0] > 'h' || s.p[1] < '1' || s.p[1] > '8')
            return FenError::EN_PASSANT;
        out.ep = Square(8 * (s.p[1] - '1') + (s.p[0] - 'a'));
    }
    out.halfmove = 0;
    if (n > 4) {
        const IntResult r = parse_int(parts[4], out.halfmove);
        if (r != IntResult::OK) return FenError::HALFMOVE;
        // A negative value is reported before an oversized one, matching the clamping in
        // parse_int.
        if (out.halfmove < 0) return FenError::HALFMOVE_NEGATIVE;
        if (out.halfmove > MAX_CLOCK) return FenError::HALFMOVE_TOO_LARGE;
    }
    out.fullmove = 1;
    if (n > 5) {
        const IntResult r = parse_int(parts[5], out.fullmove);
        if (r != IntResult::OK) return FenError::FULLMOVE;
        if (out.fullmove < 0) return FenError::FULLMOVE_NEGATIVE;
        if (out.fullmove > MAX_CLOCK) return FenError::FULLMOVE_TOO_LARGE;
        // A fullmove number of 0 is accepted and stored as 1.
        if (out.fullmove == 0) out.fullmove = 1;
    }
    // Checked before the board is read, so a bad board plus an extra part reports EXTRA_PARTS.
    if (n > 6) return FenError::EXTRA_PARTS;
    FenError e = read_board(parts[0], out.board, out.pieces, out.promoted);
    if (e != FenError::OK) return e;

    e = read_castling(castling, out.pieces, out.castling, out.raw_castling);
    if (e != FenError::OK) return e;
    out.raw_castling_given = true;
    // Rights that cleaning drops stay visible (castling_rights, status()) on the free path.
    out.playable = position_errors(PieceSets(out.pieces), out.turn, out.ep) == 0 &&
                   out.raw_castling == castling_squares(out.castling);
    return FenError::OK;
}

}  // namespace qvk::game
