#pragma once

// What the PGN reader needs from a board: FEN starts read with python-chess's strictness, SAN
// resolved against the legal moves, moves pushed and taken back. The game layer behind
// quorvik.Board provides all of it; this is the one place the reader touches that layer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/position.h"
#include "core/packed.h"

namespace qvk::pgn {

// A move as the reader reports it: the Quorvik.moves() triple; the null move is (0, 0, 0).
struct Triple {
    int32_t from, to, flags;
};

class PgnBoard {
public:
    PgnBoard();
    PgnBoard(const PgnBoard& other);
    PgnBoard& operator=(const PgnBoard&) = delete;
    ~PgnBoard();

    // Loads FEN text (UTF-8), its fields split at any whitespace as quorvik.Board and python-chess
    // split them; on failure `message` says why and the board keeps what it had. With
    // `any_position`, every position python-chess reads (the writer's start positions).
    bool load_fen(const char* text, size_t n, std::string& message, bool any_position = false);

    enum class San : int { MOVE, ERROR };
    // Resolves SAN as python-chess does against the legal moves (from the attack tables, without
    // listing them) and plays it; on failure `message` is python-chess's wording and the board is
    // unchanged.
    San play_san(const char* text, size_t n, Triple& played, std::string& message);

    // The packed record of the position (core/packed.h), by the record's one policy; false, with
    // the reason in `why`, when a clock does not fit the record.
    bool pack(PackedPosition& out, std::string& why) const;

    // Takes back the last move; false when none was played since the start.
    bool pop();
    bool has_moves() const;

    // Variations on one board: branch() takes back the last move (has_moves() must be true) and
    // keeps it aside, so that other moves can be played in its place; rejoin(played) takes back the
    // `played` moves played since and plays the kept move again.
    void branch();
    void rejoin(size_t played);

    // For writing: the side to move and the move number; the SAN of a move given as a triple (the
    // null move (0, 0, 0) included) and playing it. False for a move that is not legal here.
    bool white_to_move() const;
    int64_t fullmove() const;
    bool san(const Triple& m, std::string& out);
    bool play(const Triple& m);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Python's repr() of a short text, for messages written as python-chess writes them.
std::string py_repr(const char* text, size_t n);

}  // namespace qvk::pgn
