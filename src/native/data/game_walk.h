#pragma once

// One stored game replayed forward by plain moves: the core position with its clocks, the legal
// moves of the position now in the generator's order, which is what a move code indexes
// (move_codes.h), and, when asked for, quorvik.env's game record of the game (the earlier boards
// and repetition keys its history observations show), advanced by the same moves. The history is
// rebased before it runs out, so a game may be of any length.

#include <cstdint>
#include <string>

#include "core/packed.h"
#include "env/record.h"
#include "core/movegen.h"
#include "core/position.h"
#include "core/rules.h"

namespace qvk::data {

// The start of every game without a FEN tag, packed as the PGN reader packs it.
const PackedPosition& standard_start();

class GameWalk {
public:
    // Loads a start position; false, with why, when the record is no legal position. With
    // `record`, the env's record of the game starts there too: for `standard`, the standard start
    // of a game without a FEN tag, as pgx's initial state, as an env reset without positions
    // starts it (its first position is never found repeated under pgx's rule).
    bool start(const PackedPosition& s, bool record, bool standard, std::string& why);

    Color turn() const { return pos_.turn(); }

    // The legal moves of the position now, listed once per ply.
    int legal_count() {
        if (nlegal_ < 0) list();
        return nlegal_;
    }
    const Move* legal_moves() {
        if (nlegal_ < 0) list();
        return legal_;
    }

    // The core position: the game's clocks, and the en passant square after every double push, as
    // the env's record and quorvik.batch keep it.
    const Position& position() const { return pos_; }
    // The env's record of the game so far (with `record` at the start).
    const env::GameRecord& record() const { return record_; }
    // The position as the PGN reader packs it: the game's clocks (at most INT32_MAX), and the en
    // passant square only where a capture onto it is legal, as python-chess's FEN shows it.
    void pack(PackedPosition& out);

    // Plays m, a move of legal_moves().
    void play(Move m);

private:
    void list();

    Position pos_;
    int nlegal_ = -1;
    Square legal_ep_ = NO_SQUARE;
    bool recording_ = false;
    env::GameRecord record_;
    Move legal_[MAX_MOVES];
};

}  // namespace qvk::data
