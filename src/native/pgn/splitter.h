#pragma once

// Finds where games start and end in PGN text, line by line, the way python-chess's read_game
// moves through a file: leading blank, "%" and ";" lines are skipped; the tag section allows one
// blank line between tags; the movetext ends at a blank line that is not inside a {comment}, or at
// the end of the text.
//
// Rules of our own:
// - An unterminated comment does not swallow the rest of a file: inside a comment, a line that
//   starts (in its first column) with a well-formed [Event "..."] tag pair ends the game before
//   that line. The reader reports such a game's comment as unterminated.
// - Memory stays bounded whatever the text: a game whose text runs past `max_game_bytes` is cut.
//   What is read of it ends at the last blank or line break within the limit, and the rest of it
//   goes by unread, to its end by the rules above. A line longer than the limit is never blank and
//   never an [Event line.
// Text comes in pieces and every byte is looked at once, so where the pieces end changes nothing.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pgn/text.h"

namespace qvk::pgn {

struct GameSpan {
    size_t begin;        // the game's first line (byte-order marks dropped)
    size_t end;          // one past its last byte to read
    int64_t first_line;  // the line number at `begin`, from 1
    bool cut = false;    // the game ran past the limit: [begin, end) is the part read
};

// Scans a stream of text fed in pieces; offsets count from the stream's first byte.
class GameScanner {
public:
    explicit GameScanner(size_t max_game_bytes);

    // Scans on through the stream's bytes [base, base + size), held at `text`, which must reach back to
    // keep_from(). Returns true with the next game's span, false when these bytes hold no further game
    // (with `final`, the last bytes: the stream is done).
    bool next(const char* text, uint64_t base, size_t size, bool final, GameSpan& out);

    // The first byte the scan still needs: bytes before it may be dropped.
    uint64_t keep_from() const;
    // The line number of the next line to scan.
    int64_t line() const { return line_; }

private:
    enum class Phase : uint8_t { LEADING, TAGS, MOVETEXT };
    // Over a line longer than the limit, only braces and ";" matter: they say whether a comment
    // stays open past its end.
    enum class Chars : uint8_t { MOVES, COMMENT, REST };

    struct Step;
    bool take_line(const Step& s, Line l, GameSpan& out);
    bool take_long_line(const Step& s, GameSpan& out);
    bool stream_long_line(const Step& s);
    bool end_game(uint64_t end, GameSpan& out);
    void restart();

    size_t max_;
    Phase phase_ = Phase::LEADING;
    bool first_ = true;  // the next line is the first of a walk: byte-order marks are dropped
    int empty_lines_ = 0;
    bool in_comment_ = false;
    bool skipping_ = false;  // the game was cut: the rest of its text goes by unread
    bool long_line_ = false;
    Chars chars_ = Chars::MOVES;
    uint64_t pos_ = 0;     // where the line being scanned starts
    uint64_t search_ = 0;  // no line break in [pos_, search_) (a long line: scanned up to here)
    int64_t line_ = 1;
    uint64_t begin_ = 0;  // the current game's first byte and line
    int64_t begin_line_ = 1;
    bool done_ = false;
};

// The games of a whole text, with no size limit.
std::vector<GameSpan> split_games(const char* text, size_t size);

// Whether a line is the start of a new game inside an unterminated comment (the rule above).
bool is_event_line(const char* begin, const char* end);

}  // namespace qvk::pgn
