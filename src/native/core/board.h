#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "attacks.h"
#include "bitboard.h"
#include "move.h"
#include "types.h"
#include "zobrist.h"

// =============================================================================================
// Position state and hashing
// =============================================================================================

// Castling rights live in UndoInfo::entry: a wing may still castle while neither its king square
// nor its rook square has been entered.
const Bitboard WHITE_OO_MASK = 0x90;
const Bitboard WHITE_OOO_MASK = 0x11;
const Bitboard WHITE_OO_BLOCKERS_AND_ATTACKERS_MASK = 0x60;
const Bitboard WHITE_OOO_BLOCKERS_AND_ATTACKERS_MASK = 0x0e;
const Bitboard BLACK_OO_MASK = 0x9000000000000000;
const Bitboard BLACK_OOO_MASK = 0x1100000000000000;
const Bitboard BLACK_OO_BLOCKERS_AND_ATTACKERS_MASK = 0x6000000000000000;
const Bitboard BLACK_OOO_BLOCKERS_AND_ATTACKERS_MASK = 0x0e00000000000000;
const Bitboard ALL_CASTLING_MASK = 0x9100000000000091;

template <Color C> constexpr Bitboard oo_mask() { return C == WHITE ? WHITE_OO_MASK : BLACK_OO_MASK; }
template <Color C> constexpr Bitboard ooo_mask() { return C == WHITE ? WHITE_OOO_MASK : BLACK_OOO_MASK; }
template <Color C> constexpr Bitboard oo_blockers_mask() {
    return C == WHITE ? WHITE_OO_BLOCKERS_AND_ATTACKERS_MASK : BLACK_OO_BLOCKERS_AND_ATTACKERS_MASK;
}
template <Color C> constexpr Bitboard ooo_blockers_mask() {
    return C == WHITE ? WHITE_OOO_BLOCKERS_AND_ATTACKERS_MASK : BLACK_OOO_BLOCKERS_AND_ATTACKERS_MASK;
}

// One history record: what a move cannot recompute when it is taken back.
struct UndoInfo {
    Bitboard entry;  // squares entered since loading, plus the homes of rights absent at load
    Piece captured;  // piece taken by the move that led here
    Square epsq;     // square a double push skipped on the move that led here

    constexpr UndoInfo() : entry(0), captured(NO_PIECE), epsq(NO_SQUARE) {}
    constexpr UndoInfo(Bitboard e, Piece c, Square ep) : entry(e), captured(c), epsq(ep) {}
    UndoInfo(const UndoInfo&) = default;
    UndoInfo& operator=(const UndoInfo&) = default;
};

// The history holds plies 0..MAX_PLY.
constexpr int HISTORY_SIZE = 256;
constexpr int MAX_PLY = HISTORY_SIZE - 1;

// =============================================================================================
// Position
// =============================================================================================

class Position {
    Bitboard piece_bb[NPIECES];
    Piece board[NSQUARES];
    Color side_to_play;
    int game_ply;
    uint64_t hash;

public:
    UndoInfo history[HISTORY_SIZE];
    Bitboard checkers;  // left behind by generate_legals
    Bitboard pinned;    // left behind by generate_legals
    int halfmove;
    int fullmove;

    Position();
    Position(const Position&) = default;
    Position& operator=(const Position&) = delete;

    // Placement primitives: nothing is checked; callers keep squares in 0..63, pieces in 0..14.
    inline void put_piece(Piece pc, Square s) {
        board[s] = pc;
        piece_bb[pc] |= SQUARE_BB[s];
        hash ^= zobrist::zobrist_table[pc][s];
    }

    // On an empty square this still toggles the hash by the NO_PIECE key of the square.
    inline void remove_piece(Square s) {
        hash ^= zobrist::zobrist_table[board[s]][s];
        piece_bb[board[s]] &= ~SQUARE_BB[s];
        board[s] = NO_PIECE;
    }

    // A capture: `to` holds the piece being taken.
    inline void move_piece(Square from, Square to) {
        const Piece p = board[from], q = board[to];
        hash ^= zobrist::zobrist_table[p][from] ^ zobrist::zobrist_table[p][to] ^
                zobrist::zobrist_table[q][to];
        const Bitboard mask = SQUARE_BB[from] | SQUARE_BB[to];
        piece_bb[p] ^= mask;
        piece_bb[q] &= ~mask;
        board[to] = p;
        board[from] = NO_PIECE;
    }

    // A step onto an empty square.
    inline void move_piece_quiet(Square from, Square to) {
        const Piece p = board[from];
        hash ^= zobrist::zobrist_table[p][from] ^ zobrist::zobrist_table[p][to];
        piece_bb[p] ^= SQUARE_BB[from] | SQUARE_BB[to];
        board[to] = p;
        board[from] = NO_PIECE;
    }

    Bitboard bitboard_of(Piece pc) const { return piece_bb[pc]; }
    Bitboard bitboard_of(Color c, PieceType pt) const { return piece_bb[piece_of(c, pt)]; }
    Piece at(Square s) const { return board[s]; }
    Color turn() const { return side_to_play; }
    int ply() const { return game_ply; }
    uint64_t get_hash() const { return hash; }

    // The hash recomputed from the board, the oracle for the incremental one.
    uint64_t compute_hash() const;

    // Makes the current history record record 0, so a long game never runs out of records.
    // Moves before it can no longer be taken back.
    void rebase_history() {
        history[0] = history[game_ply];
        game_ply = 0;
    }

    template <Color C> Bitboard all_pieces() const {
        return piece_bb[piece_of(C, PAWN)] | piece_bb[piece_of(C, KNIGHT)] |
               piece_bb[piece_of(C, BISHOP)] | piece_bb[piece_of(C, ROOK)] |
               piece_bb[piece_of(C, QUEEN)] | piece_bb[piece_of(C, KING)];
    }
    template <Color C> Bitboard diagonal_sliders() const {
        return piece_bb[piece_of(C, BISHOP)] | piece_bb[piece_of(C, QUEEN)];
    }
    template <Color C> Bitboard orthogonal_sliders() const {
        return piece_bb[piece_of(C, ROOK)] | piece_bb[piece_of(C, QUEEN)];
    }
    // The mover's pieces other than the king that attack s.
    template <Color C> Bitboard attackers_from(Square s, Bitboard occ) const {
        return (PAWN_ATTACKS[~C][s] & piece_bb[piece_of(C, PAWN)]) |
               (PSEUDO_LEGAL_ATTACKS[KNIGHT][s] & piece_bb[piece_of(C, KNIGHT)]) |
               (lookup_bishop_attacks(s, occ) & diagonal_sliders<C>()) |
               (lookup_rook_attacks(s, occ) & orthogonal_sliders<C>());
    }

    // Loading and FEN text.
    static void set(const std::string& fen, Position& p);
    std::string fen() const;
    static void set_position(std::vector<std::pair<Piece, Square>> pieces, Color side,
                             std::string castling, Square epsq, Position& p);

    // Moves: play requires a move that generate_legals lists for C, the side to move; undo the
    // last move played by C.
    template <Color C> void play(Move m);
    template <Color C> void undo(Move m);

    template <Color Us> Move* generate_legals(Move* list) { return generate<Us, WRITE>(list); }
    // The number of moves generate_legals would write, without writing them. The buffer is only
    // an anchor for the pointer arithmetic and is never touched.
    template <Color Us> int count_legals() {
        Move anchor[MAX_MOVES];
        return int(generate<Us, COUNT>(anchor) - anchor);
    }
    // The same count using the population count instruction: call only when CPU_HAS_POPCNT.
    template <Color Us> __attribute__((target("popcnt"))) int count_legals_popcnt() {
        Move anchor[MAX_MOVES];
        return int(generate<Us, COUNT_POPCNT>(anchor) - anchor);
    }
    template <Color Us, GenMode Mode> __attribute__((always_inline)) inline Move* generate(Move* list);
    template <Color C> bool in_check() const;

    friend std::ostream& operator<<(std::ostream& os, const Position& p);

private:
    // Places pc on s, taking off whatever stood there first so board, bitboards and hash agree.
    void place(Piece pc, Square s) {
        if (board[s] != NO_PIECE) remove_piece(s);
        put_piece(pc, s);
    }
    bool en_passant_possible(Square epsq, Color us) const;
    template <Color Us> bool en_passant_safe(Square from, Square epsq, Square king) const;
};

std::ostream& operator<<(std::ostream& os, const Position& p);

// =============================================================================================
// Making and unmaking moves
// =============================================================================================

template <Color C> inline void Position::play(const Move m) {
    constexpr Direction Up = direction_seen_from(C, NORTH);
    const Square from = m.from(), to = m.to();

    // 1-3. New ply; its record starts from the last one plus the two squares of this move.
    side_to_play = ~side_to_play;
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
        put_piece(piece_of(C, PieceType((type & 3) + 1)), to);
        break;
    case CAPTURE:
        history[game_ply].captured = board[to];
        move_piece(from, to);
        break;
    case CAPTURE_PROMOTION_KNIGHT:
    case CAPTURE_PROMOTION_BISHOP:
    case CAPTURE_PROMOTION_ROOK:
    case CAPTURE_PROMOTION_QUEEN:
        remove_piece(from);
        history[game_ply].captured = board[to];
        remove_piece(to);
        put_piece(piece_of(C, PieceType((type & 3) + 1)), to);
        break;
    default:  // 9 and 11 name no kind
        break;
    }
}

template <Color C> inline void Position::undo(const Move m) {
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
    side_to_play = ~side_to_play;
    --game_ply;
}

// =============================================================================================
// Legal move generation
// =============================================================================================

// Writing stores each move at `list` and advances it; counting only advances the pointer by the
// number of moves a set stands for, so the pointer difference is the count and nothing is stored.
// All modes walk the same steps, so a count is always the length of the written list.

// The sets counted at perft leaves hold a few squares each: clearing bit by bit beats the
// bit-parallel count when there is no population count instruction.
template <GenMode Mode> inline int count_moves(Bitboard b) {
#if defined(__POPCNT__)
    return __builtin_popcountll(b);
#else
    if constexpr (Mode == COUNT_POPCNT) return __builtin_popcountll(b);
    return count_bits_sparse(b);
#endif
}

template <GenMode Mode> inline Move* add_one(Move* list, Move m) {
    if constexpr (Mode == WRITE) *list = m;
    return list + 1;
}

// One move of kind F from `from` to each square of `to`, by increasing destination.
template <MoveFlags F, GenMode Mode> inline Move* add_moves(Square from, Bitboard to, Move* list) {
    if constexpr (Mode != WRITE) return list + count_moves<Mode>(to);
    while (to) *list++ = Move(from, pop_first_square(to), F);
    return list;
}

// A piece's quiet moves, then its captures.
template <GenMode Mode>
inline Move* add_targets(Square from, Bitboard targets, Bitboard quiet, Bitboard capture, Move* list) {
    if constexpr (Mode != WRITE) return list + count_moves<Mode>(targets & (quiet | capture));
    list = add_moves<QUIET, WRITE>(from, targets & quiet, list);
    return add_moves<CAPTURE, WRITE>(from, targets & capture, list);
}

// Four moves to one destination, knight first.
template <bool Capture, GenMode Mode> inline Move* add_promotions(Square from, Square to, Move* list) {
    if constexpr (Mode != WRITE) return list + 4;
    constexpr int base = Capture ? CAPTURE_PROMOTION_KNIGHT : PROMOTION_KNIGHT;
    *list++ = Move(from, to, MoveFlags(base));
    *list++ = Move(from, to, MoveFlags(base + 1));
    *list++ = Move(from, to, MoveFlags(base + 2));
    *list++ = Move(from, to, MoveFlags(base + 3));
    return list;
}

// Promotions from one pawn to each square of `to`.
template <bool Capture, GenMode Mode> inline Move* add_promotion_targets(Square from, Bitboard to, Move* list) {
    if constexpr (Mode != WRITE) return list + 4 * count_moves<Mode>(to);
    while (to) list = add_promotions<Capture, WRITE>(from, pop_first_square(to), list);
    return list;
}

// A pawn group: one move of kind F to each square of `to`, from the square Back steps behind.
template <MoveFlags F, int Back, GenMode Mode> inline Move* add_pawn_moves(Bitboard to, Move* list) {
    if constexpr (Mode != WRITE) return list + count_moves<Mode>(to);
    while (to) {
        const Square s = pop_first_square(to);
        *list++ = Move(Square(s - Back), s, F);
    }
    return list;
}

template <bool Capture, int Back, GenMode Mode> inline Move* add_pawn_promotions(Bitboard to, Move* list) {
    if constexpr (Mode != WRITE) return list + 4 * count_moves<Mode>(to);
    while (to) {
        const Square s = pop_first_square(to);
        list = add_promotions<Capture, WRITE>(Square(s - Back), s, list);
    }
    return list;
}

template <Color C> inline bool Position::in_check() const {
    const Square k = first_square(piece_bb[piece_of(C, KING)]);
    const Bitboard all = all_pieces<WHITE>() | all_pieces<BLACK>();
    return (PAWN_ATTACKS[C][k] & piece_bb[piece_of(~C, PAWN)]) |
           (PSEUDO_LEGAL_ATTACKS[KNIGHT][k] & piece_bb[piece_of(~C, KNIGHT)]) |
           (lookup_bishop_attacks(k, all) & diagonal_sliders<~C>()) |
           (lookup_rook_attacks(k, all) & orthogonal_sliders<~C>());
}

// En passant belongs to the side to move, and only a square that a double push of the enemy can
// just have skipped counts: on the mover's sixth rank, empty, with the square the pawn left empty
// and the enemy pawn just beyond. A bogus square from FEN text is stored and written back but
// never captures anything.
inline bool Position::en_passant_possible(Square epsq, Color us) const {
    if (epsq == NO_SQUARE || side_to_play != us || board[epsq] != NO_PIECE) return false;
    if (us == WHITE)
        return rank_index(epsq) == 5 && board[epsq - NORTH] == BLACK_PAWN && board[epsq + NORTH] == NO_PIECE;
    return rank_index(epsq) == 2 && board[epsq + NORTH] == WHITE_PAWN && board[epsq - NORTH] == NO_PIECE;
}

// With the capturer on the en passant square and both pawns off their squares, no enemy slider
// may see the king. This is the rank case of two pawns vanishing at once, and also covers the
// diagonal openings that only inconsistent FEN text can create.
template <Color Us> inline bool Position::en_passant_safe(Square from, Square epsq, Square king) const {
    constexpr Color Them = ~Us;
    constexpr Direction Up = direction_seen_from(Us, NORTH);
    const Bitboard occ = ((all_pieces<WHITE>() | all_pieces<BLACK>()) ^ SQUARE_BB[from] ^
                          SQUARE_BB[epsq - Up]) |
                         SQUARE_BB[epsq];
    return !(lookup_rook_attacks(king, occ) & orthogonal_sliders<Them>()) &&
           !(lookup_bishop_attacks(king, occ) & diagonal_sliders<Them>());
}

// Writes every legal move of Us from `list` on and returns the end. The order is part of the
// interface: king moves; then either captures of a checking pawn or knight, or en passant,
// castling, pinned pieces, and the free pieces and pawns in fixed groups.
template <Color Us, GenMode Mode> inline Move* Position::generate(Move* list) {
    constexpr Color Them = ~Us;
    constexpr Direction Up = direction_seen_from(Us, NORTH);
    constexpr Direction UpLeft = direction_seen_from(Us, NORTH_WEST);  // first capture direction
    constexpr Direction UpRight = direction_seen_from(Us, NORTH_EAST);
    constexpr Bitboard Rank7 = MASK_RANK[rank_seen_from(Us, 6)];
    constexpr Bitboard Rank3 = MASK_RANK[rank_seen_from(Us, 2)];
    constexpr Piece OurPawn = piece_of(Us, PAWN);

    // 1. Sets.
    const Bitboard us_bb = all_pieces<Us>();
    const Bitboard them_bb = all_pieces<Them>();
    const Bitboard all = us_bb | them_bb;
    const Square our_king = first_square(piece_bb[piece_of(Us, KING)]);
    const Square their_king = first_square(piece_bb[piece_of(Them, KING)]);
    const Bitboard our_diag = diagonal_sliders<Us>(), our_orth = orthogonal_sliders<Us>();
    const Bitboard their_diag = diagonal_sliders<Them>(), their_orth = orthogonal_sliders<Them>();

    // 2. Danger: the king is lifted off the board so it cannot hide behind itself on a line.
    Bitboard danger = pawn_set_attacks<Them>(piece_bb[piece_of(Them, PAWN)]) |
                      PSEUDO_LEGAL_ATTACKS[KING][their_king];
    Bitboard bb = piece_bb[piece_of(Them, KNIGHT)];
    while (bb) danger |= PSEUDO_LEGAL_ATTACKS[KNIGHT][pop_first_square(bb)];
    const Bitboard occ_without_king = all ^ SQUARE_BB[our_king];
    bb = their_diag;
    while (bb) danger |= lookup_bishop_attacks(pop_first_square(bb), occ_without_king);
    bb = their_orth;
    while (bb) danger |= lookup_rook_attacks(pop_first_square(bb), occ_without_king);

    // 3. King moves come first in every case.
    bb = PSEUDO_LEGAL_ATTACKS[KING][our_king] & ~(us_bb | danger);
    list = add_targets<Mode>(our_king, bb, ~them_bb, them_bb, list);

    // 4. Checkers and pins. Looking from the king with only enemy pieces as blockers finds each
    // line's first enemy piece; the own pieces in between decide check (none) or pin (one).
    Bitboard found_checkers = (PSEUDO_LEGAL_ATTACKS[KNIGHT][our_king] & piece_bb[piece_of(Them, KNIGHT)]) |
                              (PAWN_ATTACKS[Us][our_king] & piece_bb[piece_of(Them, PAWN)]);
    Bitboard candidates = (lookup_rook_attacks(our_king, them_bb) & their_orth) |
                          (lookup_bishop_attacks(our_king, them_bb) & their_diag);
    Bitboard found_pinned = 0;
    while (candidates) {
        const Square s = pop_first_square(candidates);
        const Bitboard between = SQUARES_BETWEEN_BB[our_king][s] & us_bb;
        if (between == 0)
            found_checkers |= SQUARE_BB[s];
        else if ((between & (between - 1)) == 0)
            found_pinned |= between;
    }
    checkers = found_checkers;
    pinned = found_pinned;
    const Bitboard not_pinned = ~found_pinned;

    const Square epsq = history[game_ply].epsq;
    const bool ep = en_passant_possible(epsq, Us);

    Bitboard capture_mask, quiet_mask;

    // 5. Two checkers or more: only the king moves.
    if (found_checkers & (found_checkers - 1)) return list;

    if (found_checkers) {
        // 6. Single check.
        const Square checker_square = first_square(found_checkers);
        const Piece checker = board[checker_square];

        if (checker == piece_of(Them, PAWN) || checker == piece_of(Them, KNIGHT)) {
            // 6.1 The pawn that just made its double push can be taken en passant.
            if (checker == piece_of(Them, PAWN) && ep && checker_square == epsq - Up) {
                bb = PAWN_ATTACKS[Them][epsq] & piece_bb[OurPawn] & not_pinned;
                while (bb) {
                    const Square s = pop_first_square(bb);
                    if (en_passant_safe<Us>(s, epsq, our_king)) list = add_one<Mode>(list, Move(s, epsq, EN_PASSANT));
                }
            }
            // 6.2 Otherwise only taking the checker helps; all attackers together by square.
            bb = attackers_from<Us>(checker_square, all) & not_pinned;
            while (bb) {
                const Square s = pop_first_square(bb);
                if (board[s] == OurPawn && rank_index(s) == rank_seen_from(Us, 6))
                    list = add_promotions<true, Mode>(s, checker_square, list);
                else
                    list = add_one<Mode>(list, Move(s, checker_square, CAPTURE));
            }
            return list;
        }

        // 6.3 A slider: take it or step between.
        capture_mask = found_checkers;
        quiet_mask = SQUARES_BETWEEN_BB[our_king][checker_square];
    } else {
        // 7. No check.
        capture_mask = them_bb;
        quiet_mask = ~all;

        // 7.1 En passant: free pawns first, then at most one pawn pinned along the capture's line.
        if (ep) {
            Bitboard takers = PAWN_ATTACKS[Them][epsq] & piece_bb[OurPawn];
            bb = takers & not_pinned;
            while (bb) {
                const Square s = pop_first_square(bb);
                if (en_passant_safe<Us>(s, epsq, our_king)) list = add_one<Mode>(list, Move(s, epsq, EN_PASSANT));
            }
            bb = takers & found_pinned & LINE[epsq][our_king];
            if (bb) {
                const Square s = first_square(bb);
                if (en_passant_safe<Us>(s, epsq, our_king)) list = add_one<Mode>(list, Move(s, epsq, EN_PASSANT));
            }
        }

        // 7.2 Castling: the right, a free and safe path (bb/b8 may be attacked), and the king and
        // rook really on their home squares.
        const Bitboard entry = history[game_ply].entry;
        constexpr Square KingHome = Us == WHITE ? e1 : e8;
        constexpr Piece OurKing = piece_of(Us, KING), OurRook = piece_of(Us, ROOK);
        if (!(entry & oo_mask<Us>()) && !((all | danger) & oo_blockers_mask<Us>()) &&
            board[KingHome] == OurKing && board[Us == WHITE ? h1 : h8] == OurRook)
            list = add_one<Mode>(list, Move(KingHome, Us == WHITE ? g1 : g8, OO));
        if (!(entry & ooo_mask<Us>()) &&
            !((all | (danger & ~SQUARE_BB[Us == WHITE ? b1 : b8])) & ooo_blockers_mask<Us>()) &&
            board[KingHome] == OurKing && board[Us == WHITE ? a1 : a8] == OurRook)
            list = add_one<Mode>(list, Move(KingHome, Us == WHITE ? c1 : c8, OOO));

        // 7.3 Pinned sliders move along their pin line. Pinned knights never move.
        bb = found_pinned & (our_diag | our_orth);
        while (bb) {
            const Square s = pop_first_square(bb);
            const Bitboard targets = lookup_attacks(piece_type_of(board[s]), s, all) & LINE[our_king][s];
            list = add_targets<Mode>(s, targets, quiet_mask, capture_mask, list);
        }

        // 7.4 Pinned pawns: captures of the pinner, pushes along a file pin.
        bb = found_pinned & piece_bb[OurPawn];
        while (bb) {
            const Square s = pop_first_square(bb);
            const Bitboard line = LINE[our_king][s];
            if (rank_index(s) == rank_seen_from(Us, 6)) {
                Bitboard bb2 = PAWN_ATTACKS[Us][s] & capture_mask & line;
                list = add_promotion_targets<true, Mode>(s, bb2, list);
            } else {
                list = add_moves<CAPTURE, Mode>(s, PAWN_ATTACKS[Us][s] & them_bb & line, list);
                const Bitboard one = shift_toward<Up>(SQUARE_BB[s]) & ~all & line;
                if (one) {
                    list = add_one<Mode>(list, Move(s, s + Up, QUIET));
                    if (shift_toward<Up>(one & Rank3) & ~all & line) list = add_one<Mode>(list, Move(s, s + Up + Up, DOUBLE_PUSH));
                }
            }
        }
    }

    // 8. Free pieces.
    bb = piece_bb[piece_of(Us, KNIGHT)] & not_pinned;
    while (bb) {
        const Square s = pop_first_square(bb);
        const Bitboard targets = PSEUDO_LEGAL_ATTACKS[KNIGHT][s];
        list = add_targets<Mode>(s, targets, quiet_mask, capture_mask, list);
    }
    bb = our_diag & not_pinned;
    while (bb) {
        const Square s = pop_first_square(bb);
        const Bitboard targets = lookup_bishop_attacks(s, all);
        list = add_targets<Mode>(s, targets, quiet_mask, capture_mask, list);
    }
    bb = our_orth & not_pinned;
    while (bb) {
        const Square s = pop_first_square(bb);
        const Bitboard targets = lookup_rook_attacks(s, all);
        list = add_targets<Mode>(s, targets, quiet_mask, capture_mask, list);
    }

    // 8.4 Pawns in groups, each group by destination square.
    const Bitboard free_pawns = piece_bb[OurPawn] & not_pinned;
    bb = free_pawns & ~Rank7;
    Bitboard singles = shift_toward<Up>(bb) & ~all;
    const Bitboard doubles = shift_toward<Up>(singles & Rank3) & quiet_mask;  // the single step may miss the mask
    singles &= quiet_mask;
    list = add_pawn_moves<QUIET, Up, Mode>(singles, list);
    list = add_pawn_moves<DOUBLE_PUSH, 2 * Up, Mode>(doubles, list);
    list = add_pawn_moves<CAPTURE, UpLeft, Mode>(shift_toward<UpLeft>(bb) & capture_mask, list);
    list = add_pawn_moves<CAPTURE, UpRight, Mode>(shift_toward<UpRight>(bb) & capture_mask, list);

    bb = free_pawns & Rank7;
    if (bb) {
        list = add_pawn_promotions<false, Up, Mode>(shift_toward<Up>(bb) & quiet_mask, list);
        list = add_pawn_promotions<true, UpLeft, Mode>(shift_toward<UpLeft>(bb) & capture_mask, list);
        list = add_pawn_promotions<true, UpRight, Mode>(shift_toward<UpRight>(bb) & capture_mask, list);
    }

    // 9.
    return list;
}

// The legal moves of Us, built around one generate_legals call. The slots are not cleared: only
// the written part is ever read.
template <Color Us> class MoveList {
public:
    explicit MoveList(Position& p) : last(p.generate_legals<Us>(list)) {}

    const Move* begin() const { return list; }
    const Move* end() const { return last; }
    size_t size() const { return size_t(last - list); }

private:
    Move list[MAX_MOVES];
    Move* last;
};
