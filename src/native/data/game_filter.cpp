/*
 * Decides whether a read game is kept or dropped, and names the reason. Headers are found by a
 * linear search over the game's tags. classify checks the faults no conversion keeps first (a
 * variant error before any other error, then null moves, then the result), then the caller's
 * filters in order, so a game is counted under the first reason it meets. rating_of and speed_of
 * both turn header text into numbers through number_of.
 */
#include "data/game_filter.h"

#include <algorithm>

namespace qvk::data {

// Indexed by int(Drop), so the order must match the enum's, with ERROR at 0; KEPT (-1) has no
// name.
const char* const DROP_NAMES[DROP_REASONS] = {"error",  "variant", "null_move",    "unknown_result",
                                              "result", "min_elo", "time_control", "min_plies"};

namespace {

// Digits only, at most nine of them (a larger rating is no rating); -1 otherwise.
int64_t number_of(const char* p, const char* end) {
    // An empty range is no number, and more than nine digits is refused before the loop, so v
    // stays at most 999999999 and cannot overflow.
    if (p == end || end - p > 9) return -1;
    int64_t v = 0;
    for (; p < end; p++) {
        if (*p < '0' || *p > '9') return -1;
        v = 10 * v + (*p - '0');
    }
    return v;
}

bool listed(const std::vector<std::string>& values, const std::string& v) {
    return std::find(values.begin(), values.end(), v) != values.end();
}

}  // namespace

// The first tag with that name wins when a header repeats; the pointer is into g.tags and lives as
// long as g.
const std::string* tag(const pgn::GameRecord& g, const char* name) {
    for (const pgn::Tag& t : g.tags)
        if (t.first == name) return &t.second;
    return nullptr;
}

int64_t rating_of(const std::string* value) {
    if (!value) return -1;
    return number_of(value->data(), value->data() + value->size());
}

const char* speed_of(const std::string& time_control) {
    if (time_control == "-") return "correspondence";
    const size_t plus = time_control.find('+');
    if (plus == std::string::npos) return nullptr;
    const char* p = time_control.data();
    // For "180+2", base is 180 and increment is 2, so the estimate is 260 and the speed is
    // "blitz". For "60+", the increment range is empty, which gives -1 and so nullptr.
    const int64_t base = number_of(p, p + plus), increment = number_of(p + plus + 1, p + time_control.size());
    if (base < 0 || increment < 0) return nullptr;
    const int64_t estimate = base + 40 * increment;
    if (estimate < 30) return "ultrabullet";
    if (estimate < 180) return "bullet";
    if (estimate < 480) return "blitz";
    if (estimate < 1500) return "rapid";
    return "classical";
}

Drop classify(const pgn::GameRecord& g, const Filters& f) {
    // 1. What no conversion keeps.
    for (const pgn::PgnError& e : g.errors)
        if (e.kind == pgn::ErrorKind::VARIANT) return Drop::VARIANT;
    if (!g.errors.empty()) return Drop::ERROR;
    for (const pgn::Triple& m : g.moves)
        if (m.from == m.to) return Drop::NULL_MOVE;
    const std::string* result = tag(g, "Result");
    if (!result || !(*result == "1-0" || *result == "0-1" || *result == "1/2-1/2")) return Drop::UNKNOWN_RESULT;

    // 2. The caller's filters.
    if (!listed(f.results, *result)) return Drop::RESULT;
    if (f.min_elo >= 0) {
        const int64_t white = rating_of(tag(g, "WhiteElo")), black = rating_of(tag(g, "BlackElo"));
        // A missing or unreadable rating is -1, which is below any min_elo of 0 or more, so such a
        // game is dropped whenever this filter is on.
        if (white < f.min_elo || black < f.min_elo) return Drop::MIN_ELO;
    }
    if (!f.time_controls.empty()) {
        const std::string* tc = tag(g, "TimeControl");
        const char* speed = tc ? speed_of(*tc) : nullptr;
        // A game passes when either its exact TimeControl text or its speed name is listed; a game
        // with no TimeControl header is dropped whenever the filter is on.
        if (!tc || !(listed(f.time_controls, *tc) || (speed && listed(f.time_controls, speed))))
            return Drop::TIME_CONTROL;
    }
    if (int64_t(g.moves.size()) < f.min_plies) return Drop::MIN_PLIES;
    return Drop::KEPT;
}

}  // namespace qvk::data
