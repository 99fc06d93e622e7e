/*
 * Splits one line of movetext into tokens. next_token walks forward one byte at a time and, at
 * each position, first tries the move group (san_token: the SAN pattern, then drops, null moves
 * and castling), then the tokens picked by the first byte. A position where nothing matches is
 * passed over, so stray text vanishes without a trace. An unclosed "{" or a ";" takes the rest of
 * the line as one token.
 */
#include "pgn/tokens.h"

#include <cstring>
#include <initializer_list>

namespace qvk::pgn {

namespace {

bool is_file(char c) { return c >= 'a' && c <= 'h'; }
bool is_rank(char c) { return c >= '1' && c <= '8'; }
// The '\0' test is needed because strchr also finds a set's terminator, so without it '\0' would
// match every set.
bool in_set(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

bool square_at(const char* p, const char* end) { return end - p >= 2 && is_file(p[0]) && is_rank(p[1]); }

bool literal_at(const char* p, const char* end, const char* text) {
    const size_t n = std::strlen(text);
    // The length check comes first so memcmp never reads past `end`.
    return size_t(end - p) >= n && std::memcmp(p, text, n) == 0;
}

// [NBKRQ]?[a-h]?[1-8]?[\-x]?[a-h][1-8](?:=?[nbrqkNBRQK])? with the backtracking order of the
// expression engine: each optional part is first tried present. Returns the end, or nullptr.
const char* san_move(const char* p, const char* end) {
    const bool piece = p < end && in_set(*p, "NBKRQ");
    // Each loop runs from "present" (1) down to "absent" (0), and a failed square test `continue`s
    // into the next shorter choice. For "Nf3": the piece is taken; "f" as a file leaves "3", which
    // is no square; then "f" is not taken as a file, "f3" is a square, and the match ends after
    // "3".
    for (int a = piece ? 1 : 0; a >= 0; a--) {
        const char* q1 = p + a;
        const bool file = q1 < end && is_file(*q1);
        for (int b = file ? 1 : 0; b >= 0; b--) {
            const char* q2 = q1 + b;
            const bool rank = q2 < end && is_rank(*q2);
            for (int c = rank ? 1 : 0; c >= 0; c--) {
                const char* q3 = q2 + c;
                const bool sep = q3 < end && (*q3 == '-' || *q3 == 'x');
                for (int d = sep ? 1 : 0; d >= 0; d--) {
                    const char* q4 = q3 + d;
                    if (!square_at(q4, end)) continue;
                    const char* q = q4 + 2;
                    // "=Q" is tried before a bare promotion letter. The first square that fits
                    // ends the search, so no later, longer alternative is weighed.
                    if (end - q >= 2 && *q == '=' && in_set(q[1], "nbrqkNBRQK")) return q + 2;
                    if (q < end && in_set(*q, "nbrqkNBRQK")) return q + 1;
                    return q;
                }
            }
        }
    }
    return nullptr;
}

// Every alternative of the move group, in order; nullptr when none matches at p.
const char* san_token(const char* p, const char* end) {
    if (const char* q = san_move(p, end)) return q;
    // [PNBRQK]?@[a-h][1-8]: drops, which the SAN reader refuses.
    if (end - p >= 2 && in_set(*p, "PNBRQK") && p[1] == '@' && square_at(p + 2, end)) return p + 4;
    if (p < end && *p == '@' && square_at(p + 1, end)) return p + 3;
    for (const char* lit : {"--", "Z0", "0000", "@@@@"})
        if (literal_at(p, end, lit)) return p + std::strlen(lit);
    // "O-O-O" is taken whole when "-O" follows, otherwise only "O-O". Because "0-0" is tested only
    // here, "0-1" falls through to the result case below.
    if (literal_at(p, end, "O-O")) return literal_at(p + 3, end, "-O") ? p + 5 : p + 3;
    if (literal_at(p, end, "0-0")) return literal_at(p + 3, end, "-0") ? p + 5 : p + 3;
    return nullptr;
}

}  // namespace

bool next_token(const char* p, const char* end, Token& out) {
    for (; p < end; p++) {
        // Moves are tried before the switch at every byte. "1-0" does not match SAN: a rank then
        // "-" still needs a square after it.
        if (const char* q = san_token(p, end)) {
            out = Token{TokenKind::SAN, p, q};
            return true;
        }
        const char c = *p;
        switch (c) {
        case '{': {
            // The comment ends at the first "}" on the line, so braces do not nest.
            const void* close = std::memchr(p, '}', size_t(end - p));
            if (close) {
                out = Token{TokenKind::COMMENT, p, static_cast<const char*>(close) + 1};
            } else {
                out = Token{TokenKind::OPEN_COMMENT, p, end};
            }
            return true;
        }
        case ';': out = Token{TokenKind::LINE_COMMENT, p, end}; return true;
        case '$': {
            const char* q = p + 1;
            while (q < end && *q >= '0' && *q <= '9') q++;
            // A "$" with no digits is no token; the break skips just the "$".
            if (q == p + 1) break;
            out = Token{TokenKind::NAG, p, q};
            return true;
        }
        case '(': out = Token{TokenKind::BEGIN_VARIATION, p, p + 1}; return true;
        case ')': out = Token{TokenKind::END_VARIATION, p, p + 1}; return true;
        case '*': out = Token{TokenKind::RESULT, p, p + 1}; return true;
        // A "1" that starts no result falls through and is skipped like any other unmatched byte.
        case '1':
            if (literal_at(p, end, "1-0")) {
                out = Token{TokenKind::RESULT, p, p + 3};
                return true;
            }
            if (literal_at(p, end, "1/2-1/2")) {
                out = Token{TokenKind::RESULT, p, p + 7};
                return true;
            }
            break;
        case '0':
            if (literal_at(p, end, "0-1")) {
                out = Token{TokenKind::RESULT, p, p + 3};
                return true;
            }
            break;
        case '!':
        case '?':
            // At most two marks are taken, so "!!?" becomes "!!" followed by "?".
            out = Token{TokenKind::SUFFIX_NAG, p, p + 1 < end && (p[1] == '!' || p[1] == '?') ? p + 2 : p + 1};
            return true;
        default: break;
        }
    }
    return false;
}

}  // namespace qvk::pgn
