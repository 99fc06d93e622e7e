#pragma once

// One stored game replayed forward by plain moves: the core position, the game's clocks, and the
// legal moves of the position now in the generator's order, which is what a move code indexes
// (move_codes.h). The history is rebased before it runs out, so a game may be of any length.

#include <cstdint>
#include <string>

#include "batch/packed.h"
#include "game/core.h"

namespace qvk::data {

// The start of every game without a FEN tag, packed as the PGN reader packs it.
const batch::PackedPosition& standard_start();

class GameWalk {
public:
    // Loads a start position; false, with why, when the record is no legal position.
    bool start(const batch::PackedPosition& s, std::string& why);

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

    // The position as its packed record holds it, the record written by the PGN reader: the game's
    // clocks (at most INT32_MAX), and the en passant square only where a capture onto it is legal
    // (the square is dropped from the position once its moves are listed). What batch calls on the
    // record would see, so feature planes written from it are theirs.
    const Position& position() {
        legal_moves();
        return pos_;
    }
    void pack(batch::PackedPosition& out);

    // Plays m, a move of legal_moves().
    void play(Move m);

private:
    void list();

    Position pos_;
    int nlegal_ = -1;
    Move legal_[MAX_MOVES];
};

}  // namespace qvk::data
