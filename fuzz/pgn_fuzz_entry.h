#pragma once

// The PGN reader's fuzz check, shared by the libFuzzer target (fuzz_pgn.cpp) and the native tests
// that replay its corpus. Any bytes must read without a crash, and reading them in one block or
// cut into two at any point must give the same games: the streaming splitter may not depend on
// where a block ends, nor may the cut of a game longer than the limit (a small limit for one input
// in two). Packed positions, when asked, come one per mainline move and each is a record the batch
// layer can load.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/packed.h"
#include "pgn/collection.h"

namespace qvk_pgn_fuzz {

struct CheckFailure {
    std::string what;
};

inline std::string summary(const std::vector<qvk::pgn::GameRecord>& games) {
    std::string s;
    for (const auto& g : games) {
        s += std::to_string(g.line) + ":" + std::to_string(g.moves.size()) + ":" + std::to_string(g.errors.size()) +
             ":" + std::to_string(g.variations.size());
        for (const auto& e : g.errors) s += "!" + std::to_string(int(e.kind)) + "@" + std::to_string(e.line);
        for (const auto& t : g.tags) s += "|" + t.first + "=" + t.second;
        for (const auto& m : g.moves) s += "," + std::to_string(m.from * 64 + m.to) + "/" + std::to_string(m.flags);
        s += "\n";
    }
    return s;
}

// Feeds bytes and collects every game they complete, batch after batch.
inline void feed_all(qvk::pgn::Collection& c, const char* text, size_t size, bool final,
                     std::vector<qvk::pgn::GameRecord>& out) {
    std::vector<qvk::pgn::GameRecord> part;
    c.feed(text, size, final, part);
    for (;;) {
        out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
        if (!c.more()) return;
        c.feed(nullptr, 0, final, part);
    }
}

inline void run_one(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const char* text = reinterpret_cast<const char*>(data);
    qvk::pgn::ReadOptions options;
    options.annotations = data[0] & 1;
    options.variations = data[0] & 2;
    options.positions = data[0] & 4;
    const size_t limit = (data[0] & 8) ? 8 + data[size / 2] : 1 << 20;

    qvk::pgn::Collection whole(options, 1, limit);
    std::vector<qvk::pgn::GameRecord> a;
    feed_all(whole, text, size, true, a);

    const size_t cut = size * data[0] / 256;
    qvk::pgn::Collection parts(options, 1, limit);
    std::vector<qvk::pgn::GameRecord> b;
    feed_all(parts, text, cut, false, b);
    feed_all(parts, text + cut, size - cut, true, b);

    if (options.positions) {
        Position p;
        std::string why;
        for (const auto& g : a) {
            if (g.positions.size() != g.moves.size()) throw CheckFailure{"a packed position missing"};
            for (const auto& r : g.positions)
                if (!qvk::unpack(r, p, why)) throw CheckFailure{"a packed position that does not load: " + why};
        }
    }
    if (summary(a) != summary(b))
        throw CheckFailure{"one block and two blocks cut at " + std::to_string(cut) + " differ"};
}

}  // namespace qvk_pgn_fuzz
