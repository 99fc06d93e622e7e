#include "pgn/collection.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "pgn/splitter.h"

namespace qvk::pgn {

Collection::Collection(ReadOptions options, int threads, size_t max_game_bytes)
    : options_(options), threads_(std::max(threads, 1)), max_game_bytes_(std::max<size_t>(max_game_bytes, 1)) {}

bool Collection::feed(const char* data, size_t size, bool final, std::vector<GameRecord>& games, const Poll& poll) {
    games.clear();
    buffer_.append(data, size);

    // 1. Find the complete games (a sequential scan, cheap next to reading them).
    std::vector<GameSpan> spans;
    SplitResult split = split_games(buffer_.data(), buffer_.size(), final, line_, spans);

    // 2. A game longer than the limit is cut at its last line break so memory stays bounded; it is
    // read as far as it goes and reported.
    size_t cut_game = SIZE_MAX;
    if (!final && buffer_.size() - split.consumed > max_game_bytes_) {
        const size_t from = split.consumed;
        size_t stop = buffer_.find_last_of("\r\n");
        if (stop != std::string::npos && stop >= from) {
            // A "\r" at the very end may be half of "\r\n": then cut before it.
            if (buffer_[stop] == '\r' && stop + 1 == buffer_.size() && stop > from) stop--;
            const size_t before = spans.size();
            const SplitResult more =
                split_games(buffer_.data() + from, stop + 1 - from, true, line_ + split.lines, spans);
            for (size_t i = before; i < spans.size(); i++) {
                spans[i].begin += from;
                spans[i].end += from;
            }
            if (spans.size() > before) cut_game = spans.size() - 1;
            split.consumed = from + more.consumed;
            split.lines += more.lines;
        }
    }

    // 3. Read the games on the workers, each into its own slot.
    std::vector<GameRecord> records(spans.size());
    std::vector<char> found(spans.size(), 0);
    CancelToken cancel;
    const bool finished = run_chunks(
        spans.size(), 8, threads_,
        [&](size_t begin, size_t end, int) {
            for (size_t i = begin; i < end && !cancel.cancelled(); i++) {
                const GameSpan& s = spans[i];
                found[i] = read_game(buffer_.data() + s.begin, buffer_.data() + s.end, s.first_line, options_,
                                     records[i]);
            }
        },
        cancel, poll);
    if (!finished) return false;

    for (size_t i = 0; i < spans.size(); i++) {
        if (!found[i]) continue;
        if (i == cut_game) {
            records[i].errors.push_back(PgnError{ErrorKind::TOO_LONG, records[i].line,
                                                 "game text longer than " + std::to_string(max_game_bytes_) +
                                                     " bytes; read up to the limit",
                                                 ""});
        }
        games.push_back(std::move(records[i]));
    }
    games_ += int64_t(games.size());
    buffer_.erase(0, split.consumed);
    line_ += split.lines;
    return true;
}

}  // namespace qvk::pgn
