#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/attacks.h"
#include "core/makemove.h"
#include "core/move.h"
#include "core/movegen.h"
#include "core/perft.h"
#include "core/position.h"
#include "core/rules.h"
#include "core/startup.h"
#include "core/types.h"
#include "core/zobrist.h"

// Attack tables, then hash keys (initialise_all_databases, then zobrist::initialise_zobrist_keys),
// built while the library loads and read-only afterwards; the core's start-up builds them once per
// process however many units and modules ask.
inline const bool tables_initialised = (initialise_core(), true);

namespace qvk {

// Bit 7 marks every illegal value; legality is tested by that bit alone.
enum QVK_POSITION_STATE : uint8_t {
    QVK_CHECKMATE = STATE_CHECKMATE,
    QVK_STALEMATE = STATE_STALEMATE,
    QVK_CHECK = STATE_CHECK,
    QVK_OPEN_STATE = STATE_OPEN,
    QVK_ILLEGAL_POSITION = STATE_ILLEGAL,
    QVK_ILLEGAL_PAWN_SQUARE = 136,   // declared, never produced
    QVK_ILLEGAL_KING_CONTACT = 144,  // declared, never produced
};

// The name of square 0..63, or "None" for 64.
std::string sqstr(int index);

struct QVKMove {
    Move move;

    QVKMove() : move(0) {}
    QVKMove(int from, int to, int flags)
        : move(uint16_t(((flags & 0xf) << 12) | ((from & 0x3f) << 6) | (to & 0x3f))) {}
    void load(Move m) { move = m; }
    Move m() const { return move; }
};

// One position and its classification, which every changing operation brings up to date.
class QVKPosition {
public:
    Position _position;
    QVK_POSITION_STATE _state = QVK_OPEN_STATE;

    QVKPosition();
    explicit QVKPosition(std::string fen);
    QVKPosition(const char* fen, size_t n);  // the same over n bytes, without a string copy
    QVKPosition(std::vector<std::pair<int, int>> pieces, bool turn, int epsq, std::string castling);
    ~QVKPosition() {}
    // Makes a position its owner has given up into what QVKPosition(fen, n) builds, with the same
    // messages, without allocating or clearing the history again (records above the ply are
    // never read).
    void reload(const char* fen, size_t n);

    Color turn() const { return _position.turn(); }
    bool is_legal() const { return !(_state & QVK_ILLEGAL_POSITION); }
    QVK_POSITION_STATE state(int color) const;
    std::vector<int> moves(int color);

    void set_fen(std::string fen);
    std::string fen() const { return _position.fen(); }
    void print() const;

    void put_piece(int piece, int square);
    void remove_piece(int square);
    void move_piece(int from, int to);

    int64_t perft(unsigned int depth);
    // The same count, calling `interrupted` now and then; a nonzero answer stops the count with
    // PerftInterrupted and leaves the position as it was.
    int64_t perft(unsigned int depth, int (*interrupted)());
    void play_move(int from, int to, int flags);

    template <Color C> void play(QVKMove& move);
    template <Color C> void undo(QVKMove& move);

    void _init();
    template <Color Us> void _states();
    template <Color Us> std::vector<int> _moves();
    template <Color Us> int64_t _perft(unsigned int depth, PerftInterrupt* stop = nullptr);

    bool _illegal_pawn() const;
    bool _king_contact() const;
    bool _illegal_check() const;
    bool _kings_missing_or_extra() const;

private:
    void _load_fen(const char* fen, size_t n);
};

// Thrown by the facade's perft when its PerftInterrupt stopped the walk.
struct PerftInterrupted : std::runtime_error {
    PerftInterrupted() : std::runtime_error("perft interrupted") {}
};

template <Color Us> void QVKPosition::_states() {
    if (_kings_missing_or_extra() || _illegal_pawn() || _illegal_check() || _king_contact()) {
        _state = QVK_ILLEGAL_POSITION;
        return;
    }
    _state = QVK_OPEN_STATE;
    // Whether there is a move at all is all the classification needs; no list is written. The
    // answer leaves the checkers behind, which tell whether the mover is in check.
    const bool any = _position.has_legal_move<Us>();
    const bool mover_checked = _position.checkers != 0;
    if (!any)
        _state = mover_checked ? QVK_CHECKMATE : QVK_STALEMATE;
    else
        _state = mover_checked ? QVK_CHECK : QVK_OPEN_STATE;
}

template <Color Us> std::vector<int> QVKPosition::_moves() {
    std::vector<int> out;
    if (_state & QVK_ILLEGAL_POSITION) return out;
    const MoveList<Us> list(_position);
    out.resize(3 * list.size());
    int* w = out.data();
    for (const Move m : list) {
        *w++ = m.from();
        *w++ = m.to();
        *w++ = m.flags();
    }
    return out;
}

// The root's classification gates the whole count; below the root only the core is used.
template <Color Us> int64_t QVKPosition::_perft(unsigned int depth, PerftInterrupt* stop) {
    if (_state & QVK_ILLEGAL_POSITION) return 0;
    if (depth == 0) return 1;
    // Plays happen down to depth 2, so the deepest record written is ply + depth - 1.
    if (uint64_t(_position.ply()) + depth - 1 > uint64_t(MAX_PLY)) _position.rebase_history();
    const bool deep = uint64_t(depth) - 1 > uint64_t(MAX_PLY);
    // Moves treat the nameless values 6 and 7 as empty squares, and playing onto one overwrites it
    // on the board: such boards are walked on a copy.
    const bool nameless = _position.bitboard_of(Piece(6)) | _position.bitboard_of(Piece(7));
    if (!deep && !nameless) {
        const int64_t nodes = perft_walk<Us, false>(_position, depth, stop);
        if (stop && stop->stopped) throw PerftInterrupted();
        return nodes;
    }

    // Deeper than the history: exact when every line ends in time, else an error. The copy also
    // leaves this position as it was when the error comes.
    Position scratch(_position);
    try {
        const int64_t nodes =
            deep ? perft_walk<Us, true>(scratch, depth, stop) : perft_walk<Us, false>(scratch, depth, stop);
        if (stop && stop->stopped) throw PerftInterrupted();
        return nodes;
    } catch (const HistoryExhausted&) {
        throw std::invalid_argument("Depth exceeds the 255-ply history, got " + std::to_string(depth));
    }
}

template <Color C> void QVKPosition::play(QVKMove& move) {
    if (_position.ply() >= MAX_PLY) _position.rebase_history();
    _position.play<C>(move.m());
    _init();
}

template <Color C> void QVKPosition::undo(QVKMove& move) {
    if (_position.ply() == 0) throw std::out_of_range("No move to take back");
    _position.undo<C>(move.m());
    _init();
}

}  // namespace qvk
