#pragma once

// The packed position: a fixed-size record that carries a position between batch calls (and out of
// the PGN reader) without FEN text. Its layout is fixed by quorvik.batch.PACKED_DTYPE; changing
// anything here means new field names there.
//
// The board is a quad bitboard: every square has a 4-bit piece code, and bit k of that code is bit
// s of board[k]. Code 0 is an empty square and a piece's code is its core Piece value plus one: 1-6
// for the white pawn ... king, 9-14 for the black ones. So board[3] is the set of black pieces, and
// a square holds at most one piece by construction. Codes 7, 8 and 15 name nothing.

#include <cstdint>
#include <string>

#include "core/bitboard.h"
#include "core/position.h"

namespace qvk {

struct PackedPosition {
    uint64_t board[4];
    int32_t halfmove;
    int32_t fullmove;
    uint8_t turn;      // 0 White, 1 Black
    uint8_t castling;  // CastlingRights bits (core/rules.h)
    uint8_t ep;        // en passant square 0-63 as the position stores it, 64 for none
    uint8_t status;    // STATUS_*: 0 for a position, else why the row holds none
    uint8_t reserved[4];  // zero; a later layout may use them
};
static_assert(sizeof(PackedPosition) == 48, "the record layout is part of the Python API");

// Why a row holds no position. A call that marks bad rows instead of raising writes one of these and
// zeros everywhere else; every later call treats such a row as bad.
enum Status : uint8_t {
    STATUS_OK = 0,
    STATUS_BAD_FEN = 1,         // FEN text that does not parse
    STATUS_ILLEGAL = 2,         // a position that cannot arise, or a record that is no position
    STATUS_ILLEGAL_MOVE = 3,    // the move to play was not legal
};

const char* status_text(uint8_t status);

// The squares of each piece type (PAWN .. KING, both colours) on a quad board: a type's code is
// type + 1 in the three low bits.
inline void type_sets(const uint64_t (&b)[4], Bitboard (&of)[NPIECE_TYPES]) {
    const Bitboard n0 = ~b[0], n1 = ~b[1], n2 = ~b[2];
    of[PAWN] = b[0] & n1 & n2;
    of[KNIGHT] = n0 & b[1] & n2;
    of[BISHOP] = b[0] & b[1] & n2;
    of[ROOK] = n0 & n1 & b[2];
    of[QUEEN] = b[0] & n1 & b[2];
    of[KING] = n0 & b[1] & b[2];
}

// The record of a position, by one policy whichever way it came (FEN text, moves played, a Board,
// a PGN game), so that equal positions give equal records: the castling rights it records now, an
// en passant square only where an en passant capture is legal (as FEN text shows it by default),
// and the clocks given. False, with a zero record of status STATUS_ILLEGAL and the reason in `why`,
// when a clock does not fit the record's int32 fields.
bool pack(const Position& p, Square legal_ep, int64_t halfmove, int64_t fullmove, PackedPosition& out,
          std::string& why);
// The same with the position's own clocks, which always fit.
void pack(Position& p, PackedPosition& out);

// Loads a record into p, replacing everything. False when the record is no position the core can
// take, with the reason in `why` (naming the field and value); legality is judged separately
// (legality.h).
bool unpack(const PackedPosition& r, Position& p, std::string& why);

}  // namespace qvk
