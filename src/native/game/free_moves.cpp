/*
 * Generates, tests and plays moves in python-chess's move model over a Bits snapshot, including
 * placements with no king or several kings. generate handles piece moves, castling, pawn captures,
 * pushes and en passant, each scanned from high squares down. legal_moves chooses among three
 * paths: plain generation with pin limits when not in check, evasions filtered by is_safe when its
 * one king is in check, and with several kings every pseudo-legal move played through push and
 * tested. Castling is handled internally as king onto own rook (to_chess960) and reported as a
 * two-square king step (from_chess960). push updates Bits and Counters, and remove_at and set_at
 * keep Counters' promoted bitboard in step.
 */
#include "game/free_moves.h"

namespace qvk::game {

namespace {

constexpr Bitboard ALL = ~Bitboard(0);
// python-chess numbers types from one; push turns a promotion into the core type by subtracting
// one.
constexpr int PY_PAWN = 1, PY_KNIGHT = 2, PY_BISHOP = 3, PY_ROOK = 4, PY_QUEEN = 5, PY_KING = 6;

// Appends moves, never past the end of the caller's room.
struct Out {
    PyMove* p;
    int n = 0;
    void add(int from, int to, int promotion = 0) {
        // Once FREE_MAX_MOVES are stored, further moves are dropped; n is the count written.
        if (n < FREE_MAX_MOVES) p[n++] = py_move(from, to, promotion);
    }
    void add_promotions(int from, int to) {
        // Promotions are written queen first, then rook, bishop and knight.
        for (const int t : {PY_QUEEN, PY_ROOK, PY_BISHOP, PY_KNIGHT}) add(from, to, t);
    }
    void append(const PyMove* ms, int count) {
        for (int i = 0; i < count; i++)
            if (n < FREE_MAX_MOVES) p[n++] = ms[i];
    }
};

// Square by square from h8 down, as python-chess's scan_reversed.
template <class F>
void for_each_reversed(Bitboard b, F f) {
    while (b) {
        // Taking the highest bit and clearing it visits squares from h8 toward a1.
        const int s = msb(b);
        b ^= SQUARE_BB[s];
        f(s);
    }
}

bool ep_set(const Bits& b) {
    return b.ep != NO_SQUARE && b.ep != a1;  // python-chess tests the square for truth: a1 is none
}

// python-chess indexes its square table with whatever number a broken en passant square gives.
Bitboard square_bb(int s) {
    // Masking keeps the index in 0..63; for example, with white to move and the en passant square
    // b1, 1 - 8 = -7, and -7 & 63 = 57.
    return SQUARE_BB[s & 63];
}

bool attacked_for_king(const Bits& b, Bitboard path, Bitboard occupied) {
    // Each square on the path is tested for enemy attackers, seen with the caller's occupancy.
    for (; path; path &= path - 1)
        if (attackers_mask(b, ~b.turn, lsb(path), occupied)) return true;
    return false;
}

// The king's and its rook's move python-chess writes for standard chess (e1h1 as e1g1).
PyMove from_chess960(const Bits& b, int from, int to) {
    // This applies only with a king standing on e1 or e8: a king taking its own corner rook, such
    // as e1h1, becomes e1g1.
    if (from == e1 && (b.type[KING] & SQUARE_BB[e1])) {
        if (to == h1) return py_move(e1, g1, 0);
        if (to == a1) return py_move(e1, c1, 0);
    } else if (from == e8 && (b.type[KING] & SQUARE_BB[e8])) {
        if (to == h8) return py_move(e8, g8, 0);
        if (to == a8) return py_move(e8, c8, 0);
    }
    return py_move(from, to, 0);
}

PyMove to_chess960(const Bits& b, PyMove m) {
    const int from = py_from(m), to = py_to(m);
    if (from == e1 && (b.type[KING] & SQUARE_BB[e1])) {
        // If a rook already stands on g1 or c1, the move is left as written.
        if (to == g1 && !(b.type[ROOK] & SQUARE_BB[g1])) return py_move(e1, h1, 0);
        if (to == c1 && !(b.type[ROOK] & SQUARE_BB[c1])) return py_move(e1, a1, 0);
    } else if (from == e8 && (b.type[KING] & SQUARE_BB[e8])) {
        if (to == g8 && !(b.type[ROOK] & SQUARE_BB[g8])) return py_move(e8, h8, 0);
        if (to == c8 && !(b.type[ROOK] & SQUARE_BB[c8])) return py_move(e8, a8, 0);
    }
    return m;
}

bool ep_skewered(const Bits& b, int king, int capturer) {
    // The double-pushed pawn sits one rank behind the target from the mover's side; with white to
    // move and target e6 (44), that is 44 - 8 = 36, e5.
    const int last_double = b.ep + (b.turn == WHITE ? -8 : 8);
    // This is the occupancy after the capture: the captured pawn and the capturer are gone, and
    // the target square is filled.
    const Bitboard occupancy = (b.occupied & ~square_bb(last_double) & ~SQUARE_BB[capturer]) | SQUARE_BB[b.ep];
    const Bitboard rank = MASK_RANK[rank_index(Square(king))];
    // Rooks and queens are checked only along the king's rank, where both removed pawns stood;
    // diagonals are checked in full.
    if (lookup_rook_attacks(Square(king), occupancy) & rank & b.color[~b.turn] & b.sliders_orth()) return true;
    return lookup_bishop_attacks(Square(king), occupancy) & b.color[~b.turn] & b.sliders_diag();
}

bool is_safe(const Bits& b, int king, Bitboard blockers, PyMove m) {
    const int from = py_from(m), to = py_to(m);
    // Castling moves pass as generated; any other king step must land on an unattacked square.
    if (from == king) return is_castling(b, m) || !attackers_mask(b, ~b.turn, to);
    if (is_en_passant(b, m))
        return (pin_mask(b, b.turn, from) & SQUARE_BB[to]) && !ep_skewered(b, king, from);
    // Other moves are unsafe only when a lone blocker leaves the line through the king and its
    // origin.
    return !(blockers & SQUARE_BB[from]) || (ray(from, to) & SQUARE_BB[king]);
}

// python-chess's _generate_moves: pseudo-legal moves, or with a king not in check and its slider
// blockers, the legal ones.
void generate(const Bits& b, Bitboard from_mask, Bitboard to_mask, int king, Bitboard blockers, Out& out) {
    const Color us = b.turn;
    const Bitboard ours = b.color[us];

    // Non-pawn pieces first: attacked squares not holding our own pieces.
    for_each_reversed(ours & ~b.type[PAWN] & from_mask, [&](int from) {
        Bitboard moves = attacks_mask(b, from) & ~ours & to_mask;
        if (from == king) {
            for_each_reversed(moves, [&](int to) {
                // King steps are filtered only when a king is given, since from never equals -1.
                if (!attackers_mask(b, ~us, to)) out.add(from, to);
            });
            return;
        }
        // A pinned blocker is limited to its line through the king.
        if (king >= 0 && (blockers & SQUARE_BB[from])) moves &= ray(king, from);
        for_each_reversed(moves, [&](int to) { out.add(from, to); });
    });

    // Castling is tried when from_mask holds any king; castling_moves checks colour, rank and
    // rights.
    if (from_mask & b.type[KING]) {
        PyMove castles[FREE_MAX_MOVES];
        out.append(castles, castling_moves(b, from_mask, to_mask, castles));
    }

    Bitboard pawns = b.type[PAWN] & ours & from_mask;
    if (!pawns) return;

    const Bitboard targets = b.color[~us] & to_mask;
    for_each_reversed(pawns, [&](int from) {
        // Pawn captures here reach only enemy pieces; en passant comes last.
        Bitboard moves = PAWN_ATTACKS[us][from] & targets;
        if (!moves) return;
        if (king >= 0 && (blockers & SQUARE_BB[from])) moves &= ray(king, from);
        for_each_reversed(moves, [&](int to) {
            // Reaching either back rank gives all four promotions.
            if (SQUARE_BB[to] & (MASK_RANK[0] | MASK_RANK[7]))
                out.add_promotions(from, to);
            else
                out.add(from, to);
        });
    });

    // Pinned pawns advance only along the king's file.
    if (king >= 0) pawns &= ~blockers | MASK_FILE[file_index(Square(king))];
    Bitboard single, twice;
    if (us == WHITE) {
        // A double push needs the single-push square empty, since it starts from single. White
        // keeps targets on rank index 2 or 3, and black keeps them on index 5 or 4.
        single = (pawns << 8) & ~b.occupied;
        twice = (single << 8) & ~b.occupied & (MASK_RANK[2] | MASK_RANK[3]);
    } else {
        single = (pawns >> 8) & ~b.occupied;
        twice = (single >> 8) & ~b.occupied & (MASK_RANK[5] | MASK_RANK[4]);
    }
    // to_mask is applied after the double push is built, so the middle square need not lie in it.
    single &= to_mask;
    twice &= to_mask;
    // back is the step from a target back to its pawn.
    const int back = us == WHITE ? -8 : 8;
    for_each_reversed(single, [&](int to) {
        if (SQUARE_BB[to] & (MASK_RANK[0] | MASK_RANK[7]))
            out.add_promotions(to + back, to);
        else
            out.add(to + back, to);
    });
    for_each_reversed(twice, [&](int to) { out.add(to + 2 * back, to); });

    if (ep_set(b)) {
        PyMove eps[FREE_MAX_MOVES];
        const int n = pseudo_legal_ep(b, from_mask, to_mask, eps);
        for (int i = 0; i < n; i++)
            if (king < 0 || is_safe(b, king, blockers, eps[i])) out.append(eps + i, 1);
    }
}

void evasions(const Bits& b, int king, Bitboard checkers, Bitboard from_mask, Bitboard to_mask, Out& out) {
    const Color us = b.turn;
    Bitboard attacked = 0;
    // The lines from the king through checking sliders are marked, except the checker's square.
    // This covers the squares behind the king, which attack lookups miss while the king blocks
    // them. Other attacks on king steps are left to the caller's is_safe filter.
    for_each_reversed(checkers & (b.type[BISHOP] | b.type[ROOK] | b.type[QUEEN]),
                      [&](int checker) { attacked |= ray(king, checker) & ~SQUARE_BB[checker]; });
    if (SQUARE_BB[king] & from_mask)
        for_each_reversed(PSEUDO_LEGAL_ATTACKS[KING][king] & ~b.color[us] & ~attacked & to_mask,
                          [&](int to) { out.add(king, to); });

    const int checker = msb(checkers);
    // With two checkers only king steps are possible.
    if (SQUARE_BB[checker] != checkers) return;
    // Take or block the single checker, or take a pawn that checks just after its double push.
    const Bitboard target = between(king, checker) | checkers;
    // Non-king moves that capture or block the single checker are generated without pin limits;
    // the caller filters them.
    generate(b, ~b.type[KING] & from_mask, target & to_mask, -1, 0, out);
    // A checking pawn that just double-pushed can also be taken en passant, though its target
    // square lies outside target.
    if (ep_set(b) && !(SQUARE_BB[b.ep] & target) && b.ep + (us == WHITE ? -8 : 8) == checker) {
        PyMove eps[FREE_MAX_MOVES];
        out.append(eps, pseudo_legal_ep(b, from_mask, to_mask, eps));
    }
}

bool in_check(const Bits& b) {
    return checkers_mask(b) != 0;
}

bool into_check_slow(const Bits& b, PyMove m) {
    // Castling out of check is rejected outright. Other moves are played on a copy, and the
    // original's turn is then tested.
    if (is_castling(b, m) && in_check(b)) return true;
    Bits after = b;
    Counters c{0, 1, 0};
    push(after, m, c);
    return was_into_check(after);
}

bool contains(const PyMove* ms, int n, PyMove m) {
    for (int i = 0; i < n; i++)
        if (ms[i] == m) return true;
    return false;
}

// python-chess's board primitives: a piece off a square (its type returned, -1 for none), and a
// piece onto one.
int remove_at(Bits& b, int s, Bitboard& promoted) {
    const Bitboard mask = SQUARE_BB[s];
    // Both colour sets are cleared because the removed piece's colour is not looked up.
    const int t = b.type_at(s);
    if (t < 0) return -1;
    b.type[t] ^= mask;
    b.occupied ^= mask;
    b.color[WHITE] &= ~mask;
    b.color[BLACK] &= ~mask;
    promoted &= ~mask;
    return t;
}

void set_at(Bits& b, int s, int t, Color c, bool is_promoted, Bitboard& promoted) {
    // Clearing first means the toggles below always set bits rather than flip them off.
    remove_at(b, s, promoted);
    const Bitboard mask = SQUARE_BB[s];
    b.type[t] |= mask;
    b.occupied ^= mask;
    b.color[c] ^= mask;
    if (is_promoted) promoted ^= mask;
}

}  // namespace

int pseudo_legal_moves(const Bits& b, Bitboard from_mask, Bitboard to_mask, PyMove* out) {
    Out o{out};
    // With king -1 and no blockers, generate applies no legality filtering.
    generate(b, from_mask, to_mask, -1, 0, o);
    return o.n;
}

int pseudo_legal_ep(const Bits& b, Bitboard from_mask, Bitboard to_mask, PyMove* out) {
    Out o{out};
    // The target must lie in to_mask and be empty.
    if (!ep_set(b) || !(SQUARE_BB[b.ep] & to_mask) || (SQUARE_BB[b.ep] & b.occupied)) return 0;
    const Color us = b.turn;
    const Bitboard capturers =
        b.of(us, PAWN) & from_mask & PAWN_ATTACKS[~us][b.ep] & MASK_RANK[us == WHITE ? 4 : 3];
    for_each_reversed(capturers, [&](int from) { o.add(from, b.ep); });
    return o.n;
}

int castling_moves(const Bits& b, Bitboard from_mask, Bitboard to_mask, PyMove* out) {
    Out o{out};
    const Color us = b.turn;
    const Bitboard backrank = MASK_RANK[us == WHITE ? 0 : 7];
    // Castling rights are rook squares, kept here only on the mover's back rank.
    const Bitboard candidates = b.castling & backrank & to_mask;
    if (!candidates) return 0;
    Bitboard king = b.of(us, KING) & backrank & from_mask;
    // king & (~king + 1) keeps the lowest set bit, so a single king is used.
    king &= ~king + 1;
    if (!king) return 0;
    const int king_square = lsb(king);
    for_each_reversed(candidates, [&](int candidate) {
        const Bitboard rook = SQUARE_BB[candidate];
        // On one rank, a rook whose bit is lower than the king's lies toward the a-file.
        const bool a_side = rook < king;
        const Bitboard king_to = backrank & MASK_FILE[a_side ? 2 : 6];
        const Bitboard rook_to = backrank & MASK_FILE[a_side ? 3 : 5];
        const Bitboard king_path = between(king_square, msb(king_to));
        const Bitboard rook_path = between(candidate, msb(rook_to));
        // Every square the king and rook cross or land on must be empty apart from those two. The
        // king's path and start must not be attacked with the king lifted. The king's landing
        // square must not be attacked once the rook has moved. For example, with the king on e1
        // and the rook on h1, they land on g1 and f1, and f1 is the king's path.
        if (!(((b.occupied ^ king ^ rook) & (king_path | rook_path | king_to | rook_to)) ||
              attacked_for_king(b, king_path | king, b.occupied ^ king) ||
              attacked_for_king(b, king_to, b.occupied ^ king ^ rook ^ rook_to))) {
            // With the king on e1 or e8 the move is reported in the two-square form.
            const PyMove m = from_chess960(b, king_square, candidate);
            o.add(py_from(m), py_to(m));
        }
    });
    return o.n;
}

int legal_moves(const Bits& b, Bitboard from_mask, Bitboard to_mask, PyMove* out) {
    Out o{out};
    const Bitboard kings = b.of(b.turn, KING);
    // More than one bit means several kings for the side to move.
    if (kings & (kings - 1)) {
        // Several kings: every pseudo-legal move, played out.
        PyMove pseudo[FREE_MAX_MOVES];
        const int n = pseudo_legal_moves(b, from_mask, to_mask, pseudo);
        for (int i = 0; i < n; i++)
            if (!into_check_slow(b, pseudo[i])) o.append(pseudo + i, 1);
    } else if (kings) {
        const int king = msb(kings);
        const Bitboard blockers = slider_blockers(b, king);
        const Bitboard checkers = attackers_mask(b, ~b.turn, king);
        if (checkers) {
            // Only moves of the king, of pinned pieces and en passant captures can expose the king.
            Bitboard delicate = kings | blockers;
            // An en passant capture can expose the king even from an unpinned pawn, so those
            // capturers are added.
            if (ep_set(b)) delicate |= PAWN_ATTACKS[~b.turn][b.ep] & b.type[PAWN];
            PyMove ev[FREE_MAX_MOVES];
            Out e{ev};
            evasions(b, king, checkers, from_mask, to_mask, e);
            for (int i = 0; i < e.n; i++)
                if (!(delicate & SQUARE_BB[py_from(ev[i])]) || is_safe(b, king, blockers, ev[i])) o.append(ev + i, 1);
        } else {
            generate(b, from_mask, to_mask, king, blockers, o);
        }
    } else {
        // With no king, every pseudo-legal move is legal.
        generate(b, from_mask, to_mask, -1, 0, o);
    }
    return o.n;
}

int legal_ep(const Bits& b, Bitboard from_mask, Bitboard to_mask, PyMove* out) {
    PyMove pseudo[FREE_MAX_MOVES];
    const int n = pseudo_legal_ep(b, from_mask, to_mask, pseudo);
    int k = 0;
    for (int i = 0; i < n; i++)
        if (!is_into_check(b, pseudo[i])) out[k++] = pseudo[i];
    return k;
}

bool has_legal_move(const Bits& b) {
    PyMove ms[FREE_MAX_MOVES];
    // Generation stops at the first legal move found.
    return legal_moves(b, ALL, ALL, ms) > 0;
}

bool is_castling(const Bits& b, PyMove m) {
    const int from = py_from(m), to = py_to(m);
    if (!(b.type[KING] & SQUARE_BB[from])) return false;
    const int diff = file_index(Square(from)) - file_index(Square(to));
    // A king move counts as castling if it moves more than one file or lands on one of the mover's
    // rooks.
    return diff > 1 || diff < -1 || (b.of(b.turn, ROOK) & SQUARE_BB[to]);
}

bool is_en_passant(const Bits& b, PyMove m) {
    const int from = py_from(m), to = py_to(m), diff = to - from;
    // The move must be a one-file diagonal pawn step (a difference of 7 or 9) onto the empty en
    // passant square.
    return b.ep != NO_SQUARE && b.ep == to && (b.type[PAWN] & SQUARE_BB[from]) &&
           (diff == 7 || diff == -7 || diff == 9 || diff == -9) && !(b.occupied & SQUARE_BB[to]);
}

bool is_capture(const Bits& b, PyMove m) {
    const Bitboard touched = SQUARE_BB[py_from(m)] ^ SQUARE_BB[py_to(m)];
    return (touched & b.color[~b.turn]) || is_en_passant(b, m);
}

bool is_zeroing(const Bits& b, PyMove m) {
    const Bitboard touched = SQUARE_BB[py_from(m)] ^ SQUARE_BB[py_to(m)];
    // Any pawn on either square, or an opposing piece on either square, resets the clock.
    return (touched & b.type[PAWN]) || (touched & b.color[~b.turn]);
}

bool reduces_castling_rights(const Bits& b, PyMove m) {
    const Bitboard cr = b.castling;
    const Bitboard touched = SQUARE_BB[py_from(m)] ^ SQUARE_BB[py_to(m)];
    // Rights are lost when a move touches a rights square, or when a king of a side that still has
    // back-rank rights moves or is taken.
    return (touched & cr) || ((cr & MASK_RANK[0]) && (touched & b.of(WHITE, KING))) ||
           ((cr & MASK_RANK[7]) && (touched & b.of(BLACK, KING)));
}

bool is_pseudo_legal(const Bits& b, PyMove m) {
    // 0 is the null move, which is never pseudo-legal.
    if (m == 0) return false;
    const int from = py_from(m), to = py_to(m), promotion = py_promotion(m);
    const int piece = b.type_at(from);
    if (piece < 0 || !(b.color[b.turn] & SQUARE_BB[from])) return false;
    if (promotion) {
        if (piece != PAWN) return false;
        if (rank_index(Square(to)) != (b.turn == WHITE ? 7 : 0)) return false;
    }
    if (piece == KING) {
        PyMove castles[FREE_MAX_MOVES];
        // The castling list is in the two-square form, so both e1h1 and e1g1 are matched.
        if (contains(castles, castling_moves(b, ALL, ALL, castles), from_chess960(b, from, to))) return true;
    }
    if (b.color[b.turn] & SQUARE_BB[to]) return false;
    if (piece == PAWN) {
        PyMove moves[FREE_MAX_MOVES];
        // For a pawn, moves are generated from its square to the target and the exact move,
        // promotion included, is looked for.
        return contains(moves, pseudo_legal_moves(b, SQUARE_BB[from], SQUARE_BB[to], moves), m);
    }
    // A promotion by any other piece has already been rejected.
    return attacks_mask(b, from) & SQUARE_BB[to];
}

bool is_into_check(const Bits& b, PyMove m) {
    const Bitboard kings = b.of(b.turn, KING);
    // With no king, no move can leave one in check.
    if (!kings) return false;
    if (kings & (kings - 1)) return into_check_slow(b, m);
    const int king = msb(kings);
    const Bitboard checkers = attackers_mask(b, ~b.turn, king);
    if (checkers) {
        PyMove ev[FREE_MAX_MOVES];
        Out e{ev};
        evasions(b, king, checkers, SQUARE_BB[py_from(m)], SQUARE_BB[py_to(m)], e);
        // In check, the move must appear among the evasions limited to its two squares, and it
        // must then pass is_safe.
        if (!contains(ev, e.n, m)) return true;
    }
    return !is_safe(b, king, slider_blockers(b, king), m);
}

PyMove castling_to_standard(const Bits& b, PyMove m) {
    // Promotions are returned unchanged.
    return py_promotion(m) ? m : from_chess960(b, py_from(m), py_to(m));
}

void push(Bits& b, PyMove m, Counters& c) {
    const Color us = b.turn;
    // Castling is rewritten as king onto rook before the board changes.
    m = to_chess960(b, m);
    const Square ep = b.ep;
    b.ep = NO_SQUARE;
    c.halfmove += 1;
    if (us == BLACK) c.fullmove += 1;
    // Move 0 only passes the turn, after the en passant square and counters are updated.
    if (m == 0) {
        b.turn = ~us;
        return;
    }
    if (is_zeroing(b, m)) c.halfmove = 0;

    const int from = py_from(m), to = py_to(m), promotion = py_promotion(m);
    const Bitboard from_bb = SQUARE_BB[from], to_bb = SQUARE_BB[to];
    // Promoted status is read first because remove_at clears it.
    bool is_promoted = (c.promoted & from_bb) != 0;
    int piece = remove_at(b, from, c.promoted);
    if (piece < 0) {  // nothing to move: python-chess would stop here; only the turn passes
        b.turn = ~us;
        return;
    }
    int captured = b.type_at(to);

    // Moving from or onto a rights square drops that right.
    b.castling &= ~to_bb & ~from_bb;
    if (piece == KING) {
        b.castling &= ~MASK_RANK[us == WHITE ? 0 : 7];
    } else if (captured == KING) {
        // Capturing a king on the opponent's back rank removes that side's rights.
        if (us == WHITE && rank_index(Square(to)) == 7)
            b.castling &= ~MASK_RANK[7];
        else if (us == BLACK && rank_index(Square(to)) == 0)
            b.castling &= ~MASK_RANK[0];
    }

    if (piece == PAWN) {
        const int diff = to - from;
        // A double step from the start rank sets the skipped square. For example, e2e4 goes from
        // 12 to 28 and sets 20, e3.
        if (diff == 16 && rank_index(Square(from)) == 1) {
            b.ep = Square(from + 8);
        } else if (diff == -16 && rank_index(Square(from)) == 6) {
            b.ep = Square(from - 8);
        } else if (ep != NO_SQUARE && to == ep && (diff == 7 || diff == -7 || diff == 9 || diff == -9) &&
                   captured < 0) {
            // The captured pawn lies one rank behind the target; & 63 keeps the index on the
            // board.
            remove_at(b, (to + (us == WHITE ? -8 : 8)) & 63, c.promoted);
        }
    }

    if (promotion) {
        is_promoted = true;
        // A promotion becomes the core type by subtracting one, for example 5 (queen) minus 1.
        piece = promotion - 1;
    }

    // After to_chess960, a king moving onto its own piece is castling. For example, e1h1 puts the
    // king on g1 (0 + 6) and the rook on f1 (0 + 5).
    if (piece == KING && (b.color[us] & to_bb)) {
        const bool a_side = file_index(Square(to)) < file_index(Square(from));
        remove_at(b, to, c.promoted);
        const int rank = us == WHITE ? 0 : 56;
        set_at(b, rank + (a_side ? 2 : 6), KING, us, false, c.promoted);
        set_at(b, rank + (a_side ? 3 : 5), ROOK, us, false, c.promoted);
    } else {
        set_at(b, to, piece, us, is_promoted, c.promoted);
    }
    b.turn = ~us;
}

Move describe(const Bits& b, PyMove m) {
    const Square from = Square(py_from(m)), to = Square(py_to(m));
    // The castling side follows the direction of the king's move.
    if (is_castling(b, m)) return Move(from, to, file_index(to) > file_index(from) ? OO : OOO);
    if (is_en_passant(b, m)) return Move(from, to, EN_PASSANT);
    const int capture = is_capture(b, m) ? CAPTURE_BIT : 0;
    const int promotion = py_promotion(m);
    // Knight through queen map in order from PROMOTION_KNIGHT, with the capture bit added; a queen
    // (5) gives PROMOTION_KNIGHT + 3 + capture.
    if (promotion >= PY_KNIGHT && promotion <= PY_QUEEN)
        return Move(from, to, MoveFlags(PROMOTION_KNIGHT + (promotion - PY_KNIGHT) + capture));
    (void)PY_PAWN;
    (void)PY_KING;
    return Move(from, to, MoveFlags(capture));
}

}  // namespace qvk::game
