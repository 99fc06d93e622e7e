#include "data/converter.h"

#include <climits>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>

#include "data/game_walk.h"
#include "data/move_codes.h"

namespace qvk::data {

namespace {

struct Encoded {
    Drop drop = Drop::KEPT;
    std::vector<uint8_t> codes;
};

// Judges a game and codes a kept one's mainline. The reader has played every move, so a move that
// is not among the legal ones is a fault of this program, not of the input.
void encode(const pgn::GameRecord& g, const Filters& f, GameWalk& walk, Encoded& out) {
    out.drop = classify(g, f);
    if (out.drop != Drop::KEPT) return;
    PackedPosition start = standard_start();
    std::string why;
    if (const std::string* fen = tag(g, "FEN")) {
        pgn::PgnBoard board;
        if (!board.load_fen(fen->data(), fen->size(), why)) throw std::logic_error("a kept game's FEN tag: " + why);
        if (!board.pack(start, why)) throw std::logic_error("a kept game's FEN tag: " + why);
    }
    if (!walk.start(start, false, false, why)) throw std::logic_error("a kept game's start: " + why);
    out.codes.reserve(g.moves.size());
    for (const pgn::Triple& t : g.moves) {
        const Move want(Square(t.from), Square(t.to), MoveFlags(t.flags));
        const Move* ms = walk.legal_moves();
        int index = -1;
        for (int i = 0, n = walk.legal_count(); i < n && index < 0; i++)
            if (ms[i] == want) index = i;
        if (index < 0 || index > MAX_CODED_INDEX) throw std::logic_error("a move the reader played is not legal");
        append_code(index, out.codes);
        walk.play(want);
    }
}

// Whether the reader holds complete games it has not handed out yet: a reader that hands out a
// block's games in batches says so with more(); one that hands them out at once has no such call.
template <class Reader> auto more_games(const Reader& r, int) -> decltype(r.more()) {
    return r.more();
}
template <class Reader> bool more_games(const Reader&, long) {
    return false;
}

void add_plies(PlyColumn& c, const std::vector<pgn::Annotations>& a, double pgn::Annotations::* field) {
    bool any = false;
    for (const pgn::Annotations& x : a) any = any || !std::isnan(x.*field);
    if (any)
        for (const pgn::Annotations& x : a) c.values.push_back(x.*field);
    c.offsets.push_back(int64_t(c.values.size()));
}

}  // namespace

void TextColumn::add(const std::string* value) {
    if (value) {
        if (data.size() + value->size() > size_t(INT32_MAX)) throw std::length_error("a text column passed 2 GiB");
        data += *value;
    }
    offsets.push_back(int32_t(data.size()));
    valid.push_back(value != nullptr);
}

Converter::Converter(Filters filters, int threads, size_t max_game_bytes)
    : filters_(std::move(filters)),
      threads_(std::max(threads, 1)),
      reader_(pgn::ReadOptions{true, false, false}, threads_, max_game_bytes) {}

bool Converter::feed(const char* data, size_t size, bool final, const Poll& poll) {
    // 1. The games the bytes complete, read on the reader's threads, a batch at a time where the
    // reader hands them out so.
    std::vector<pgn::GameRecord> games;
    if (!reader_.feed(data, size, final, games, poll)) return false;
    if (!add(games, poll)) return false;
    while (more_games(reader_, 0)) {
        if (!reader_.feed(data, 0, final, games, poll)) return false;
        if (!add(games, poll)) return false;
    }
    return true;
}

bool Converter::add(std::vector<pgn::GameRecord>& games, const Poll& poll) {
    // 2. Judge and code each game into its own slot.
    std::vector<Encoded> encoded(games.size());
    std::vector<std::unique_ptr<GameWalk>> walks;
    const int workers = int(std::min<size_t>(size_t(threads_), std::max<size_t>(games.size(), 1)));
    for (int w = 0; w < workers; w++) walks.push_back(std::make_unique<GameWalk>());
    CancelToken cancel;
    const bool finished = run_chunks(
        games.size(), 16, workers,
        [&](size_t begin, size_t end, int w) {
            for (size_t i = begin; i < end && !cancel.cancelled(); i++) encode(games[i], filters_, *walks[size_t(w)], encoded[i]);
        },
        cancel, games.size() > 16 ? poll : Poll{});
    if (!finished) return false;

    // 3. Count every game and append the kept ones, in order.
    Columns& c = columns_;
    for (size_t i = 0; i < games.size(); i++) {
        const pgn::GameRecord& g = games[i];
        const int64_t index = tally_.read++;
        if (encoded[i].drop != Drop::KEPT) {
            tally_.dropped[int(encoded[i].drop)]++;
            if (!g.errors.empty() && tally_.notes.size() < MAX_NOTES)
                tally_.notes.push_back(ErrorNote{index, g.errors[0].line, g.errors[0].message});
            continue;
        }
        tally_.kept++;
        tally_.positions += int64_t(g.moves.size());
        c.plies.push_back(int32_t(g.moves.size()));
        c.codes.insert(c.codes.end(), encoded[i].codes.begin(), encoded[i].codes.end());
        c.code_offsets.push_back(int64_t(c.codes.size()));
        add_plies(c.clock, g.annotations, &pgn::Annotations::clock);
        add_plies(c.eval_cp, g.annotations, &pgn::Annotations::eval_cp);
        add_plies(c.eval_mate, g.annotations, &pgn::Annotations::eval_mate);
        c.white_elo.push_back(int32_t(rating_of(tag(g, "WhiteElo"))));
        c.black_elo.push_back(int32_t(rating_of(tag(g, "BlackElo"))));
        c.event.add(tag(g, "Event"));
        c.site.add(tag(g, "Site"));
        c.date.add(tag(g, "Date"));
        c.result.add(tag(g, "Result"));
        c.time_control.add(tag(g, "TimeControl"));
        c.termination.add(tag(g, "Termination"));
        c.eco.add(tag(g, "ECO"));
        c.fen.add(tag(g, "FEN"));
    }
    return true;
}

void Converter::take(Columns& out) {
    out = std::move(columns_);
    columns_ = Columns();
}

}  // namespace qvk::data
