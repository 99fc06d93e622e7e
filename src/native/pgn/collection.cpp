#include "pgn/collection.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace qvk::pgn {

Collection::Collection(ReadOptions options, int threads, size_t max_game_bytes)
    : options_(options),
      threads_(std::max(threads, 1)),
      max_game_bytes_(std::max<size_t>(max_game_bytes, 1)),
      scanner_(max_game_bytes_) {}

size_t Collection::pending_bytes() const {
    const uint64_t keep = batch_.empty() ? scanner_.keep_from() : batch_.front().begin;
    return buffer_.size() - size_t(keep - base_);
}

void Collection::find_batch() {
    size_t text = 0;
    GameSpan span;
    more_ = false;
    while (scanner_.next(buffer_.data(), base_, buffer_.size(), final_, span)) {
        batch_.push_back(span);
        text += span.end - span.begin;
        if (batch_.size() >= MAX_BATCH_GAMES || text >= MAX_BATCH_BYTES) {
            more_ = true;
            return;
        }
    }
}

bool Collection::feed(const char* data, size_t size, bool final, std::vector<GameRecord>& games, const Poll& poll) {
    games.clear();
    if (size) {
        // Drop what no game needs any more, once that is at least half of the buffer (so each byte
        // moves a bounded number of times).
        const size_t dead = buffer_.size() - pending_bytes();
        if (dead && dead >= buffer_.size() / 2) {
            buffer_.erase(0, dead);
            base_ += dead;
        }
        buffer_.append(data, size);
    }
    final_ = final_ || final;

    // 1. The next batch of games (a sequential scan, cheap next to reading them).
    if (batch_.empty()) find_batch();

    // 2. Read them on the workers, each into its own slot.
    std::vector<GameRecord> records(batch_.size());
    std::vector<char> found(batch_.size(), 0);
    CancelToken cancel;
    const bool finished = run_chunks(
        batch_.size(), 8, threads_,
        [&](size_t begin, size_t end, int) {
            for (size_t i = begin; i < end && !cancel.cancelled(); i++) {
                const GameSpan& s = batch_[i];
                const char* text = buffer_.data() + (s.begin - base_);
                found[i] = read_game(text, text + (s.end - s.begin), s.first_line, options_, records[i], s.cut);
            }
        },
        cancel, poll);
    if (!finished) return false;

    for (size_t i = 0; i < batch_.size(); i++) {
        if (batch_[i].cut) {
            // Whatever the part read holds, the game is reported, once, with what was read of it.
            if (!found[i]) {
                records[i] = GameRecord{};
                records[i].line = batch_[i].first_line;
                default_tags(records[i].tags);
                found[i] = 1;
            }
            records[i].errors.push_back(PgnError{ErrorKind::TOO_LONG, records[i].line,
                                                 "game text longer than " + std::to_string(max_game_bytes_) +
                                                     " bytes; read up to the limit",
                                                 ""});
        }
        if (found[i]) games.push_back(std::move(records[i]));
    }
    games_ += int64_t(games.size());
    batch_.clear();
    return true;
}

}  // namespace qvk::pgn
