#include "game/san.h"

#include <cstring>
#include <initializer_list>

#include "core/move_legality.h"

namespace qvk::game {

namespace {

bool is_file(char c) {
    return c >= 'a' && c <= 'h';
}
bool is_rank(char c) {
    return c >= '1' && c <= '8';
}
bool is_piece_letter(char c) {
    return c == 'N' || c == 'B' || c == 'K' || c == 'R' || c == 'Q';
}

// python-chess's piece-type number (1 pawn ... 6 king) of a piece letter, either case; 0 for any
// other character.
int piece_number(char c) {
    switch (c | 0x20) {
    case 'p': return 1;
    case 'n': return 2;
    case 'b': return 3;
    case 'r': return 4;
    case 'q': return 5;
    case 'k': return 6;
    default: return 0;
    }
}

bool is_promotion_letter(char c) {
    return c != 'p' && c != 'P' && piece_number(c) != 0;
}

bool equals(const char* s, size_t n, const char* text) {
    return std::strlen(text) == n && std::memcmp(s, text, n) == 0;
}

bool equals_any(const char* s, size_t n, std::initializer_list<const char*> texts) {
    for (const char* t : texts)
        if (equals(s, n, t)) return true;
    return false;
}

// The groups of ^([NBKRQ])?([a-h])?([1-8])?[\-x]?([a-h][1-8])(=?[nbrqkNBRQK])?[\+#]?\Z as
// python-chess's parse_san sees them. A text can match in one way only (the optional parts have
// disjoint characters, and the destination ends in the only digit after the origin), so reading the
// suffix, promotion and destination from the end and the rest from the start finds that way.
struct SanGroups {
    char piece = 0, file = 0, rank = 0, promotion = 0;
    int to = -1;
};

bool match(const char* s, size_t n, SanGroups& g) {
    size_t end = n;
    if (end && (s[end - 1] == '+' || s[end - 1] == '#')) end--;
    if (end && is_promotion_letter(s[end - 1])) {
        g.promotion = s[--end];
        if (end && s[end - 1] == '=') end--;
    }
    if (end < 2 || !is_file(s[end - 2]) || !is_rank(s[end - 1])) return false;
    g.to = 8 * (s[end - 1] - '1') + (s[end - 2] - 'a');
    end -= 2;
    size_t i = 0;
    if (i < end && is_piece_letter(s[i])) g.piece = s[i++];
    if (i < end && is_file(s[i])) g.file = s[i++];
    if (i < end && is_rank(s[i])) g.rank = s[i++];
    if (i < end && (s[i] == '-' || s[i] == 'x')) i++;
    return i == end;
}

// A castling move written as the king's two-square step (e1g1 for the h1 rook): python-chess's
// generation selects it by the rook's square, so it never counts as going to its own to-square.
bool castles_by_corner(Move m) {
    const int from = m.from(), to = m.to();
    return (m.flags() == OO || m.flags() == OOO) && (from == e1 || from == e8) && (to == from + 2 || to == from - 2);
}

SanResult result(SanStatus status, Move m = Move(0), int index = -1) {
    return SanResult{status, m, index, 0, 0, 0, 0};
}

SanResult castle(Game& g, MoveFlags kind) {
    const Move* ms = g.legal_moves();
    for (int i = 0, n = g.legal_count(); i < n; i++)
        if (ms[i].flags() == kind) return result(SanStatus::MOVE, ms[i], i);
    return result(SanStatus::ILLEGAL);
}

// The move of a piece of `kind` (a pawn when the SAN names none) onto `to` from a square of
// `from_mask`, as python-chess matches it against the legal moves: the pieces of that kind that
// reach `to` by their own movement are the candidates, and each counts when the move is legal.
// A pawn move onto the last rank must name its new piece (knight to queen), any other move none.
// The destination may not hold an own piece, which leaves castling out.
template <Color Us>
SanResult resolve_move(const Position& pos, PieceType kind, Square to, int promotion, Bitboard from_mask) {
    constexpr Color Them = ~Us;
    constexpr Direction Up = direction_seen_from(Us, NORTH);
    const Bitboard own = pos.all_pieces<Us>(), occupied = own | pos.all_pieces<Them>();
    if (own & SQUARE_BB[to]) return result(SanStatus::ILLEGAL);
    const bool capture = occupied & SQUARE_BB[to];
    const bool last_rank = rank_index(to) == rank_seen_from(Us, 7);
    Bitboard origins = 0;
    bool en_passant = false;
    if (kind == PAWN) {
        if (last_rank ? (promotion < KNIGHT + 1 || promotion > QUEEN + 1) : promotion != 0)
            return result(SanStatus::ILLEGAL);
        const Bitboard pawns = pos.bitboard_of(Us, PAWN);
        if (capture) {
            origins = PAWN_ATTACKS[Them][to] & pawns;
        } else if (to == pos.history[pos.ply()].epsq && movegen::en_passant_possible<Us>(pos, to)) {
            origins = PAWN_ATTACKS[Them][to] & pawns;
            en_passant = true;
        } else if (rank_index(to) != rank_seen_from(Us, 0)) {
            const Square one = to - Up;
            if (pawns & SQUARE_BB[one])
                origins = SQUARE_BB[one];
            else if (!(occupied & SQUARE_BB[one]) && rank_index(to) == rank_seen_from(Us, 3))
                origins = pawns & SQUARE_BB[one - Up];
        }
    } else {
        if (promotion) return result(SanStatus::ILLEGAL);
        origins = lookup_attacks(kind, to, occupied) & pos.bitboard_of(Us, kind);
    }

    Move found(0);
    int count = 0;
    for (Bitboard b = origins & from_mask; b;) {
        const Square from = pop_first_square(b);
        MoveFlags flags = capture ? CAPTURE : QUIET;
        if (en_passant)
            flags = EN_PASSANT;
        else if (kind == PAWN && last_rank)
            flags = MoveFlags((capture ? CAPTURE_PROMOTION_KNIGHT : PROMOTION_KNIGHT) + promotion - (KNIGHT + 1));
        else if (kind == PAWN && int(to) - int(from) == 2 * int(Up))
            flags = DOUBLE_PUSH;
        const Move m(from, to, flags);
        if (!(en_passant ? en_passant_legal<Us>(pos, from) : king_safe_after<Us>(pos, m))) continue;
        if (++count > 1) return result(SanStatus::AMBIGUOUS);
        found = m;
    }
    return count ? result(SanStatus::MOVE, found) : result(SanStatus::ILLEGAL);
}

// The same by python-chess's own route, matching the legal moves: for a game whose position the
// core's generator cannot play (an edited board), whose moves only the game lists.
SanResult resolve_listed(Game& g, PieceType kind, Square to, int promotion, Bitboard from_mask) {
    const Position& pos = g.position();
    if (pos.all_pieces(g.turn()) & SQUARE_BB[to]) return result(SanStatus::ILLEGAL);
    from_mask &= kind == PAWN ? pos.bitboard_of(WHITE, PAWN) | pos.bitboard_of(BLACK, PAWN)
                              : pos.bitboard_of(g.turn(), kind);
    const Move* ms = g.legal_moves();
    int found = -1;
    for (int i = 0, count = g.legal_count(); i < count; i++) {
        const Move m = ms[i];
        if (m.to() != to || !(from_mask & SQUARE_BB[m.from()]) || m.flags() == OO || m.flags() == OOO) continue;
        if (py_promotion(to_py_move(m)) != promotion) continue;
        if (found >= 0) return result(SanStatus::AMBIGUOUS);
        found = i;
    }
    return found >= 0 ? result(SanStatus::MOVE, ms[found], found) : result(SanStatus::ILLEGAL);
}

}  // namespace

int write_san(Game& g, Move m, char* out, bool long_form) {
    char* p = out;
    const Position& pos = g.position();
    const MoveFlags kind = m.flags();
    const Square from = m.from(), to = m.to();
    if (kind == OO || kind == OOO) {
        const char* text = kind == OO ? "O-O" : "O-O-O";
        const size_t len = std::strlen(text);
        std::memcpy(p, text, len);
        p += len;
    } else {
        const Piece pc = pos.at(from);
        const bool capture = kind & CAPTURE_BIT;
        if (piece_type_of(pc) != PAWN) *p++ = "PNBRQK"[piece_type_of(pc)];
        if (long_form) {
            *p++ = char('a' + file_index(from));
            *p++ = char('1' + rank_index(from));
        } else if (piece_type_of(pc) != PAWN) {
            // Other pieces of the same kind that can go to the same square decide what to add.
            Bitboard others = 0;
            const Move* ms = g.legal_moves();
            for (int i = 0, n = g.legal_count(); i < n; i++)
                if (ms[i].to() == to && ms[i].from() != from && pos.at(ms[i].from()) == pc &&
                    !castles_by_corner(ms[i]))
                    others |= SQUARE_BB[ms[i].from()];
            if (others) {
                bool file = false, rank = false;
                if (others & MASK_RANK[rank_index(from)]) file = true;
                if (others & MASK_FILE[file_index(from)])
                    rank = true;
                else
                    file = true;
                if (file) *p++ = char('a' + file_index(from));
                if (rank) *p++ = char('1' + rank_index(from));
            }
        } else if (capture) {
            *p++ = char('a' + file_index(from));
        }
        if (capture)
            *p++ = 'x';
        else if (long_form)
            *p++ = '-';
        *p++ = char('a' + file_index(to));
        *p++ = char('1' + rank_index(to));
        if (kind & PROMOTION_BIT) {
            *p++ = '=';
            *p++ = "NBRQ"[kind & 3];
        }
    }
    const int check = g.check_after(m);
    if (check == 2)
        *p++ = '#';
    else if (check == 1)
        *p++ = '+';
    return int(p - out);
}

SanResult resolve_san(Game& g, const char* s, size_t n) {
    SanGroups gr;
    if (!match(s, n, gr)) {
        if (equals_any(s, n, {"O-O", "O-O+", "O-O#", "0-0", "0-0+", "0-0#"})) return castle(g, OO);
        if (equals_any(s, n, {"O-O-O", "O-O-O+", "O-O-O#", "0-0-0", "0-0-0+", "0-0-0#"}))
            return castle(g, OOO);
        if (equals_any(s, n, {"--", "Z0", "0000", "@@@@"})) return result(SanStatus::NULL_MOVE);
        if (std::memchr(s, ',', n)) return result(SanStatus::MULTI_LEG);
        return result(SanStatus::INVALID);
    }

    const Position& pos = g.position();
    const int to = gr.to;
    const int promotion = gr.promotion ? piece_number(gr.promotion) : 0;
    Bitboard from_mask = ~Bitboard(0);
    if (gr.file) from_mask &= MASK_FILE[gr.file - 'a'];
    if (gr.rank) from_mask &= MASK_RANK[gr.rank - '1'];

    PieceType kind = PAWN;
    if (gr.piece) {
        kind = PieceType(piece_number(gr.piece) - 1);
    } else if (gr.file && gr.rank) {
        // A fully given move, pawn or not (castling included): python-chess's find_move, which
        // makes a pawn's step onto the last rank a queen promotion unless told otherwise.
        const int from = 8 * (gr.rank - '1') + (gr.file - 'a');
        const Piece pc = pos.at(Square(from));
        int sought = promotion;
        if (!sought && pc != NO_PIECE && piece_type_of(pc) == PAWN &&
            (SQUARE_BB[to] & (MASK_RANK[0] | MASK_RANK[7])))
            sought = QUEEN + 1;
        const int i = g.find(from, to, sought);
        if (i < 0) {
            int sought_to = to;
            if (!sought && pc != NO_PIECE && piece_type_of(pc) == KING) {
                if ((from == e1 && to == h1) || (from == e8 && to == h8))
                    sought_to = from + 2;
                else if ((from == e1 && to == a1) || (from == e8 && to == a8))
                    sought_to = from - 2;
            }
            return SanResult{SanStatus::NO_MATCHING, Move(0), -1, from, to, sought_to, sought};
        }
        if (sought != promotion) return result(SanStatus::MISSING_PROMOTION);
        return result(SanStatus::MOVE, g.legal_moves()[i], i);
    } else if (!gr.file) {
        // A pawn capture names the file it comes from.
        from_mask &= MASK_FILE[file_index(Square(to))];
    }
    if (g.is_free()) return resolve_listed(g, kind, Square(to), promotion, from_mask);
    return g.turn() == WHITE ? resolve_move<WHITE>(pos, kind, Square(to), promotion, from_mask)
                             : resolve_move<BLACK>(pos, kind, Square(to), promotion, from_mask);
}

SanResult parse_san(Game& g, const char* s, size_t n) {
    SanResult r = resolve_san(g, s, n);
    if (r.status == SanStatus::MOVE && r.index < 0) {
        const Move* ms = g.legal_moves();
        for (int i = 0, count = g.legal_count(); i < count && r.index < 0; i++)
            if (ms[i] == r.move) r.index = i;
    }
    return r;
}

UciStatus parse_uci(const char* s, size_t n, PyMove& out) {
    if (equals(s, n, "0000")) return UciStatus::NULL_MOVE;
    if (n == 4 && s[1] == '@')
        return piece_number(s[0]) != 0 && is_file(s[2]) && is_rank(s[3]) ? UciStatus::DROP
                                                                              : UciStatus::INVALID;
    if (n < 4 || n > 5) return UciStatus::LENGTH;
    if (!is_file(s[0]) || !is_rank(s[1]) || !is_file(s[2]) || !is_rank(s[3]))
        return UciStatus::INVALID;
    int promotion = 0;
    if (n == 5) {
        if (s[4] < 'a' || !piece_number(s[4])) return UciStatus::INVALID;
        promotion = piece_number(s[4]);
    }
    const int from = 8 * (s[1] - '1') + (s[0] - 'a'), to = 8 * (s[3] - '1') + (s[2] - 'a');
    if (from == to && from != a1) return UciStatus::SAME_SQUARES;
    out = py_move(from, to, promotion);
    // "a1a1" is python-chess's Move(A1, A1): the null move, as "0000" is.
    return out == 0 ? UciStatus::NULL_MOVE : UciStatus::MOVE;
}

}  // namespace qvk::game
