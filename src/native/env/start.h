#pragma once

// Records at the start of a game, and the checks a record from outside passes before any call
// trusts it.

#include <string>

#include "env/record.h"
#include "env/rules.h"

namespace qvk::env {

// The record of a game starting at p (a legal position). Castling rights without their king and
// rook at home are dropped, as a Board reading FEN text drops them, and so is an en passant square
// that follows no double push. False, with why, when the game is already over by `rules`.
bool start_record(Position& p, Rules rules, GameRecord& out, std::string& why);

// Whether r is a record the env could have made: every field in range, a legal position, boards
// that name pieces, the current key matching the position. False, with why.
bool validate(const GameRecord& r, Position& scratch, std::string& why);

}  // namespace qvk::env
