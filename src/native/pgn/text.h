#pragma once

// Byte-level helpers shared by the PGN reader: lines as python-chess's text-mode readline sees them
// (universal newlines: "\r\n", "\r" and "\n" each end a line) and whitespace as Python's
// str.isspace() and the regular expression class \s see it, read from UTF-8.

#include <cstddef>
#include <cstdint>

namespace qvk::pgn {

// The length of the whitespace character at p (1 to 3 bytes), or 0 when p holds none.
inline size_t space_at(const char* p, const char* end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) return 1;
    if (c < 0xc2) return 0;
    const size_t left = size_t(end - p);
    const unsigned char c1 = left > 1 ? static_cast<unsigned char>(p[1]) : 0;
    if (c == 0xc2) return (c1 == 0x85 || c1 == 0xa0) ? 2 : 0;
    if (left < 3) return 0;
    const unsigned char c2 = static_cast<unsigned char>(p[2]);
    if (c == 0xe1 && c1 == 0x9a && c2 == 0x80) return 3;  // U+1680
    if (c == 0xe2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8a) || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf))
        return 3;                                            // U+2000-200A, U+2028, U+2029, U+202F
    if (c == 0xe2 && c1 == 0x81 && c2 == 0x9f) return 3;  // U+205F
    if (c == 0xe3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
    return 0;
}

// One line: [begin, end) is its text without the terminator, `next` where the following line starts.
struct Line {
    const char* begin;
    const char* end;
    const char* next;
    bool terminated;  // ended by a line break rather than by the end of the text
};

// The line that starts at p. At the end of a buffer a lone "\r" counts as a complete line break
// only when `final` says no more bytes follow, since a "\n" may come next.
inline bool next_line(const char* p, const char* limit, bool final, Line& out) {
    const char* q = p;
    while (q < limit && *q != '\n' && *q != '\r') q++;
    if (q == limit) {
        if (!final) return false;
        out = Line{p, q, q, false};
        return true;
    }
    if (*q == '\r') {
        if (q + 1 == limit && !final) return false;
        out = Line{p, q, (q + 1 < limit && q[1] == '\n') ? q + 2 : q + 1, true};
        return true;
    }
    out = Line{p, q, q + 1, true};
    return true;
}

// str.isspace() of the line with its terminator: true when it holds only whitespace and at least
// one character (a terminated empty line is "\n").
inline bool is_blank(const Line& l) {
    if (l.begin == l.end) return l.terminated;
    for (const char* p = l.begin; p < l.end;) {
        const size_t n = space_at(p, l.end);
        if (!n) return false;
        p += n;
    }
    return true;
}

// The first character that is not whitespace (str.lstrip()).
inline const char* skip_spaces(const char* p, const char* end) {
    while (p < end) {
        const size_t n = space_at(p, end);
        if (!n) break;
        p += n;
    }
    return p;
}

inline bool starts_with(const char* p, const char* end, char c) { return p < end && *p == c; }

// The UTF-8 byte-order mark, dropped where a game's first line starts.
inline const char* skip_bom(const char* p, const char* end) {
    if (end - p >= 3 && static_cast<unsigned char>(p[0]) == 0xef && static_cast<unsigned char>(p[1]) == 0xbb &&
        static_cast<unsigned char>(p[2]) == 0xbf)
        return p + 3;
    return p;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace qvk::pgn
