#pragma once

// Calls over many positions at once, split over per-call worker threads (parallel/workers.h). The
// rows come as packed records or FEN text that the caller keeps alive and unchanged for the call;
// every output is written by row index, so results do not depend on the number of threads.
//
// A bad row (FEN text that does not parse, a record that is no legal position, an illegal move) is
// either marked in the output (Options::mark: a zero record with a status, state 128, no moves, a
// zero mask) while the other rows go on, or stops the call: the Outcome then names the lowest bad
// row and why, whatever the thread count.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/actions.h"
#include "core/packed.h"
#include "parallel/workers.h"
#include "batch/planes.h"

namespace qvk::batch {

// Text owned by the caller; data nullptr stands for text the caller could not encode as UTF-8.
struct Text {
    const char* data;
    size_t size;
};

struct Rows {
    const PackedPosition* packed = nullptr;  // either packed records
    const Text* fens = nullptr;              // or FEN text
    size_t n = 0;
};

struct Options {
    bool mark = false;  // mark bad rows and go on, instead of stopping at the first
    int threads = 1;
    Poll poll;          // run by the calling thread while workers run; false cancels the call
};

struct Outcome {
    bool cancelled = false;
    int64_t bad_row = -1;  // without mark: the lowest bad row, and why
    std::string reason;
};

// The legal moves of every row, kept per chunk of rows until the caller has made room for them all.
class MoveTable {
public:
    std::vector<int32_t> counts;                // moves per row
    std::vector<std::vector<uint16_t>> chunks;  // per chunk: raw moves, or actions, row after row
    size_t chunk = 1;
    bool actions = false;

    size_t total() const;
    // Fills offsets (rows + 1) and, per move, three int32 (from, to, flags) or one action.
    void write(int32_t* values, int64_t* offsets, int threads) const;
};

// The FEN text of every row, kept per chunk of rows: a chunk's texts one after another.
class TextTable {
public:
    std::vector<uint8_t> lengths;  // per row, 0 for a marked row (a FEN text is at most 105 bytes)
    std::vector<std::string> chunks;
    size_t chunk = 1;
};

Outcome from_fens(const Rows& rows, PackedPosition* out, const Options& o);
Outcome to_fens(const Rows& rows, TextTable& table, const Options& o);
// Any of the three outputs may be null.
Outcome classify(const Rows& rows, int32_t* counts, uint8_t* states, uint8_t* checks, const Options& o);
Outcome perft(const Rows& rows, int depth, int64_t* out, const Options& o);
Outcome legal_moves(const Rows& rows, bool actions, MoveTable& table, const Options& o);
// One move per row: triples (n x 3) or actions (n), whichever is given.
Outcome play(const Rows& rows, const int64_t* triples, const int64_t* actions, PackedPosition* out,
             const Options& o);
// bits: n x ACTIONS / 8 bytes, action a of a row in bit a % 8 of byte a / 8; else n x ACTIONS bytes.
Outcome action_mask(const Rows& rows, bool bits, uint8_t* out, const Options& o);
Outcome actions_to_moves(const Rows& rows, const int64_t* actions, int32_t* out, const Options& o);
Outcome moves_to_actions(const Rows& rows, const int64_t* triples, int32_t* out, const Options& o);
Outcome uci_to_moves(const Rows& rows, const Text* ucis, int32_t* out, const Options& o);
Outcome planes(const Rows& rows, bool mover_view, uint8_t* out_bytes, float* out_floats, const Options& o);

// The UCI text of a move triple (e2e4, e7e8q) into out (at least 6 bytes); its length, or 0 when the
// triple is no move (a square outside 0-63, or flags that name no kind).
int move_uci(int64_t from, int64_t to, int64_t flags, char* out);

}  // namespace qvk::batch
