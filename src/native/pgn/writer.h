#pragma once

// Writes a game as PGN text exactly as python-chess's exporters write its game tree: the tag pairs,
// a blank line, the movetext with move numbers, comments, NAGs and variations in python-chess's
// order, and the result; lines wrapped at `columns` characters (0: the movetext on one line, as
// str(game)). The game is what the reader gives (GameRecord with Notes), so text read back is
// written again unchanged.

#include <cstdint>
#include <string>

#include "pgn/game_reader.h"

namespace qvk::pgn {

struct WriteOptions {
    int columns = 80;  // 0: no wrapping
    bool file = false;  // a file exporter's text: every line ends with a newline, then a blank line
};

// Appends the game's text to `out`. On an illegal move, a variation that starts nowhere or a
// start position that does not load, returns false with `why` set and `out` unchanged.
bool write_game(const GameRecord& game, const WriteOptions& options, std::string& out, std::string& why);

}  // namespace qvk::pgn
