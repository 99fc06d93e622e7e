#pragma once

// Between packed records and the game layer's Game, the position of a quorvik.Board. Both run on
// the calling thread: the games belong to Python objects.

#include <string>

#include "game/game.h"
#include "core/packed.h"

namespace qvk::batch {

// The record of the game's current position (the moves that led to it are not kept). False, with
// the reason in `why` and a zero record of status STATUS_ILLEGAL in `out`, when a clock does not fit
// the record's int32 fields.
bool pack_game(const game::Game& g, PackedPosition& out, std::string& why);

// What a Game loads for a record: the position Board(FEN text of the record) would hold, read
// without the text. Castling rights without their king and rook at home are dropped and a
// fullmove number of 0 reads as 1, as the Board's reader does; an en passant square that follows no
// double push is dropped, as Board.from_chess does. False, with the reason in `why`, for a row
// that holds no legal position or a negative clock, which a Board refuses.
bool game_fields(const PackedPosition& r, game::FenFields& out, std::string& why);

}  // namespace qvk::batch
