#include "pgn/splitter.h"

#include <cstring>
#include <string>

#include "pgn/tags.h"
#include "pgn/text.h"

namespace qvk::pgn {

bool is_event_line(const char* begin, const char* end) {
    static const char prefix[] = "[Event ";
    if (size_t(end - begin) < sizeof prefix - 1 || std::memcmp(begin, prefix, sizeof prefix - 1) != 0) return false;
    std::vector<Tag> tags;
    return read_tag_line(begin, end, tags) == end && !tags.empty() && tags[0].first == "Event";
}

namespace {

// After the opening brace of a comment was seen on [p, end): the position after the brace that
// closes it on this line, or nullptr when the comment runs on.
const char* close_comment(const char* p, const char* end) {
    const void* c = std::memchr(p, '}', size_t(end - p));
    return c ? static_cast<const char*>(c) + 1 : nullptr;
}

// Scans movetext [p, end) for comments: returns true when a comment is left open at the end.
bool scan_movetext(const char* p, const char* end) {
    while (p < end) {
        const char c = *p;
        if (c == ';') return false;
        if (c == '{') {
            const char* q = close_comment(p + 1, end);
            if (!q) return true;
            p = q;
            continue;
        }
        p++;
    }
    return false;
}

enum class Stop { DONE, MORE };

// Walks one game from `p`. On DONE, `end` is where it ends and `found` whether there was a game
// at all (trailing skipped lines are no game). On MORE, the text ran out before the game ended.
Stop walk_game(const char* p, const char* limit, bool final, const char*& end, bool& found, int64_t& lines) {
    Line l;
    int64_t n = 0;
    found = false;
    auto advance = [&](const Line& line) {
        p = line.next;
        if (line.terminated) n++;
    };

    // 1. Leading blank, "%" and ";" lines; the first line may carry byte-order marks.
    bool first = true;
    for (;;) {
        if (!next_line(p, limit, final, l)) return Stop::MORE;
        if (first) {
            const char* b = l.begin;
            for (const char* q = skip_bom(b, l.end); q != b; q = skip_bom(b, l.end)) b = q;
            l.begin = b;
            first = false;
        }
        if (l.begin == limit && !l.terminated) {  // the end of the text (after any marks): no game
            end = limit;
            lines = n;
            return Stop::DONE;
        }
        if (is_blank(l) || starts_with(l.begin, l.end, '%') || starts_with(l.begin, l.end, ';')) {
            advance(l);
            continue;
        }
        break;
    }
    found = true;

    // 2. The tag section: one blank line between tags is allowed.
    int empty_lines = 0;
    for (;;) {
        if (l.begin == limit && !l.terminated) {
            end = p;
            lines = n;
            return Stop::DONE;
        }
        if (starts_with(l.begin, l.end, '%') || starts_with(l.begin, l.end, ';')) {
            advance(l);
        } else if (empty_lines < 1 && is_blank(l)) {
            empty_lines++;
            advance(l);
        } else if (starts_with(skip_spaces(l.begin, l.end), l.end, '[')) {
            empty_lines = 0;
            advance(l);
        } else {
            break;
        }
        if (!next_line(p, limit, final, l)) return Stop::MORE;
    }

    // 3. Movetext, to a blank line outside comments.
    bool in_comment = false;
    for (;;) {
        if (l.begin == limit && !l.terminated) {
            end = p;
            lines = n;
            return Stop::DONE;
        }
        if (in_comment) {
            if (l.begin == p && is_event_line(l.begin, l.end)) {
                end = p;
                lines = n;
                return Stop::DONE;
            }
            if (const char* rest = close_comment(l.begin, l.end)) in_comment = scan_movetext(rest, l.end);
        } else if (!(starts_with(l.begin, l.end, '%') || starts_with(l.begin, l.end, ';'))) {
            if (is_blank(l)) {
                advance(l);
                end = p;
                lines = n;
                return Stop::DONE;
            }
            in_comment = scan_movetext(l.begin, l.end);
        }
        advance(l);
        if (!next_line(p, limit, final, l)) return Stop::MORE;
    }
}

}  // namespace

SplitResult split_games(const char* text, size_t size, bool final, int64_t line, std::vector<GameSpan>& out) {
    const char* p = text;
    const char* limit = text + size;
    int64_t total = 0;
    for (;;) {
        const char* end = nullptr;
        bool found = false;
        int64_t lines = 0;
        if (walk_game(p, limit, final, end, found, lines) == Stop::MORE) break;
        if (found) out.push_back(GameSpan{size_t(p - text), size_t(end - text), line + total});
        total += lines;
        p = end;
        if (!found || p == limit) break;
    }
    return SplitResult{size_t(p - text), total};
}

}  // namespace qvk::pgn
