#include "pgn/splitter.h"

#include <algorithm>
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

bool comment_line(const char* begin, const char* end) {
    return starts_with(begin, end, '%') || starts_with(begin, end, ';');
}

const char* skip_boms(const char* p, const char* end) {
    for (const char* q = skip_bom(p, end); q != p; q = skip_bom(p, end)) p = q;
    return p;
}

// Where the text of a game cut at `limit` ends: after the last blank or line break before it, so
// that no move is cut in two (a move cut short may read as another: O-O-O as O-O); at the limit
// when there is none.
const char* cut_point(const char* begin, const char* limit) {
    for (const char* p = limit; p > begin; p--)
        if (p[-1] == ' ' || p[-1] == '\t' || p[-1] == '\n' || p[-1] == '\r') return p;
    return limit;
}

}  // namespace

// The piece of the stream at hand: stream offsets to pointers and back.
struct GameScanner::Step {
    const char* text;
    uint64_t base;
    const char* limit;
    bool final;
    uint64_t at(const char* p) const { return base + uint64_t(p - text); }
    const char* ptr(uint64_t offset) const { return text + (offset - base); }
};

GameScanner::GameScanner(size_t max_game_bytes) : max_(std::max<size_t>(max_game_bytes, 1)) {}

uint64_t GameScanner::keep_from() const {
    if (long_line_) return search_;
    if (phase_ == Phase::LEADING || skipping_) return pos_;
    return begin_;
}

void GameScanner::restart() {
    phase_ = Phase::LEADING;
    first_ = true;
    empty_lines_ = 0;
    in_comment_ = false;
    skipping_ = false;
}

bool GameScanner::end_game(uint64_t end, GameSpan& out) {
    const bool report = !skipping_;  // a cut game was reported when it was cut
    out = GameSpan{size_t(begin_), size_t(end), begin_line_, false};
    restart();
    return report;
}

bool GameScanner::next(const char* text, uint64_t base, size_t size, bool final, GameSpan& out) {
    Step s{text, base, text + size, final};
    while (!done_) {
        if (long_line_) {
            if (!stream_long_line(s)) return false;
            continue;
        }
        // The line at pos_, its end looked for from search_ within max_ + 1 bytes.
        const char* p = s.ptr(pos_);
        const size_t have = size_t(s.limit - p);
        const char* window = have > max_ ? p + max_ + 1 : s.limit;
        const char* q = s.ptr(search_);
        while (q < window && *q != '\n' && *q != '\r') q++;
        Line l;
        if (q < window) {
            if (*q == '\r' && q + 1 == s.limit && !final) {  // half of "\r\n", perhaps
                search_ = s.at(q);
                return false;
            }
            l = Line{p, q, (*q == '\r' && q + 1 < s.limit && q[1] == '\n') ? q + 2 : q + 1, true};
        } else if (have > max_) {
            if (take_long_line(s, out)) return true;
            continue;
        } else if (final) {
            l = Line{p, s.limit, s.limit, false};
        } else {
            search_ = s.at(s.limit);
            return false;
        }
        if (take_line(s, l, out)) return true;
    }
    return false;
}

bool GameScanner::take_line(const Step& s, Line l, GameSpan& out) {
    const uint64_t start = pos_;
    auto advance = [&] {
        pos_ = search_ = s.at(l.next);
        if (l.terminated) line_++;
    };
    // A game that runs past the limit on this line is cut there.
    auto past_limit = [&] {
        if (skipping_ || pos_ - begin_ <= max_) return false;
        const char* b = s.ptr(begin_);
        out = GameSpan{size_t(begin_), size_t(s.at(cut_point(b, b + max_))), begin_line_, true};
        skipping_ = true;
        return true;
    };
    if (first_) {
        l.begin = skip_boms(l.begin, l.end);
        first_ = false;
    }
    const bool at_end = l.begin == s.limit && !l.terminated;

    // 1. Leading blank, "%" and ";" lines.
    if (phase_ == Phase::LEADING) {
        if (at_end) {
            done_ = true;
            pos_ = search_ = s.at(s.limit);
            return false;
        }
        if (is_blank(l) || comment_line(l.begin, l.end)) {
            advance();
            return false;
        }
        begin_ = s.at(l.begin);
        begin_line_ = line_;
        phase_ = Phase::TAGS;
        empty_lines_ = 0;
    }

    // 2. The tag section: one blank line between tags is allowed.
    if (phase_ == Phase::TAGS) {
        if (at_end) return end_game(start, out);
        if (comment_line(l.begin, l.end)) {
        } else if (empty_lines_ < 1 && is_blank(l)) {
            empty_lines_++;
        } else if (starts_with(skip_spaces(l.begin, l.end), l.end, '[')) {
            empty_lines_ = 0;
        } else {
            phase_ = Phase::MOVETEXT;
            in_comment_ = false;
        }
        if (phase_ == Phase::TAGS) {
            advance();
            return past_limit();
        }
    }

    // 3. Movetext, to a blank line outside comments.
    if (at_end) return end_game(start, out);
    if (in_comment_) {
        if (s.at(l.begin) == start && is_event_line(l.begin, l.end)) return end_game(start, out);
        if (const char* rest = close_comment(l.begin, l.end)) in_comment_ = scan_movetext(rest, l.end);
    } else if (!comment_line(l.begin, l.end)) {
        if (is_blank(l)) {
            advance();
            return end_game(pos_, out);
        }
        in_comment_ = scan_movetext(l.begin, l.end);
    }
    advance();
    return past_limit();
}

bool GameScanner::take_long_line(const Step& s, GameSpan& out) {
    // The line at pos_ holds no line break in its first max_ + 1 bytes: it is judged by them and
    // then streamed to its end.
    const char* window = s.ptr(pos_) + max_ + 1;
    const char* b = s.ptr(pos_);
    if (first_) {
        b = skip_boms(b, window);
        first_ = false;
    }
    const bool comment = comment_line(b, window);
    if (phase_ == Phase::LEADING && !comment) {
        begin_ = s.at(b);
        begin_line_ = line_;
        phase_ = Phase::TAGS;
        empty_lines_ = 0;
    }
    if (phase_ == Phase::TAGS && !comment) {
        if (starts_with(skip_spaces(b, window), window, '[')) {
            empty_lines_ = 0;
        } else {
            phase_ = Phase::MOVETEXT;
            in_comment_ = false;
        }
    }
    chars_ = Chars::REST;
    if (phase_ == Phase::MOVETEXT) {
        if (in_comment_)
            chars_ = Chars::COMMENT;
        else if (!comment)
            chars_ = Chars::MOVES;
    }
    long_line_ = true;
    search_ = s.at(b);
    if (phase_ == Phase::LEADING || skipping_) return false;
    const char* g = s.ptr(begin_);
    out = GameSpan{size_t(begin_), size_t(s.at(cut_point(g, std::min(g + max_, window)))), begin_line_, true};
    skipping_ = true;
    return true;
}

bool GameScanner::stream_long_line(const Step& s) {
    const char* q = s.ptr(search_);
    if (chars_ == Chars::REST) {
        while (q < s.limit && *q != '\n' && *q != '\r') q++;
    } else {
        for (; q < s.limit; q++) {
            const char c = *q;
            if (c == '\n' || c == '\r') break;
            if (chars_ == Chars::MOVES) {
                if (c == ';') {
                    chars_ = Chars::REST;
                    while (q < s.limit && *q != '\n' && *q != '\r') q++;
                    break;
                }
                if (c == '{') chars_ = Chars::COMMENT;
            } else if (c == '}') {
                chars_ = Chars::MOVES;
            }
        }
    }
    if ((q == s.limit || (*q == '\r' && q + 1 == s.limit)) && !s.final) {
        search_ = s.at(q);
        return false;
    }
    if (phase_ == Phase::MOVETEXT) in_comment_ = chars_ == Chars::COMMENT;
    long_line_ = false;
    if (q == s.limit) {  // the text ends on this line
        pos_ = search_ = s.at(q);
        return true;
    }
    pos_ = search_ = s.at((*q == '\r' && q + 1 < s.limit && q[1] == '\n') ? q + 2 : q + 1);
    line_++;
    return true;
}

std::vector<GameSpan> split_games(const char* text, size_t size) {
    GameScanner scanner(SIZE_MAX);
    std::vector<GameSpan> out;
    GameSpan span;
    while (scanner.next(text, 0, size, true, span)) out.push_back(span);
    return out;
}

}  // namespace qvk::pgn
