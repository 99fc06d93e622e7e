#pragma once

// One fuzz input, shared by the libFuzzer target and the regression replay in the native tests.
//
// Input layout:
//   'D' ...                 the standard start, then the operation script from byte 1
//   'L' n (piece square)*n turn epsq castling-text '\n' script
//                           the piece-list constructor; every number is one signed byte, so
//                           values outside the board's ranges are common
//   anything else           FEN text up to the first '\n', then the script
// The script is a sequence of one-byte opcodes with their arguments (see run_script). Missing
// bytes read as 0, so every byte string is a valid input.
//
// After every operation the object must be consistent: the core's position_is_consistent holds
// once the marks that free editing may leave are set aside (see without_editing_marks), the state
// matches a fresh classification, every listed move leaves the mover's king safe, keeps the
// position consistent and is taken back exactly, and the FEN text loads into a new position with
// the same moves and state. A failed operation must throw std::invalid_argument or
// std::out_of_range and change nothing. Any other outcome is a finding: a CheckFailure, an
// exception of another type, or a sanitizer report.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/check.h"
#include "facade/libqvk.h"
#include "core/makemove.h"
#include "core/movegen.h"
#include "core/position.h"

namespace qvk_fuzz {

struct CheckFailure {
    std::string what;
};

[[noreturn]] inline void fail(const std::string& what) { throw CheckFailure{what}; }

inline void require(bool ok, const char* what) {
    if (!ok) fail(what);
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    bool done() const { return i_ >= n_; }
    uint8_t byte() { return i_ < n_ ? p_[i_++] : 0; }
    // -128..127: in range and out of range about equally often.
    int small() { return int(int8_t(byte())); }
    int wide() {
        uint32_t v = 0;
        for (int k = 0; k < 4; k++) v |= uint32_t(byte()) << (8 * k);
        return int(int32_t(v));
    }
    std::string line() {
        std::string s;
        while (i_ < n_ && p_[i_] != '\n') s += char(p_[i_++]);
        if (i_ < n_) i_++;
        return s;
    }

private:
    const uint8_t* p_;
    size_t n_;
    size_t i_ = 0;
};

// The facade may place the nameless values 6 and 7 and NO_PIECE, which have bitboards and keys of
// their own that a sound board never holds, and removing from an empty square toggles that
// square's NO_PIECE key. A copy of p with those marks taken off, everything else kept; `toggled`
// holds the squares whose NO_PIECE key the editing left in the hash.
inline Position without_editing_marks(const Position& p, Bitboard toggled) {
    Position c(p);
    // The nameless values leave with their keys and bitboard bits.
    for (int s = 0; s < NSQUARES; s++)
        if (c.at(Square(s)) == 6 || c.at(Square(s)) == 7) c.remove_piece(Square(s));
    // Removing from a square that shows no piece toggles its NO_PIECE key and clears its slot bit;
    // a piece standing there steps aside for it. Toggling twice clears the bit and keeps the key.
    const auto toggle_no_piece_key = [&c](Square s) {
        const Piece pc = c.at(s);
        if (pc != NO_PIECE) c.remove_piece(s);
        c.remove_piece(s);
        if (pc != NO_PIECE) c.put_piece(pc, s);
    };
    Bitboard marks = c.bitboard_of(NO_PIECE) | toggled;
    while (marks) {
        const Square s = pop_first_square(marks);
        toggle_no_piece_key(s);
        if (!(toggled & SQUARE_BB[s])) toggle_no_piece_key(s);
    }
    return c;
}

inline void require_consistent(const Position& p, Bitboard toggled, const char* after) {
    // Most boards carry no marks; those are checked as they are, without a copy.
    const bool marked =
        toggled || p.bitboard_of(Piece(6)) || p.bitboard_of(Piece(7)) || p.bitboard_of(NO_PIECE);
    std::string why;
    const bool consistent = marked ? position_is_consistent(without_editing_marks(p, toggled), false, &why)
                                   : position_is_consistent(p, false, &why);
    if (!consistent) fail(std::string("inconsistent position after ") + after + ": " + why);
}

inline bool board_shows_gap_piece(const Position& p) {
    for (int s = 0; s < NSQUARES; s++)
        if (p.at(Square(s)) == 6 || p.at(Square(s)) == 7) return true;
    return false;
}

// What a failed operation must leave untouched.
struct Snapshot {
    std::string fen;
    uint64_t hash;
    int state;
    int ply;
    Bitboard bb[NPIECES];

    explicit Snapshot(const qvk::QVKPosition& q)
        : fen(q.fen()), hash(q._position.get_hash()), state(q._state), ply(q._position.ply()) {
        for (int i = 0; i < NPIECES; i++) bb[i] = q._position.bitboard_of(Piece(i));
    }
    bool operator==(const Snapshot& o) const {
        return fen == o.fen && hash == o.hash && state == o.state && ply == o.ply &&
               std::memcmp(bb, o.bb, sizeof bb) == 0;
    }
};

inline bool same_board(const Position& a, const Position& b) {
    for (int s = 0; s < NSQUARES; s++)
        if (a.at(Square(s)) != b.at(Square(s))) return false;
    for (int i = 0; i < NPIECES; i++)
        if (a.bitboard_of(Piece(i)) != b.bitboard_of(Piece(i))) return false;
    return a.turn() == b.turn() && a.ply() == b.ply() && a.history[a.ply()].entry == b.history[b.ply()].entry &&
           a.history[a.ply()].epsq == b.history[b.ply()].epsq;
}

// The core is not asked to keep the nameless values 6 and 7 through play and undo (a move sees
// their squares as empty and lands on them); only the facade is.
inline bool has_gap_pieces(const Position& p) { return p.bitboard_of(Piece(6)) | p.bitboard_of(Piece(7)); }

template <Color Us> void check_moves_are_safe(const Position& p, Bitboard toggled) {
    const bool gap = has_gap_pieces(p);
    Position c(p);
    // The core trusts its caller to leave a free history record, as the facade does.
    if (c.ply() == MAX_PLY) c.rebase_history();
    const Position before(c);
    const MoveList<Us> list(c);
    for (const Move m : list) {
        c.play<Us>(m);
        require(!c.in_check<Us>(), "a listed move leaves the mover's king attacked");
        if (!gap) require_consistent(c, toggled, "a listed move");
        c.undo<Us>(m);
        require(c.get_hash() == before.get_hash(), "hash after undo");
        if (!gap) require(same_board(c, before), "board after undo");
    }
}

class Session {
public:
    std::unique_ptr<qvk::QVKPosition> q;
    // The squares whose NO_PIECE key editing has toggled an odd number of times (removing from an
    // empty square, placing NO_PIECE): the hash holds those keys on top of the board's.
    Bitboard toggled = 0;
    void loaded() { toggled = 0; }
    void toggle_no_piece_key(int s) { toggled ^= SQUARE_BB[s]; }

    void check() {
        const Position& p = q->_position;

        // 1. Board, bitboards, occupancy and hash agree.
        require_consistent(p, toggled, "the operation");

        // 2. State and listing.
        const int st = q->_state;
        require(st == 0 || st == 2 || st == 4 || st == 32 || st == 128, "state value");
        require(q->state(0) == st && q->state(1) == st, "state(color) differs from _state");
        const Color us = q->turn();
        const std::vector<int> mine = q->moves(us);
        const std::vector<int> theirs = q->moves(~us);
        for (const auto* v : {&mine, &theirs}) {
            require(v->size() % 3 == 0, "listing length");
            require(v->size() / 3 <= size_t(MAX_MOVES), "listing longer than MAX_MOVES");
            for (size_t i = 0; i < v->size(); i += 3) {
                const int from = (*v)[i], to = (*v)[i + 1], flags = (*v)[i + 2];
                require(from >= 0 && from < 64 && to >= 0 && to < 64 && from != to, "listed squares");
                require(flags >= 0 && flags < 16 && flags != 9 && flags != 11, "listed flags");
            }
            std::vector<int64_t> keys;
            for (size_t i = 0; i < v->size(); i += 3)
                keys.push_back((int64_t((*v)[i]) << 16) | ((*v)[i + 1] << 8) | (*v)[i + 2]);
            std::sort(keys.begin(), keys.end());
            require(std::adjacent_find(keys.begin(), keys.end()) == keys.end(), "a move listed twice");
        }
        const Snapshot snap(*q);
        if (!q->is_legal()) {
            require(st == 128, "is_legal disagrees with the state");
            require(mine.empty() && theirs.empty(), "an illegal position lists moves");
            require(q->perft(0) == 0 && q->perft(1) == 0, "an illegal position counts nodes");
        } else {
            const size_t n = mine.size() / 3;
            const bool checked = us == WHITE ? p.in_check<WHITE>() : p.in_check<BLACK>();
            const int expect = n == 0 ? (checked ? 0 : 2) : (checked ? 4 : 32);
            require(st == expect, "state disagrees with check and move count");
            require(q->perft(0) == 1, "perft(0) of a legal position");
            require(q->perft(1) == int64_t(n), "perft(1) differs from the listing");
            if (us == WHITE)
                check_moves_are_safe<WHITE>(p, toggled);
            else
                check_moves_are_safe<BLACK>(p, toggled);
        }
        require(Snapshot(*q) == snap, "a reading operation changed the position");

        // 3. The FEN text loads into a new position with the same moves and state.
        if (!board_shows_gap_piece(p)) {
            const std::string text = q->fen();
            std::unique_ptr<qvk::QVKPosition> r;
            try {
                r = std::make_unique<qvk::QVKPosition>(text);
            } catch (const std::invalid_argument&) {
                fail("own FEN text refused: " + text);
            }
            require(r->fen() == text, "FEN round trip changed the text");
            require(r->_state == st, "FEN round trip changed the state");
            require(r->moves(WHITE) == q->moves(WHITE), "FEN round trip changed White's moves");
            require(r->moves(BLACK) == q->moves(BLACK), "FEN round trip changed Black's moves");
            require(r->_position.get_hash() == p.compute_hash(), "FEN round trip hash");
        }
    }

    // Runs op; if it throws one of the documented types, nothing may have changed.
    template <class F> void attempt(F op) {
        const Snapshot before(*q);
        try {
            op();
        } catch (const std::invalid_argument&) {
            require(Snapshot(*q) == before, "a failed operation changed the position");
        } catch (const std::out_of_range&) {
            require(Snapshot(*q) == before, "a failed operation changed the position");
        }
    }

    int pick_listed(uint8_t index, int& from, int& to, int& flags) {
        const std::vector<int> mv = q->moves(q->turn());
        if (mv.empty()) return 0;
        const size_t i = 3 * (index % (mv.size() / 3));
        from = mv[i], to = mv[i + 1], flags = mv[i + 2];
        return 1;
    }
};

inline void run_script(Session& ses, Input& in) {
    // Bounded work per input: a few dozen operations, perft at most depth 3 on small trees.
    for (int step = 0; step < 48 && !in.done(); step++) {
        qvk::QVKPosition& q = *ses.q;
        const uint8_t op = in.byte() % 16;
#ifdef QVK_FUZZ_TRACE
        std::cerr << "op " << int(op) << " on " << q.fen() << " state " << int(q._state) << " toggled keys "
                  << std::hex << ses.toggled << std::dec << "\n";
#endif
        switch (op) {
        case 0: {  // set_fen with a text up to the next newline
            const std::string text = in.line();
            bool ok = false;
            ses.attempt([&] {
                q.set_fen(text);
                ok = true;
            });
            if (ok) ses.loaded();
            break;
        }
        case 1:
        case 2: {  // put_piece, small or 32-bit arguments
            const int piece = op == 1 ? in.small() : in.wide();
            const int square = op == 1 ? in.small() : in.wide();
            ses.attempt([&] {
                q.put_piece(piece, square);
                if (piece == NO_PIECE) ses.toggle_no_piece_key(square);
            });
            break;
        }
        case 3: {  // remove_piece
            const int square = in.small();
            ses.attempt([&] {
                const bool empty = square >= 0 && square < 64 && q._position.at(Square(square)) == NO_PIECE;
                q.remove_piece(square);
                if (empty) ses.toggle_no_piece_key(square);
            });
            break;
        }
        case 4:
        case 5: {  // move_piece, on-board squares more often than not
            const int from = op == 4 ? in.byte() % 64 : in.small();
            const int to = op == 4 ? in.byte() % 64 : in.small();
            ses.attempt([&] { q.move_piece(from, to); });
            break;
        }
        case 6: {  // play_move with an arbitrary triple
            const int from = in.small(), to = in.small(), flags = in.small();
            ses.attempt([&] { q.play_move(from, to, flags); });
            break;
        }
        case 7:
        case 8: {  // play_move with a listed move, or one with its flags changed
            int from, to, flags;
            const uint8_t index = in.byte();
            const uint8_t tweak = in.byte();
            if (!ses.pick_listed(index, from, to, flags)) break;
            if (op == 8) flags = (flags + tweak) % 16;
            ses.attempt([&] { q.play_move(from, to, flags); });
            break;
        }
        case 9: {  // a game of up to 255 listed moves; two of them cross the history's end
            const int plies = in.byte();
            uint32_t seed = in.byte() | 1u;
            for (int k = 0; k < plies; k++) {
                int from, to, flags;
                seed = seed * 1664525u + 1013904223u;
                if (!ses.pick_listed(uint8_t(seed >> 24), from, to, flags)) break;
                q.play_move(from, to, flags);
            }
            break;
        }
        case 10: {  // perft at a small depth
            const unsigned depth = in.byte() % 4;
            const size_t n = q.moves(q.turn()).size() / 3;
            if (depth == 3 && n > 24) break;
            const int64_t nodes = q.perft(depth);
            require(nodes >= 0, "negative perft");
            break;
        }
        case 11: {  // perft past the history's length, where the tree is empty
            if (!q.moves(q.turn()).empty()) break;
            const unsigned depth = 250 + in.byte();
            ses.attempt([&] { require(q.perft(depth) == 0, "perft of a position without moves"); });
            break;
        }
        case 12: {  // moves and state with any colour
            const int color = in.small();
            ses.attempt([&] { q.moves(color); });
            ses.attempt([&] { q.state(color); });
            break;
        }
        case 13: {  // square names
            const int index = in.small();
            try {
                const std::string name = qvk::sqstr(index);
                require(index >= 0 && index <= 64, "sqstr accepted a bad index");
                require(name == SQSTR[index], "sqstr text");
            } catch (const std::out_of_range&) {
                require(index < 0 || index > 64, "sqstr refused a good index");
            }
            break;
        }
        case 14: {  // the board diagram: ten lines whatever the board holds
            std::ostringstream out;
            std::streambuf* old = std::cout.rdbuf(out.rdbuf());
            q.print();
            std::cout.rdbuf(old);
            const std::string text = out.str();
            require(std::count(text.begin(), text.end(), '\n') == 10, "board diagram");
            break;
        }
        default: {  // a fresh position from this one's FEN text replaces it
            std::unique_ptr<qvk::QVKPosition> next;
            try {
                next = std::make_unique<qvk::QVKPosition>(q.fen());
            } catch (const std::invalid_argument&) {
                break;  // gap pieces on the board have no FEN letter
            }
            ses.q = std::move(next);
            ses.loaded();
            break;
        }
        }
        ses.check();
    }
}

inline void run_one(const uint8_t* data, size_t size) {
    Input in(data, size);
    Session ses;
    try {
        if (size > 0 && data[0] == 'D') {
            in.byte();
            ses.q = std::make_unique<qvk::QVKPosition>();
        } else if (size > 0 && data[0] == 'L') {
            in.byte();
            std::vector<std::pair<int, int>> pieces(in.byte());
            for (auto& [pc, sq] : pieces) {
                pc = in.small();
                sq = in.small();
            }
            const bool turn = in.byte() & 1;
            const int epsq = in.small();
            const std::string castling = in.line();
            ses.q = std::make_unique<qvk::QVKPosition>(pieces, turn, epsq, castling);
            for (const auto& [pc, sq] : pieces) {
                if (pc == NO_PIECE) ses.toggle_no_piece_key(sq);
            }
        } else {
            ses.q = std::make_unique<qvk::QVKPosition>(in.line());
        }
    } catch (const std::invalid_argument&) {
        return;
    }
    ses.check();
    run_script(ses, in);
}

}  // namespace qvk_fuzz
