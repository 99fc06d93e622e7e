#pragma once

// PGN bytes to the columns of a dataset shard: the reader (pgn/collection.h) finds and reads the
// games on its worker threads, then each game is judged (game_filter.h) and a kept game's mainline
// is replayed into its move codes (move_codes.h), on the same number of threads. The kept games are
// appended to the columns in the order read, whatever the thread count.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/game_filter.h"
#include "parallel/workers.h"
#include "pgn/collection.h"

namespace qvk::data {

// Strings of one header, game after game: offsets (games + 1) into data, and whether each is set.
struct TextColumn {
    std::string data;
    std::vector<int32_t> offsets{0};
    std::vector<uint8_t> valid;
    void add(const std::string* value);
};

// Numbers per ply of the games that have at least one: the games' ranges (games + 1 offsets, empty
// for a game with none) over values, NaN where a ply has none.
struct PlyColumn {
    std::vector<double> values;
    std::vector<int64_t> offsets{0};
};

struct Columns {
    std::vector<int32_t> plies;
    std::vector<uint8_t> codes;
    std::vector<int64_t> code_offsets{0};
    PlyColumn clock, eval_cp, eval_mate;
    std::vector<int32_t> white_elo, black_elo;  // -1 where the header holds no rating
    TextColumn event, site, date, result, time_control, termination, eco, fen;

    size_t games() const { return plies.size(); }
};

// What was read: every game once, kept or dropped with its reason; the first reading errors kept as
// notes (game index from 0 in what this converter read, line, message).
struct ErrorNote {
    int64_t game;
    int64_t line;
    std::string message;
};

struct Tally {
    int64_t read = 0;
    int64_t kept = 0;
    int64_t positions = 0;
    int64_t dropped[DROP_REASONS] = {};
    std::vector<ErrorNote> notes;
};

constexpr size_t MAX_NOTES = 100;

class Converter {
public:
    Converter(Filters filters, int threads, size_t max_game_bytes);

    // Adds bytes; with `final`, they are the last. The kept games they complete are appended to the
    // columns. Returns false when `poll` cancelled the call; the converter is not fed again then.
    bool feed(const char* data, size_t size, bool final, const Poll& poll = {});

    // The columns gathered since the last take; they start empty again.
    void take(Columns& out);
    const Tally& tally() const { return tally_; }
    size_t pending_bytes() const { return reader_.pending_bytes(); }

private:
    // Judges and codes the games, and appends the kept ones.
    bool add(std::vector<pgn::GameRecord>& games, const Poll& poll);

    Filters filters_;
    int threads_;
    pgn::Collection reader_;
    Columns columns_;
    Tally tally_;
};

}  // namespace qvk::data
