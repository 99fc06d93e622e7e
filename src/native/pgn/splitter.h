#pragma once

// Finds where games start and end in a buffer of PGN text, line by line, the way python-chess's
// read_game moves through a file: leading blank, "%" and ";" lines are skipped; the tag section
// allows one blank line between tags; the movetext ends at a blank line that is not inside a
// {comment}, or at the end of the text.
//
// One rule of our own keeps an unterminated comment from swallowing the rest of a file: inside a
// comment, a line that starts (in its first column) with a well-formed [Event "..."] tag pair
// ends the game before that line. The reader reports such a game's comment as unterminated.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvk::pgn {

struct GameSpan {
    size_t begin;        // where the game's text starts (leading lines to skip included)
    size_t end;          // one past its last byte (its closing blank line included)
    int64_t first_line;  // the line number at `begin`, from 1
};

struct SplitResult {
    size_t consumed;    // bytes that belong to complete games or to trailing skipped lines
    int64_t lines;      // lines in [0, consumed)
};

// Appends the spans of the complete games in [text, text + size) to `out`. With `final` false, a
// game that may continue in bytes not given yet is left out; call again with them appended to the
// bytes from `consumed` on. `line` is the line number of the first byte.
SplitResult split_games(const char* text, size_t size, bool final, int64_t line, std::vector<GameSpan>& out);

// Whether a line is the start of a new game inside an unterminated comment (the rule above).
bool is_event_line(const char* begin, const char* end);

}  // namespace qvk::pgn
