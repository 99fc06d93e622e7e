#pragma once

// Which games a conversion keeps, and why it drops the others: a game the reader could not read
// whole, a variant, a null move or an unknown result always; then the caller's filters on the
// result, the players' ratings, the time control and the length, in that order. A dropped game is
// counted under the first reason that applies.

#include <cstdint>
#include <string>
#include <vector>

#include "pgn/game_reader.h"

namespace qvk::data {

enum class Drop : int { KEPT = -1, ERROR = 0, VARIANT, NULL_MOVE, UNKNOWN_RESULT, RESULT, MIN_ELO, TIME_CONTROL, MIN_PLIES };
constexpr int DROP_REASONS = 8;
// The reasons by name, as the manifest counts them.
extern const char* const DROP_NAMES[DROP_REASONS];

struct Filters {
    std::vector<std::string> results{"1-0", "0-1", "1/2-1/2"};
    int64_t min_elo = -1;                    // both players rated at least this; below 0: no filter
    std::vector<std::string> time_controls;  // TimeControl values or speed names; empty: no filter
    int64_t min_plies = 0;
};

// The value of a header, or nullptr when the game has none.
const std::string* tag(const pgn::GameRecord& g, const char* name);

// A rating as a header writes it (ASCII digits only), or -1 when the value is no rating.
int64_t rating_of(const std::string* value);

// The speed of a TimeControl value by lichess's rule on base + 40 x increment seconds:
// "ultrabullet" below 30, "bullet" below 180, "blitz" below 480, "rapid" below 1500, else
// "classical"; "correspondence" for "-". nullptr for a value of neither form.
const char* speed_of(const std::string& time_control);

Drop classify(const pgn::GameRecord& g, const Filters& f);

}  // namespace qvk::data
