#include "game/san.h"

#include <cstring>
#include <initializer_list>

namespace qvk::game {

namespace {

bool is_file(char c) {
    return c >= 'a' && c <= 'h';
}
bool is_rank(char c) {
    return c >= '1' && c <= '8';
}
bool in_set(char c, const char* set) {
    return c != '\0' && std::strchr(set, c) != nullptr;
}

// python-chess's piece-type number (1 pawn ... 6 king) of a piece letter, either case.
int piece_number(char c) {
    const char lower = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    return int(std::strchr("pnbrqk", lower) - "pnbrqk") + 1;
}

bool equals(const char* s, size_t n, const char* text) {
    return std::strlen(text) == n && std::memcmp(s, text, n) == 0;
}

bool equals_any(const char* s, size_t n, std::initializer_list<const char*> texts) {
    for (const char* t : texts)
        if (equals(s, n, t)) return true;
    return false;
}

// The groups of ^([NBKRQ])?([a-h])?([1-8])?[\-x]?([a-h][1-8])(=?[nbrqkNBRQK])?[\+#]?\Z, matched
// with the regular expression engine's backtracking order (each optional part tried present first),
// so that the groups come out as python-chess's parse_san sees them.
struct SanGroups {
    char piece = 0, file = 0, rank = 0, promotion = 0;
    int to = -1;
};

bool match(const char* s, size_t n, int step, size_t i, SanGroups& g) {
    switch (step) {
        case 0:
            if (i < n && in_set(s[i], "NBKRQ")) {
                g.piece = s[i];
                if (match(s, n, 1, i + 1, g)) return true;
            }
            g.piece = 0;
            return match(s, n, 1, i, g);
        case 1:
            if (i < n && is_file(s[i])) {
                g.file = s[i];
                if (match(s, n, 2, i + 1, g)) return true;
            }
            g.file = 0;
            return match(s, n, 2, i, g);
        case 2:
            if (i < n && is_rank(s[i])) {
                g.rank = s[i];
                if (match(s, n, 3, i + 1, g)) return true;
            }
            g.rank = 0;
            return match(s, n, 3, i, g);
        case 3:
            if (i < n && (s[i] == '-' || s[i] == 'x') && match(s, n, 4, i + 1, g)) return true;
            return match(s, n, 4, i, g);
        case 4:
            if (i + 1 < n && is_file(s[i]) && is_rank(s[i + 1])) {
                g.to = 8 * (s[i + 1] - '1') + (s[i] - 'a');
                return match(s, n, 5, i + 2, g);
            }
            return false;
        case 5:
            if (i + 1 < n && s[i] == '=' && in_set(s[i + 1], "nbrqkNBRQK")) {
                g.promotion = s[i + 1];
                if (match(s, n, 6, i + 2, g)) return true;
            }
            if (i < n && in_set(s[i], "nbrqkNBRQK")) {
                g.promotion = s[i];
                if (match(s, n, 6, i + 1, g)) return true;
            }
            g.promotion = 0;
            return match(s, n, 6, i, g);
        case 6:
            if (i < n && (s[i] == '+' || s[i] == '#') && match(s, n, 7, i + 1, g)) return true;
            return match(s, n, 7, i, g);
        default:
            return i == n;
    }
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

SanResult parse_san(Game& g, const char* s, size_t n) {
    SanGroups gr;
    if (!match(s, n, 0, 0, gr)) {
        if (equals_any(s, n, {"O-O", "O-O+", "O-O#", "0-0", "0-0+", "0-0#"})) return castle(g, OO);
        if (equals_any(s, n, {"O-O-O", "O-O-O+", "O-O-O#", "0-0-0", "0-0-0+", "0-0-0#"}))
            return castle(g, OOO);
        if (equals_any(s, n, {"--", "Z0", "0000", "@@@@"})) return result(SanStatus::NULL_MOVE);
        if (std::memchr(s, ',', n)) return result(SanStatus::MULTI_LEG);
        return result(SanStatus::INVALID);
    }

    const Position& pos = g.position();
    const Color us = g.turn();
    const int to = gr.to;
    const int promotion = gr.promotion ? piece_number(gr.promotion) : 0;
    Bitboard from_mask = ~Bitboard(0);
    if (gr.file) from_mask &= MASK_FILE[gr.file - 'a'];
    if (gr.rank) from_mask &= MASK_RANK[gr.rank - '1'];

    if (gr.piece) {
        from_mask &= pos.bitboard_of(us, PieceType(piece_number(gr.piece) - 1));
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
    } else {
        from_mask &= pos.bitboard_of(WHITE, PAWN) | pos.bitboard_of(BLACK, PAWN);
        // A pawn capture names the file it comes from.
        if (!gr.file) from_mask &= MASK_FILE[file_index(Square(to))];
    }

    // The destination may not hold an own piece, which leaves castling out.
    const Bitboard own = pos.all_pieces(us);
    if (own & SQUARE_BB[to]) return result(SanStatus::ILLEGAL);
    const Move* ms = g.legal_moves();
    int found = -1;
    for (int i = 0, count = g.legal_count(); i < count; i++) {
        const Move m = ms[i];
        if (m.to() != to || !(from_mask & SQUARE_BB[m.from()]) || m.flags() == OO ||
            m.flags() == OOO)
            continue;
        if (py_promotion(to_py_move(m)) != promotion) continue;
        if (found >= 0) return result(SanStatus::AMBIGUOUS);
        found = i;
    }
    return found >= 0 ? result(SanStatus::MOVE, ms[found], found) : result(SanStatus::ILLEGAL);
}

UciStatus parse_uci(const char* s, size_t n, PyMove& out) {
    if (equals(s, n, "0000")) return UciStatus::NULL_MOVE;
    if (n == 4 && s[1] == '@')
        return in_set(s[0], "pnbrqkPNBRQK") && is_file(s[2]) && is_rank(s[3]) ? UciStatus::DROP
                                                                              : UciStatus::INVALID;
    if (n < 4 || n > 5) return UciStatus::LENGTH;
    if (!is_file(s[0]) || !is_rank(s[1]) || !is_file(s[2]) || !is_rank(s[3]))
        return UciStatus::INVALID;
    int promotion = 0;
    if (n == 5) {
        if (!in_set(s[4], "pnbrqk")) return UciStatus::INVALID;
        promotion = piece_number(s[4]);
    }
    const int from = 8 * (s[1] - '1') + (s[0] - 'a'), to = 8 * (s[3] - '1') + (s[2] - 'a');
    if (from == to && from != a1) return UciStatus::SAME_SQUARES;
    out = py_move(from, to, promotion);
    // "a1a1" is python-chess's Move(A1, A1): the null move, as "0000" is.
    return out == 0 ? UciStatus::NULL_MOVE : UciStatus::MOVE;
}

}  // namespace qvk::game
