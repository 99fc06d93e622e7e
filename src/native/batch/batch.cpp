/*
 * Runs one operation over many rows of positions, given as packed records or FEN text. Every
 * public call goes through for_rows, which hands rows to worker threads through run_chunks, loads
 * each row into that thread's reused Worker with load_row, and runs a per-row body. A bad row is
 * either written out as marked by the call's bad callback, or, without mark, the lowest one is
 * reported in the Outcome. Variable-length results (FEN text, move lists) go into one vector per
 * CHUNK rows, so rows handed out together append to the same vector, and MoveTable::write later
 * flattens them.
 */
#include "batch/batch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "batch/legality.h"
#include "core/perft.h"
#include "core/rules.h"

namespace qvk::batch {

namespace {

// Rows per chunk: small enough that cancellation and load balance stay fine-grained, large enough
// that claiming a chunk costs nothing.
constexpr size_t CHUNK = 256;

// What one worker thread reuses from row to row.
struct Worker {
    // Reused for every row this worker loads; load_row overwrites it, and play moves it forward
    // after loading.
    Position pos;
    // The reason for this worker's latest bad row, set by load_row or a body before it returns
    // false.
    std::string why;
    // Points at the call's token in for_rows, so perft bodies can stop their walk on cancellation.
    const CancelToken* cancel = nullptr;
};

// The lowest bad row found so far, and why.
class FirstBad {
public:
    // Read without the lock so workers can skip rows early; a stale value only means extra rows
    // get processed, while offer decides under the mutex which row is kept.
    int64_t row() const { return row_.load(std::memory_order_relaxed); }
    // Keeps the smallest row offered and its reason; INT64_MAX means no bad row yet. Offers may
    // arrive in any order from any thread.
    void offer(int64_t row, const std::string& why) {
        std::lock_guard<std::mutex> lock(m_);
        if (row < row_.load(std::memory_order_relaxed)) {
            row_.store(row, std::memory_order_relaxed);
            why_ = why;
        }
    }
    // Read only after run_chunks has returned, when no more offers can arrive.
    const std::string& why() const { return why_; }

private:
    std::mutex m_;
    std::atomic<int64_t> row_{INT64_MAX};
    std::string why_;
};

// Loads row i into w.pos and checks that it is a legal position; else sets w.why and the status
// the row gets when marked.
bool load_row(const Rows& rows, size_t i, Worker& w, uint8_t& status) {
    // A packed record that fails to unpack keeps its own non-OK status, so a record already marked
    // bad passes its mark on; an OK record that fails becomes STATUS_ILLEGAL.
    if (rows.packed) {
        const PackedPosition& r = rows.packed[i];
        if (!unpack(r, w.pos, w.why)) {
            status = r.status != STATUS_OK ? r.status : uint8_t(STATUS_ILLEGAL);
            return false;
        }
    } else {
        const Text& t = rows.fens[i];
        // A null data pointer is how text that could not be encoded as UTF-8 arrives.
        if (!t.data) {
            status = STATUS_BAD_FEN;
            w.why = "FEN text that cannot be encoded as UTF-8";
            return false;
        }
        try {
            Position::set(t.data, t.size, w.pos);
        } catch (const std::invalid_argument& e) {
            status = STATUS_BAD_FEN;
            w.why = e.what();
            return false;
        }
        // The clocks are checked only after the text has parsed, and a failure counts as illegal
        // rather than as bad FEN.
        if (!fen_clocks_fit_int(t.data, t.size, w.why)) {
            status = STATUS_ILLEGAL;
            return false;
        }
    }
    // illegal_reason returns null for a legal position, so every row that gets this far is checked
    // for legality whichever form it came in.
    if (const char* reason = illegal_reason(w.pos)) {
        status = STATUS_ILLEGAL;
        w.why = std::string("illegal position: ") + reason;
        return false;
    }
    // Every row is read as its record holds it: an en passant square only where a capture is legal.
    if (!rows.packed) w.pos.history[0].epsq = legal_ep_square(w.pos);
    return true;
}

// Runs body(i, worker) for every row that loads as a legal position. A row that does not load, or
// whose body returns false (with worker.why set), is bad: with mark, bad(i, status) writes its
// marked output and the call goes on; without, the call ends at the lowest bad row. Heavy rows are
// handed out one at a time and always polled; light ones in chunks, polled when there is more than
// one chunk.
template <class Body, class Bad>
Outcome for_rows(const Rows& rows, const Options& o, bool heavy, uint8_t body_status, Body&& body, Bad&& bad) {
    // Heavy rows go one per chunk. Example: 1000 light rows give ceil(1000 / 256) = 4 chunks.
    const size_t chunk = heavy ? 1 : CHUNK;
    const size_t chunks = (rows.n + chunk - 1) / chunk;
    // At least one and at most one per chunk: with 8 threads and 4 chunks, 4 workers; threads of 0
    // or less counts as 1; zero rows still gives one worker.
    const int workers = int(std::max<size_t>(1, std::min<size_t>(size_t(std::max(o.threads, 1)), chunks)));
    CancelToken cancel;
    // One heap-allocated Worker per thread index, so each thread owns its own Position.
    std::vector<std::unique_ptr<Worker>> pool;
    for (int w = 0; w < workers; w++) {
        pool.push_back(std::make_unique<Worker>());
        pool.back()->cancel = &cancel;
    }
    FirstBad first;
    // A single light chunk runs without the caller's poll (a default Poll{}); heavy work always
    // polls.
    const bool polled = heavy || chunks > 1;

    const bool finished = run_chunks(
        rows.n, chunk, workers,
        [&](size_t begin, size_t end, int wi) {
            Worker& w = *pool[size_t(wi)];
            for (size_t i = begin; i < end; i++) {
                // Without mark, rows past the lowest bad row found so far cannot change the
                // result, and the rest of the chunk is left.
                if (!o.mark && int64_t(i) > first.row()) return;
                uint8_t status = STATUS_OK;
                bool good = load_row(rows, i, w, status);
                // The body runs only on a row that loaded; its failure gets body_status, such as
                // STATUS_ILLEGAL_MOVE for play.
                if (good && !body(i, w)) {
                    good = false;
                    status = body_status;
                }
                if (good) continue;
                // With mark, bad() is called for each bad row and first stays empty, so no bad_row
                // is reported; without mark, bad() is never called.
                if (o.mark)
                    bad(i, status);
                else
                    first.offer(int64_t(i), w.why);
            }
        },
        cancel, polled ? o.poll : Poll{});

    Outcome out;
    // A cancelled call reports no bad row even if one had been found.
    out.cancelled = !finished;
    if (!out.cancelled && first.row() != INT64_MAX) {
        out.bad_row = first.row();
        out.reason = first.why();
    }
    return out;
}

// Calls f(begin, end, us) with the legal moves of the side to move.
template <class F> void with_moves(Position& p, F&& f) {
    // MoveList takes the colour as a template argument, so the side to move picks the
    // instantiation at run time.
    if (p.turn() == WHITE) {
        const MoveList<WHITE> list(p);
        f(list.begin(), list.end(), WHITE);
    } else {
        const MoveList<BLACK> list(p);
        f(list.begin(), list.end(), BLACK);
    }
}

// The legal move named by a triple, or false.
bool find_move(Position& p, int64_t from, int64_t to, int64_t flags, Move& found) {
    // A linear search of the legal moves; the triple is compared as int64_t, so out-of-range
    // values simply never match.
    bool hit = false;
    with_moves(p, [&](const Move* b, const Move* e, Color) {
        for (const Move* m = b; m != e; m++)
            if (m->from() == from && m->to() == to && m->flags() == flags) {
                found = *m;
                hit = true;
                return;
            }
    });
    return hit;
}

bool find_action(Position& p, int64_t action, Move& found) {
    ActionTarget target;
    // An action that does not decode for the side to move fails before any moves are generated.
    if (!decode_action(p.turn(), action, target)) return false;
    bool hit = false;
    with_moves(p, [&](const Move* b, const Move* e, Color) {
        for (const Move* m = b; m != e; m++)
            if (names(target, *m)) {
                found = *m;
                hit = true;
                return;
            }
    });
    return hit;
}

std::string triple_text(int64_t from, int64_t to, int64_t flags) {
    return "from=" + std::to_string(from) + ", to=" + std::to_string(to) + ", flags=" + std::to_string(flags);
}

// The core's perft walk, given up (returning 0) once the call is cancelled: its nodes with three
// plies or more below look at the token, so a cancelled walk ends within microseconds. Rows start at
// ply 0 and depth is at most 256, so the walk stays within the history.
int64_t cancellable_perft(Position& p, int depth, const CancelToken& cancel) {
    // Adapts the token to the walk's C-style callback, which receives the token as a void pointer
    // and returns an int.
    const auto cancelled = [](const void* token) { return int(static_cast<const CancelToken*>(token)->cancelled()); };
    PerftInterrupt stop{cancelled, &cancel};
    return perft_walk(p, uint64_t(depth), &stop);
}

void put_triple(int32_t* out, int from, int to, int flags) {
    out[0] = from;
    out[1] = to;
    out[2] = flags;
}

}  // namespace

// =============================================================================================
// Move tables
// =============================================================================================

size_t MoveTable::total() const {
    // The number of values over all chunks: one per action, or one per move before it is expanded
    // to a triple.
    size_t n = 0;
    for (const auto& c : chunks) n += c.size();
    return n;
}

void MoveTable::write(int32_t* values, int64_t* offsets, int threads) const {
    const size_t rows = counts.size();
    // Offsets are the prefix sums of counts, so offsets must hold rows + 1 entries. Example:
    // counts {2, 0, 3} give offsets {0, 2, 2, 5}.
    offsets[0] = 0;
    for (size_t i = 0; i < rows; i++) offsets[i + 1] = offsets[i] + counts[i];
    // An action is one int32 per move; a triple is three.
    const int width = actions ? 1 : 3;
    CancelToken cancel;
    // Chunks are written in parallel: chunk c holds rows from c * chunk on, so its values fill
    // their own disjoint range of values. The local token is never cancelled.
    run_chunks(
        chunks.size(), 1, threads,
        [&](size_t begin, size_t end, int) {
            for (size_t c = begin; c < end; c++) {
                // Example: with chunk 256 and width 3, chunk 1 starts at values + 3 *
                // offsets[256].
                int32_t* w = values + width * offsets[c * chunk];
                for (const uint16_t v : chunks[c]) {
                    if (actions) {
                        *w++ = v;
                    } else {
                        // Rebuilds the move from the 16-bit word that legal_moves copied.
                        const Move m(v);
                        put_triple(w, m.from(), m.to(), m.flags());
                        w += 3;
                    }
                }
            }
        },
        cancel);
}

// =============================================================================================
// The calls
// =============================================================================================

Outcome from_fens(const Rows& rows, PackedPosition* out, const Options& o) {
    // Bad rows become a zeroed record that carries only their status.
    return for_rows(
        rows, o, false, STATUS_OK,
        [&](size_t i, Worker& w) {
            pack(w.pos, out[i]);
            return true;
        },
        [&](size_t i, uint8_t status) {
            out[i] = PackedPosition{};
            out[i].status = status;
        });
}

Outcome to_fens(const Rows& rows, TextTable& table, const Options& o) {
    // The table is sized before the parallel run, so the bodies only index into it and never
    // resize it.
    table.lengths.assign(rows.n, 0);
    table.chunk = CHUNK;
    table.chunks.assign((rows.n + CHUNK - 1) / CHUNK, {});
    return for_rows(
        rows, o, false, STATUS_OK,
        [&](size_t i, Worker& w) {
            // 64 pieces, 7 slashes, the four short fields, two 11-character clocks and 5 blanks.
            const std::string fen = w.pos.fen();
            // The length is stored in a uint8_t, so text over 255 characters is refused rather
            // than truncated.
            if (fen.empty() || fen.size() > 255) throw std::length_error("FEN text of an impossible length");
            // Rows of one chunk are handled in order by one worker, so their texts append in row
            // order and lengths split them apart again.
            table.chunks[i / CHUNK] += fen;
            table.lengths[i] = uint8_t(fen.size());
            return true;
        },
        [&](size_t, uint8_t) {});
}

Outcome classify(const Rows& rows, int32_t* counts, uint8_t* states, uint8_t* checks, const Options& o) {
    return for_rows(
        rows, o, false, STATUS_OK,
        [&](size_t i, Worker& w) {
            int count;
            bool check;
            // Any output array may be null and is then left out.
            const PositionState state = qvk::classify(w.pos, count, check);
            if (counts) counts[i] = count;
            if (states) states[i] = state;
            if (checks) checks[i] = check;
            return true;
        },
        [&](size_t i, uint8_t) {
            if (counts) counts[i] = 0;
            // A bad row reads as STATE_ILLEGAL with no moves and no check.
            if (states) states[i] = STATE_ILLEGAL;
            if (checks) checks[i] = 0;
        });
}

Outcome perft(const Rows& rows, int depth, int64_t* out, const Options& o) {
    // Depth 3 and above counts as heavy: rows are handed out one at a time and always polled.
    return for_rows(
        rows, o, depth >= 3, STATUS_OK,
        [&](size_t i, Worker& w) {
            // A cancelled walk returns 0 here, but the Outcome marks the call cancelled.
            out[i] = cancellable_perft(w.pos, depth, *w.cancel);
            return true;
        },
        [&](size_t i, uint8_t) { out[i] = 0; });
}

Outcome legal_moves(const Rows& rows, bool actions, MoveTable& table, const Options& o) {
    table.counts.assign(rows.n, 0);
    table.chunk = CHUNK;
    table.actions = actions;
    table.chunks.assign((rows.n + CHUNK - 1) / CHUNK, {});
    return for_rows(
        rows, o, false, STATUS_OK,
        [&](size_t i, Worker& w) {
            std::vector<uint16_t>& into = table.chunks[i / CHUNK];
            with_moves(w.pos, [&](const Move* b, const Move* e, Color us) {
                // The count goes to counts[i], and the moves append to the row's chunk vector in
                // row order.
                const size_t n = size_t(e - b), at = into.size();
                table.counts[i] = int32_t(n);
                into.resize(at + n);
                if (!actions) {
                    // The raw copy depends on a Move being exactly its 16-bit word, which the
                    // static_assert enforces.
                    static_assert(sizeof(Move) == sizeof(uint16_t), "a move is its 16-bit word");
                    std::memcpy(into.data() + at, b, n * sizeof(Move));
                    return;
                }
                uint16_t* out = into.data() + at;
                // Actions depend on the side to move, which with_moves passes in.
                for (const Move* m = b; m != e; m++) *out++ = uint16_t(action_of(us, *m));
            });
            return true;
        },
        [&](size_t, uint8_t) {});
}

Outcome play(const Rows& rows, const int64_t* triples, const int64_t* actions, PackedPosition* out,
             const Options& o) {
    // A row whose move is not legal is bad with STATUS_ILLEGAL_MOVE; one that does not load keeps
    // its load status.
    return for_rows(
        rows, o, false, STATUS_ILLEGAL_MOVE,
        [&](size_t i, Worker& w) {
            Move m;
            // Triples take precedence; actions are read only when triples is null.
            if (triples) {
                const int64_t* t = triples + 3 * i;
                if (!find_move(w.pos, t[0], t[1], t[2], m)) {
                    w.why = "illegal move: " + triple_text(t[0], t[1], t[2]);
                    return false;
                }
            } else if (!find_action(w.pos, actions[i], m)) {
                w.why = "action " + std::to_string(actions[i]) + " is not a legal move here";
                return false;
            }
            // The move is played on the worker's position, which the next row's load_row
            // overwrites.
            play_move(w.pos, m);
            pack(w.pos, out[i]);
            return true;
        },
        [&](size_t i, uint8_t status) {
            out[i] = PackedPosition{};
            out[i].status = status;
        });
}

Outcome action_mask(const Rows& rows, bool bits, uint8_t* out, const Options& o) {
    // With bits, each row is ACTIONS / 8 bytes and action a sets bit a & 7 of byte a >> 3; for
    // example, action 13 is bit 5 of byte 1. Otherwise there is one byte per action.
    const size_t width = bits ? ACTIONS / 8 : ACTIONS;
    return for_rows(
        rows, o, false, STATUS_OK,
        [&](size_t i, Worker& w) {
            uint8_t* row = out + i * width;
            // Zeroed first so only the legal actions end up set.
            std::memset(row, 0, width);
            with_moves(w.pos, [row, bits](const Move* b, const Move* e, Color us) {
                // Byte stores may alias anything, so nothing read in the loops lives behind a reference.
                if (bits)
                    for (const Move* m = b; m != e; m++) {
                        const int a = action_of(us, *m);
                        row[a >> 3] |= uint8_t(1u << (a & 7));
                    }
                else
                    for (const Move* m = b; m != e; m++) row[action_of(us, *m)] = 1;
            });
            return true;
        },
        [&](size_t i, uint8_t) { std::memset(out + i * width, 0, width); });
}

Outcome actions_to_moves(const Rows& rows, const int64_t* actions, int32_t* out, const Options& o) {
    return for_rows(
        rows, o, false, STATUS_OK,
        [&](size_t i, Worker& w) {
            Move m;
            if (!find_action(w.pos, actions[i], m)) {
                w.why = "action " + std::to_string(actions[i]) + " is not a legal move here";
                return false;
            }
            put_triple(out + 3 * i, m.from(), m.to(), m.flags());
            return true;
        },
        [&](size_t i, uint8_t) { put_triple(out + 3 * i, -1, -1, -1); });
}

Outcome moves_to_actions(const Rows& rows, const int64_t* triples, int32_t* out, const Options& o) {
    return for_rows(
        rows, o, false, STATUS_OK,
        [&](size_t i, Worker& w) {
            const int64_t* t = triples + 3 * i;
            Move m;
            if (!find_move(w.pos, t[0], t[1], t[2], m)) {
                w.why = "illegal move: " + triple_text(t[0], t[1], t[2]);
                return false;
            }
            out[i] = action_of(w.pos.turn(), m);
            // A bad row gets the action -1.
            return true;
        },
        [&](size_t i, uint8_t) { out[i] = -1; });
}

Outcome uci_to_moves(const Rows& rows, const Text* ucis, int32_t* out, const Options& o) {
    return for_rows(
        rows, o, false, STATUS_OK,
        [&](size_t i, Worker& w) {
            const Text& t = ucis[i];
            bool hit = false;
            // Only 4 or 5 characters can name a move (a promotion adds a letter), so any other
            // length, or null text, is left unmatched without generating moves.
            if (t.data && (t.size == 4 || t.size == 5)) {
                char text[6];
                with_moves(w.pos, [&](const Move* b, const Move* e, Color) {
                    for (const Move* m = b; m != e && !hit; m++) {
                        // move_uci writes the move's text and returns its length; both length and
                        // bytes must match.
                        if (size_t(qvk::move_uci(*m, text)) == t.size && std::memcmp(text, t.data, t.size) == 0) {
                            put_triple(out + 3 * i, m->from(), m->to(), m->flags());
                            hit = true;
                        }
                    }
                });
            }
            // Null text shows as an empty string in the reason.
            if (!hit) w.why = "not a legal move in UCI: '" + std::string(t.data ? t.data : "", t.data ? t.size : 0) + "'";
            return hit;
        },
        [&](size_t i, uint8_t) { put_triple(out + 3 * i, -1, -1, -1); });
}

Outcome planes(const Rows& rows, bool mover_view, uint8_t* out_bytes, float* out_floats, const Options& o) {
    return for_rows(
        rows, o, false, STATUS_OK,
        [&](size_t i, Worker& w) {
            // Float output is used when given, else bytes; each row takes PLANE_CELLS cells at i *
            // PLANE_CELLS.
            if (out_floats)
                write_planes(w.pos, mover_view, out_floats + i * PLANE_CELLS);
            else
                write_planes(w.pos, mover_view, out_bytes + i * PLANE_CELLS);
            return true;
        },
        [&](size_t i, uint8_t) {
            if (out_floats)
                std::fill(out_floats + i * PLANE_CELLS, out_floats + (i + 1) * PLANE_CELLS, 0.0f);
            else
                std::memset(out_bytes + i * PLANE_CELLS, 0, PLANE_CELLS);
        });
}

int move_uci(int64_t from, int64_t to, int64_t flags, char* out) {
    // Rejects squares outside 0..63 and flags outside 0..15 or equal to 9 or 11 before a Move is
    // built, returning 0 for them.
    if (from < 0 || from > 63 || to < 0 || to > 63 || flags < 0 || flags > 15 || flags == 9 || flags == 11) return 0;
    return qvk::move_uci(Move(Square(from), Square(to), MoveFlags(flags)), out);
}

}  // namespace qvk::batch
