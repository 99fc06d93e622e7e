#pragma once

// Reads one game's text (a span found by the splitter) as python-chess's read_game does: the tag
// pairs over the Seven Tag Roster defaults, the start position (FEN tag), then the movetext with
// its comments, NAGs, variations and result. SAN is resolved against the legal moves of the line
// it belongs to, variations included, so an error inside a variation is found and only that
// variation is dropped, while an error on the mainline drops the rest of the game.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pgn/annotations.h"
#include "pgn/board_link.h"
#include "pgn/tags.h"

namespace qvk::pgn {

struct ReadOptions {
    bool annotations = false;  // [%clk] and [%eval] of each mainline move
    bool variations = false;   // keep the variations' moves
    bool positions = false;    // the packed position before each mainline move
    bool comments = false;     // keep each move's comments and NAGs (Notes)
};

// What python-chess's game tree keeps at a node besides the move: the comments after the move and
// its NAGs (sorted, each once), and, at the start of a variation, those written before the move.
struct Notes {
    std::vector<std::string> comments;
    std::vector<int64_t> nags;
    std::vector<std::string> starting_comments;
    std::vector<int64_t> starting_nags;
};

enum class ErrorKind : int { SAN = 0, FEN, VARIANT, TAG, COMMENT, VARIATION, TOO_LONG };

struct PgnError {
    ErrorKind kind;
    int64_t line;  // the line of the offending text, from 1
    std::string message;
    std::string text;  // the offending text (cut to 80 bytes)
};

// Variations nested deeper than this are reported (kind VARIATION) and skipped.
constexpr size_t MAX_VARIATION_DEPTH = 10000;

// A variation: the moves of a line that branches off its parent line (the mainline, or the
// variation at index `parent` of the game's list) in place of the parent's move number `start` (an
// index into the parent's moves; -1 when it branches before the parent variation's first move).
// The list holds every variation of the game, each after its parent, siblings in their order, so
// nesting costs no recursion anywhere.
struct VariationRecord {
    int32_t parent = -1;
    int32_t start = 0;
    std::vector<Triple> moves;
    std::vector<Notes> notes;  // one per move, when comments are kept
};

struct GameRecord {
    int64_t line = 0;  // the line of the game's first text
    std::vector<Tag> tags;
    std::vector<Triple> moves;             // the mainline
    std::vector<Annotations> annotations;  // one per mainline move, when asked
    std::vector<PackedPosition> positions;  // before each mainline move, when asked
    std::vector<VariationRecord> variations;  // with variations asked for, in the order above
    std::vector<PgnError> errors;
    std::vector<Notes> notes;  // when comments are kept: the root's (before any move), then one per mainline move
};

// Reads the game in [begin, end), whose first byte is on line `line`. Returns false when the text
// holds no game (only blank, "%" and ";" lines). With `cut`, the text is the part of a longer game
// read before a cut: a comment or variation it leaves open is not reported as unterminated.
bool read_game(const char* begin, const char* end, int64_t line, const ReadOptions& options, GameRecord& out,
               bool cut = false);

}  // namespace qvk::pgn
