/*
 * Plays and undoes one move for a known colour, with untemplated wrappers that pick the colour
 * from the side to play. play advances game_ply and writes a fresh history record. That record's
 * entry gathers every from- and to-square played so far, and the castling step of the generator
 * tests it. undo reads the record of the current ply for the captured piece and then steps back
 * one ply. Moves must therefore be undone in reverse order of play.
 */
#pragma once

// Making and unmaking moves: play and undo, mirror images for the two colours. Neither checks
// anything; debug builds check that a sound position stays sound.

#include "core/check.h"
#include "core/move.h"
#include "core/position.h"
#include "core/types.h"

template <Color C> QVK_INLINE void Position::play(const Move m) {
    QVK_KEEPS_CONSISTENT(*this, "play");
    constexpr Direction Up = direction_seen_from(C, NORTH);
    const Square from = m.from(), to = m.to();

    // 1-3. New ply; its record starts from the last one plus the two squares of this move.
    side_to_play = ~side_to_play;
    // history is indexed by game_ply. The new record inherits the previous entry set and clears
    // captured and epsq, so an en passant square lasts one ply only.
    ++game_ply;
    history[game_ply] =
        UndoInfo(history[game_ply - 1].entry | SQUARE_BB[from] | SQUARE_BB[to], NO_PIECE, NO_SQUARE);

    // 4. Act by kind.
    const MoveFlags type = m.flags();
    switch (type) {
    case QUIET:
        move_piece_quiet(from, to);
        break;
    case DOUBLE_PUSH:
        move_piece_quiet(from, to);
        // The skipped square: for a white push from e2, from + Up is e3.
        history[game_ply].epsq = from + Up;
        break;
    case OO:
        if (C == WHITE) {
            move_piece_quiet(e1, g1);
            move_piece_quiet(h1, f1);
        } else {
            move_piece_quiet(e8, g8);
            move_piece_quiet(h8, f8);
        }
        break;
    case OOO:
        if (C == WHITE) {
            move_piece_quiet(e1, c1);
            move_piece_quiet(a1, d1);
        } else {
            move_piece_quiet(e8, c8);
            move_piece_quiet(a8, d8);
        }
        break;
    case EN_PASSANT:
        move_piece_quiet(from, to);
        remove_piece(to - Up);
        break;
    case PROMOTION_KNIGHT:
    case PROMOTION_BISHOP:
    case PROMOTION_ROOK:
    case PROMOTION_QUEEN:
        remove_piece(from);
        // The kind's two low bits plus one give the piece type; PROMOTION_QUEEN, 0b0111, gives 3 +
        // 1 = 4.
        put_piece(piece_of(C, PieceType((type & 3) + 1)), to);
        break;
    case CAPTURE:
        // Read before move_piece overwrites the destination; undo puts this piece back.
        history[game_ply].captured = board[to];
        move_piece(from, to);
        break;
    case CAPTURE_PROMOTION_KNIGHT:
    case CAPTURE_PROMOTION_BISHOP:
    case CAPTURE_PROMOTION_ROOK:
    case CAPTURE_PROMOTION_QUEEN:
        remove_piece(from);
        // Taken before remove_piece(to) empties the square.
        history[game_ply].captured = board[to];
        remove_piece(to);
        put_piece(piece_of(C, PieceType((type & 3) + 1)), to);
        break;
    default:  // 9 and 11 name no kind
        break;
    }
}

// C is the colour that played m, and game_ply must still be the ply that play created, because the
// captured piece is read from that record.
template <Color C> QVK_INLINE void Position::undo(const Move m) {
    QVK_KEEPS_CONSISTENT(*this, "undo");
    constexpr Direction Up = direction_seen_from(C, NORTH);
    const Square from = m.from(), to = m.to();
    const MoveFlags type = m.flags();
    switch (type) {
    case QUIET:
    case DOUBLE_PUSH:
        move_piece_quiet(to, from);
        break;
    case OO:
        if (C == WHITE) {
            move_piece_quiet(g1, e1);
            move_piece_quiet(f1, h1);
        } else {
            move_piece_quiet(g8, e8);
            move_piece_quiet(f8, h8);
        }
        break;
    case OOO:
        if (C == WHITE) {
            move_piece_quiet(c1, e1);
            move_piece_quiet(d1, a1);
        } else {
            move_piece_quiet(c8, e8);
            move_piece_quiet(d8, a8);
        }
        break;
    case EN_PASSANT:
        move_piece_quiet(to, from);
        // The pawn taken stood one step behind the destination and belongs to the other colour.
        put_piece(piece_of(~C, PAWN), to - Up);
        break;
    case PROMOTION_KNIGHT:
    case PROMOTION_BISHOP:
    case PROMOTION_ROOK:
    case PROMOTION_QUEEN:
        remove_piece(to);
        put_piece(piece_of(C, PAWN), from);
        break;
    case CAPTURE:
        move_piece_quiet(to, from);
        put_piece(history[game_ply].captured, to);
        break;
    case CAPTURE_PROMOTION_KNIGHT:
    case CAPTURE_PROMOTION_BISHOP:
    case CAPTURE_PROMOTION_ROOK:
    case CAPTURE_PROMOTION_QUEEN:
        remove_piece(to);
        put_piece(piece_of(C, PAWN), from);
        put_piece(history[game_ply].captured, to);
        break;
    default:
        break;
    }
    // Side and ply are restored last because the captured lookups above need the ply of the move.
    side_to_play = ~side_to_play;
    --game_ply;
}

inline void Position::play(Move m) { side_to_play == WHITE ? play<WHITE>(m) : play<BLACK>(m); }
// play has already flipped side_to_play, so the colour that made the move is the opposite of the
// side now to play.
inline void Position::undo(Move m) { side_to_play == WHITE ? undo<BLACK>(m) : undo<WHITE>(m); }
