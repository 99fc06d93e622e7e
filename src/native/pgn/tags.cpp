#include "pgn/tags.h"

#include <cstring>

#include "pgn/text.h"

namespace qvk::pgn {

namespace {

const char* const ROSTER[7] = {"Event", "Site", "Date", "Round", "White", "Black", "Result"};
const char* const ROSTER_DEFAULTS[7] = {"?", "?", "????.??.??", "?", "?", "?", "*"};

bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_name_char(char c) { return is_alnum(c) || (c != '\0' && std::strchr("_+#=:-", c)); }

// After a closing quote: blanks or tabs (or carriage returns), then "]" or the end of the line.
// Returns the end of the pair (after "]", or the line's end), or nullptr when this quote closes
// nothing.
const char* closer(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) p++;
    if (p == end) return end;
    return *p == ']' ? p + 1 : nullptr;
}

// One pair at p (leading whitespace allowed); nullptr when there is none.
const char* read_tag(const char* p, const char* end, std::string& name, std::string& value) {
    p = skip_spaces(p, end);
    if (p == end || *p != '[') return nullptr;
    p++;
    const char* name_begin = p;
    if (p == end || !is_alnum(*p)) return nullptr;
    while (p < end && is_name_char(*p)) p++;
    const char* name_end = p;
    const char* after = skip_spaces(p, end);
    if (after == p || after == end || *after != '"') return nullptr;
    p = after + 1;
    // The value runs to the first quote that a closer follows; a backslash takes the next
    // character along (only \" and \\ are unescaped).
    std::string v;
    for (;;) {
        if (p == end) return nullptr;
        const char c = *p;
        if (c == '"') {
            if (const char* stop = closer(p + 1, end)) {
                name.assign(name_begin, name_end);
                value = std::move(v);
                return stop;
            }
            v += c;
            p++;
        } else if (c == '\\') {
            if (p + 1 == end || p[1] == '\r' || p[1] == '\n') return nullptr;
            if (p[1] == '"' || p[1] == '\\') {
                v += p[1];
            } else {
                v += c;
                v += p[1];
            }
            p += 2;
        } else if (c == '\r' || c == '\n') {
            return nullptr;
        } else {
            v += c;
            p++;
        }
    }
}

}  // namespace

const char* read_tag_line(const char* p, const char* end, std::vector<Tag>& out) {
    std::string name, value;
    for (;;) {
        const char* stop = read_tag(p, end, name, value);
        if (!stop) return skip_spaces(p, end) == end ? end : p;
        set_tag(out, std::move(name), std::move(value));
        name.clear();
        value.clear();
        p = stop;
    }
}

void set_tag(std::vector<Tag>& tags, std::string name, std::string value) {
    for (Tag& t : tags) {
        if (t.first == name) {
            t.second = std::move(value);
            return;
        }
    }
    tags.emplace_back(std::move(name), std::move(value));
}

void default_tags(std::vector<Tag>& tags) {
    tags.clear();
    for (int i = 0; i < 7; i++) tags.emplace_back(ROSTER[i], ROSTER_DEFAULTS[i]);
}

}  // namespace qvk::pgn
