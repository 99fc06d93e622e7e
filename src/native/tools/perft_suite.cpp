/*
 * Reads perft suite files. Each line that is neither blank nor a "#" comment holds a FEN followed
 * by ";"-separated "D<depth> <nodes>" fields, and is parsed into an Entry that keeps its line
 * number and its counts keyed by depth. parse throws std::runtime_error naming the source and line
 * for any malformed line. read opens a path and hands the stream to parse, and operator<< writes
 * an entry back in the same layout.
 */
#include "tools/perft_suite.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <utility>

#ifndef QVK_DATA_DIR
// The data directory used when the build does not define QVK_DATA_DIR.
#define QVK_DATA_DIR "src/quorvik/data"
#endif

namespace perft_suite {

namespace {

const char* const BLANKS = " \t\r\n\f\v";

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(BLANKS);
    if (b == std::string::npos) return "";
    // The length runs from the first non-blank to the last non-blank character, inclusive.
    return s.substr(b, s.find_last_not_of(BLANKS) - b + 1);
}

// Reads the decimal digits at text[i...] into value; false when there are none or too many.
bool read_number(const std::string& text, size_t& i, int64_t limit, int64_t& value) {
    const size_t start = i;
    value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        const int digit = text[i] - '0';
        // This tests value * 10 + digit <= limit without overflowing. With limit 2147483647, value
        // 214748364 and digit 8: (2147483647 - 8) / 10 = 214748363 < value, so the read fails.
        if (value > (limit - digit) / 10) return false;
        value = 10 * value + digit;
    }
    return i > start;
}

// "D<depth> <nodes>", blanks between the two numbers, nothing else.
bool parse_count(const std::string& field, int& depth, int64_t& nodes) {
    // Digits are read from just after the "D".
    size_t i = 1;
    int64_t d = 0;
    if (field.empty() || field[0] != 'D' || !read_number(field, i, INT32_MAX, d)) return false;
    const size_t gap = i;
    while (i < field.size() && std::string(BLANKS).find(field[i]) != std::string::npos) i++;
    // At least one blank must separate the two numbers, and nothing may follow the node count.
    // Trailing blanks were already trimmed by the caller.
    if (i == gap || !read_number(field, i, INT64_MAX, nodes) || i != field.size()) return false;
    depth = int(d);
    return true;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Entry& e) {
    os << e.fen;
    for (const auto& [depth, nodes] : e.counts) os << " ;D" << depth << " " << nodes;
    return os;
}

std::string default_path() { return std::string(QVK_DATA_DIR) + "/perft_suite.txt"; }

std::vector<Entry> parse(std::istream& in, const std::string& source) {
    std::vector<Entry> entries;
    std::string raw;
    // The line number counts every line, skipped ones included, so messages name the file's own
    // line.
    for (int number = 1; std::getline(in, raw); number++) {
        const std::string text = trim(raw);
        if (text.empty() || text[0] == '#') continue;
        const std::string where = source + ":" + std::to_string(number) + ": ";

        Entry e{"", {}, number};
        size_t semicolon = text.find(';');
        e.fen = trim(text.substr(0, semicolon));
        if (e.fen.empty()) throw std::runtime_error(where + "no FEN text before the first ';'");
        if (semicolon == std::string::npos)
            throw std::runtime_error(where + "no ';D<depth> <nodes>' counts after the FEN text");
        while (semicolon != std::string::npos) {
            const size_t next = text.find(';', semicolon + 1);
            // For the last field, next is npos: the length wraps to a huge value, and substr clips
            // it to the end of the text.
            const std::string field = trim(text.substr(semicolon + 1, next - semicolon - 1));
            int depth;
            int64_t nodes;
            if (!parse_count(field, depth, nodes))
                throw std::runtime_error(where + "expected 'D<depth> <nodes>', got '" + field + "'");
            // A depth listed twice on one line is refused rather than overwritten.
            if (!e.counts.emplace(depth, nodes).second)
                throw std::runtime_error(where + "depth " + std::to_string(depth) + " listed twice");
            semicolon = next;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<Entry> read(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    return parse(in, path);
}

}  // namespace perft_suite
