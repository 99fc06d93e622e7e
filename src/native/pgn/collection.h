#pragma once

// A PGN collection read in blocks: the scanner finds the complete games, a batch of them is read on
// a pool of worker threads into per-game slots, so the games come out in the file's order whatever
// the thread count. A game cut by the block's end waits for the next block.
//
// Memory stays within a few blocks whatever the games look like: a call reads one batch (at most
// MAX_BATCH_GAMES games or about MAX_BATCH_BYTES of their text) and keeps the rest of the block for
// the next call, and a game longer than max_game_bytes is cut (splitter.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pgn/game_reader.h"
#include "parallel/workers.h"
#include "pgn/splitter.h"

namespace qvk::pgn {

constexpr size_t MAX_BATCH_GAMES = 1024;
constexpr size_t MAX_BATCH_BYTES = size_t(1) << 20;

class Collection {
public:
    explicit Collection(ReadOptions options, int threads, size_t max_game_bytes);

    // Adds bytes (with `final`, they are the last) and reads the next batch of complete games, in
    // order, numbered on from the games before. While more() says so, complete games are still
    // waiting: call again, with no new bytes, to get them. Returns false when `poll` cancelled the
    // call; the batch then comes with the next call.
    bool feed(const char* data, size_t size, bool final, std::vector<GameRecord>& games, const Poll& poll = {});

    bool more() const { return more_; }
    int64_t games_read() const { return games_; }
    // Bytes held for games not read yet.
    size_t pending_bytes() const;

private:
    void find_batch();

    ReadOptions options_;
    int threads_;
    size_t max_game_bytes_;
    GameScanner scanner_;
    std::string buffer_;  // the stream's bytes from base_ on
    uint64_t base_ = 0;
    bool final_ = false;
    bool more_ = false;
    std::vector<GameSpan> batch_;  // found, not read yet
    int64_t games_ = 0;
};

}  // namespace qvk::pgn
