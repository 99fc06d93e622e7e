#pragma once

// A PGN collection read in blocks: each block's complete games are found by the splitter, then
// read on a pool of worker threads into per-game slots, so the games come out in the file's order
// whatever the thread count. A game cut by the block's end waits for the next block.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pgn/game_reader.h"
#include "parallel/workers.h"

namespace qvk::pgn {

class Collection {
public:
    explicit Collection(ReadOptions options, int threads, size_t max_game_bytes);

    // Adds bytes; with `final`, they are the last. Returns the games completed by them, in order,
    // numbered on from the games before. Returns false when `poll` cancelled the call.
    bool feed(const char* data, size_t size, bool final, std::vector<GameRecord>& games, const Poll& poll = {});

    int64_t games_read() const { return games_; }
    size_t pending_bytes() const { return buffer_.size(); }

private:
    ReadOptions options_;
    int threads_;
    size_t max_game_bytes_;
    std::string buffer_;  // bytes of the game not yet complete
    int64_t line_ = 1;    // the line number of the buffer's first byte
    int64_t games_ = 0;
};

}  // namespace qvk::pgn
