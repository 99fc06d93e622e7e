/*
 * Turns a loaded position into a fresh record, or checks a record handed in from outside.
 * start_record first makes p consistent by dropping castling rights and an en passant square it
 * cannot have, rebases its history, then packs it and refuses a game that is already over.
 * validate checks the position, the counters and flags, then the boards and keys. It unpacks into
 * p first because the en passant and last-key checks read p, with the skipped square written into
 * p's history.
 */
#include "env/start.h"

#include "batch/legality.h"
#include "env/step.h"

namespace qvk::env {

namespace {

// Whether ep is none or a square a double push of the side not to move just skipped.
bool ep_possible(const Position& p, Square ep) {
    // NO_SQUARE always passes, so a position without an en passant square is never refused here.
    return ep == NO_SQUARE || ep_follows_double_push(PieceSets(p), p.turn(), ep);
}

// Indexed by Termination value, so the entries must keep the enum's order.
const char* TERMINATION_TEXT[TERMINATIONS] = {
    "not over", "checkmate", "insufficient material", "stalemate", "100 halfmoves without a pawn move or capture",
    "threefold repetition", "the step limit", "an illegal action"};

}  // namespace

bool start_record(Position& p, Rules rules, GameRecord& out, std::string& why) {
    // 1. Rights and en passant square that the position cannot have.
    p.history[p.ply()].entry = castling_entry(live_castling_rights(p));
    // An impossible square is dropped quietly rather than refused, unlike the negative clock
    // below.
    if (!ep_possible(p, ep_square(p))) p.history[p.ply()].epsq = NO_SQUARE;
    if (p.halfmove < 0 || p.fullmove < 0) {
        why = "negative clock";
        return false;
    }
    // Rebased as GameRecord::play does after each move, so the moves played later fit the core's
    // history.
    p.rebase_history();
    // 2. The record, unless the game is over already.
    out.start(p);
    Move moves[MAX_MOVES];
    const int count = legal_moves(p, moves);
    const bool check = p.in_check();
    // With key_count 1, occurrences returns 1, so a fresh record is never over by repetition.
    const Termination t = judge(out, p, count, check, rules);
    if (t != NOT_OVER) {
        // For example "the game is already over: stalemate".
        why = std::string("the game is already over: ") + TERMINATION_TEXT[t];
        return false;
    }
    return true;
}

bool validate(const GameRecord& r, Position& p, std::string& why) {
    // 1. The position.
    if (!unpack(r.position, p, why)) {
        why = "position: " + why;
        return false;
    }
    if (const char* reason = batch::illegal_reason(p)) {
        why = std::string("position: illegal position: ") + reason;
        return false;
    }
    // Equal to what start_record produces, so a record with rights whose king or rook has left
    // home is refused.
    if (r.position.castling != live_castling_rights(p)) {
        why = "position: castling rights without their king and rook at home";
        return false;
    }
    // skipped runs 0-64, where 64 means none; anything above 64 is refused before it is cast to a
    // Square.
    if (r.skipped > NO_SQUARE || !ep_possible(p, Square(r.skipped))) {
        why = "skipped: a square that follows no double push (or 64 for none), got " + std::to_string(r.skipped);
        return false;
    }
    // legal_ep_square reads the history entry, so it must hold the skipped square first.
    p.history[p.ply()].epsq = Square(r.skipped);
    // A skipped square that no capture can use must leave ep at 64.
    if (r.position.ep != legal_ep_square(p)) {
        why = "position: ep must be the skipped square where an en passant capture is legal, else 64";
        return false;
    }
    if (r.position.halfmove < 0 || r.position.fullmove < 0) {
        why = "position: negative clock";
        return false;
    }
    // 2. The counters and flags.
    if (r.steps < 0) {
        why = "steps must not be negative, got " + std::to_string(r.steps);
        return false;
    }
    if (r.termination >= TERMINATIONS) {
        why = "termination must be 0-" + std::to_string(TERMINATIONS - 1) + ", got " + std::to_string(r.termination);
        return false;
    }
    const bool illegal = r.termination == ILLEGAL_ACTION;
    if (illegal ? r.illegal_action < 0 || r.illegal_action >= ACTIONS : r.illegal_action != -1) {
        why = "illegal_action must be " + std::string(illegal ? "0-4671 when termination is 7" : "-1") +
              ", got " + std::to_string(r.illegal_action);
        return false;
    }
    if (r.history_count >= HISTORY) {
        why = "history_count must be 0-" + std::to_string(HISTORY - 1) + ", got " + std::to_string(r.history_count);
        return false;
    }
    if (r.key_count < 1 || r.key_count > WINDOW) {
        why = "key_count must be 1-" + std::to_string(WINDOW) + ", got " + std::to_string(r.key_count);
        return false;
    }
    // With history_count 2 only bits 0-2 may be set, so repeated >> 3 must be zero.
    if (r.repeated >> (r.history_count + 1)) {
        why = "repeated marks a position the history does not hold";
        return false;
    }
    if (r.window_ep & ~(EP_ANY | EP_LEGAL | PGX_INITIAL)) {
        why = "window_ep must be 0-7, got " + std::to_string(r.window_ep);
        return false;
    }
    for (const uint8_t b : r.reserved)
        if (b) {
            why = "reserved bytes must be zero";
            return false;
        }
    // 3. The boards and keys: every board names pieces, nothing past the counts.
    for (int s = 0; s < HISTORY - 1; s++) {
        const uint64_t* b = r.history[s];
        if (s >= r.history_count) {
            if (b[0] | b[1] | b[2] | b[3]) {
                why = "history[" + std::to_string(s) + "] must be zero past history_count";
                return false;
            }
            continue;
        }
        const Bitboard occupied = b[0] | b[1] | b[2];
        // Code 7 in the three low planes names no piece, and neither does the colour plane set on
        // an empty square.
        if ((b[0] & b[1] & b[2]) | (b[3] & ~occupied)) {
            why = "history[" + std::to_string(s) + "] holds a piece code that names no piece";
            return false;
        }
    }
    // Records are compared as bytes, so unused keys must stay zero.
    for (int i = r.key_count; i < WINDOW; i++)
        if (r.keys[i]) {
            why = "keys must be zero past key_count";
            return false;
        }
    // Needs p as unpacked above, since the key covers placement, side to move and castling rights.
    if (r.keys[r.key_count - 1] != position_key(p)) {
        why = "the last key is not the position's";
        return false;
    }
    return true;
}

}  // namespace qvk::env
