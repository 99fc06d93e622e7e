/*
 * Finds "[%" commands in comment text and parses clock and eval commands by hand. Each parser
 * either consumes a whole command up to its closing ']' and returns the position after it, or
 * returns nullptr without touching the caller's values. read_annotations writes each accepted
 * command into the Annotations record, so a later one of a kind replaces an earlier one.
 */
#include "pgn/annotations.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "pgn/text.h"

namespace qvk::pgn {

namespace {

const char* digits(const char* p, const char* end) {
    while (p < end && is_digit(*p)) p++;
    return p;
}

bool literal_at(const char* p, const char* end, const char* text) {
    const size_t n = std::strlen(text);
    return size_t(end - p) >= n && std::memcmp(p, text, n) == 0;
}

// The digit run is copied into a string because strtod needs terminated text. The callers pass
// only digits, an optional sign and a point.
double number(const char* p, const char* end) { return std::strtod(std::string(p, end).c_str(), nullptr); }

// "[%clk h:m:s(.f)]" or "[%emt ...]" at p (after "[%"). Returns the end or nullptr.
const char* clock_command(const char* p, const char* end, bool& is_clock, double& seconds) {
    const bool clk = literal_at(p, end, "clk");
    if (!clk && !literal_at(p, end, "emt")) return nullptr;
    p += 3;
    const size_t ws = p < end ? space_at(p, end) : 0;
    if (!ws) return nullptr;
    p += ws;
    const char* h = p;
    const char* h_end = digits(h, end);
    // Hours and minutes must each be non-empty and followed by ':'. The end test comes before the
    // dereference so that text cut short is refused.
    if (h_end == h || h_end == end || *h_end != ':') return nullptr;
    const char* m = h_end + 1;
    const char* m_end = digits(m, end);
    if (m_end == m || m_end == end || *m_end != ':') return nullptr;
    const char* s = m_end + 1;
    const char* s_end = digits(s, end);
    if (s_end == s) return nullptr;
    // A point with no digits after it is accepted. Example: "1:02:03.5]" gives 3600 + 120 + 3.5 =
    // 3723.5 seconds.
    if (s_end < end && *s_end == '.') s_end = digits(s_end + 1, end);
    if (s_end == end || *s_end != ']') return nullptr;
    // An emt command parses and is consumed, but read_annotations keeps its seconds only when
    // is_clock is set, so emt never changes the clock.
    is_clock = clk;
    seconds = number(h, h_end) * 3600 + number(m, m_end) * 60 + number(s, s_end);
    return s_end + 1;
}

// "[%eval #n]" or "[%eval x.yz]", optionally ",depth", at p (after "[%"). Returns the end or nullptr.
const char* eval_command(const char* p, const char* end, double& cp, double& mate) {
    if (!literal_at(p, end, "eval")) return nullptr;
    p += 4;
    const size_t ws = p < end ? space_at(p, end) : 0;
    if (!ws) return nullptr;
    p += ws;
    // Both values start as NaN, so an accepted mate eval clears eval_cp and a centipawn eval
    // clears eval_mate.
    double new_cp = NAN, new_mate = NAN;
    if (p < end && *p == '#') {
        const char* v = p + 1;
        const char* q = v < end && (*v == '+' || *v == '-') ? v + 1 : v;
        const char* q_end = digits(q, end);
        if (q_end == q) return nullptr;
        new_mate = number(v, q_end);
        p = q_end;
    } else {
        const char* v = p;
        const char* q = v < end && (*v == '+' || *v == '-') ? v + 1 : v;
        const char* a_end = digits(q, end);
        const size_t a = size_t(a_end - q);
        const char* stop = a_end;
        if (a_end < end && *a_end == '.') {
            const char* b_end = digits(a_end + 1, end);
            const size_t b = size_t(b_end - a_end - 1);
            // \d{0,10}\.\d{1,2} or \d{1,10}\.? ; longer digit runs match neither.
            if (a > 10 || b > 2 || (b == 0 && a == 0)) return nullptr;
            stop = b_end;
        } else if (a == 0 || a > 10) {
            return nullptr;
        }
        // Rounded to nearest, ties to even, like Python's round().
        new_cp = std::nearbyint(number(v, stop) * 100);
        p = stop;
    }
    if (p < end && *p == ',') {
        const char* d_end = digits(p + 1, end);
        // Digits must follow the comma; the depth they give is checked for form only and then
        // dropped.
        if (d_end == p + 1) return nullptr;
        p = d_end;
    }
    if (p == end || *p != ']') return nullptr;
    cp = new_cp;
    mate = new_mate;
    return p + 1;
}

}  // namespace

void read_annotations(const char* p, const char* end, Annotations& out) {
    while (p < end) {
        const void* found = std::memchr(p, '[', size_t(end - p));
        if (!found) return;
        p = static_cast<const char*>(found);
        if (p + 1 >= end || p[1] != '%') {
            p++;
            continue;
        }
        const char* body = p + 2;
        bool is_clock = false;
        double seconds = 0, cp = NAN, mate = NAN;
        if (const char* q = clock_command(body, end, is_clock, seconds)) {
            if (is_clock) out.clock = seconds;
            p = q;
        } else if (const char* q2 = eval_command(body, end, cp, mate)) {
            out.eval_cp = cp;
            out.eval_mate = mate;
            p = q2;
        } else {
            // After a failed parse the scan moves only one byte past '[', so a well-formed "[%"
            // later in the same text is still found.
            p++;
        }
    }
}

}  // namespace qvk::pgn
