#include "facade/libqvk.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "core/bitboard.h"

namespace qvk {

namespace {
// Messages carry a fixed prefix followed by the offending value in decimal.
std::string with_value(const char* prefix, int value) { return prefix + std::to_string(value); }

bool on_board(int square) { return square >= 0 && square < NSQUARES; }

// Every constructor starts from the empty position. Copying one is cheaper than constructing one,
// which initialises every history record one by one.
const Position& empty_position() {
    static const Position empty;
    return empty;
}
}  // namespace

std::string sqstr(int index) {
    if (index < 0 || index > NO_SQUARE) throw std::out_of_range(with_value("Square index must be 0-64, got ", index));
    return SQSTR[index];
}

QVKPosition::QVKPosition() : _position(empty_position()) { _load_fen(DEFAULT_FEN, std::strlen(DEFAULT_FEN)); }

QVKPosition::QVKPosition(std::string fen) : QVKPosition(fen.data(), fen.size()) {}

QVKPosition::QVKPosition(const char* fen, size_t n) : _position(empty_position()) { reload(fen, n); }

void QVKPosition::reload(const char* fen, size_t n) {
    try {
        _load_fen(fen, n);
    } catch (const std::exception& e) {
        throw std::invalid_argument(std::string("Failed to initialize position from FEN: ") + e.what());
    }
}

QVKPosition::QVKPosition(std::vector<std::pair<int, int>> pieces, bool turn, int epsq, std::string castling)
    : _position(empty_position()) {
    if (epsq < 0 || epsq > NO_SQUARE) throw std::invalid_argument(with_value("Invalid en passant square: ", epsq));
    std::vector<std::pair<Piece, Square>> list;
    list.reserve(pieces.size());
    for (const auto& [piece, square] : pieces) {
        if (piece < 0 || piece >= NPIECES || !on_board(square))
            throw std::invalid_argument("Invalid piece or square in piece list");
        list.emplace_back(Piece(piece), Square(square));
    }
    try {
        Position::set_position(std::move(list), turn ? WHITE : BLACK, std::move(castling), Square(epsq), _position);
        _init();
    } catch (const std::exception& e) {
        throw std::invalid_argument(std::string("Failed to set position: ") + e.what());
    }
}

// Loads into this (fresh) object; only the constructors use it.
void QVKPosition::_load_fen(const char* fen, size_t n) {
    try {
        Position::set(fen, n, _position);
        _init();
    } catch (const std::exception&) {
        throw std::invalid_argument("Invalid FEN string: " + std::string(fen, n));
    }
}

// The text is read into a scratch position first, so a failure leaves this one and its state as
// they were; on success it is read again in place (a position is not assignable).
void QVKPosition::set_fen(std::string fen) {
    try {
        Position scratch;
        Position::set(fen, scratch);
        Position::set(fen, _position);
        _init();
    } catch (const std::exception&) {
        throw std::invalid_argument("Invalid FEN string: " + fen);
    }
}

void QVKPosition::print() const { std::cout << _position; }

void QVKPosition::_init() {
    if (turn() == WHITE)
        _states<WHITE>();
    else
        _states<BLACK>();
}

QVK_POSITION_STATE QVKPosition::state(int color) const {
    if (color != WHITE && color != BLACK) throw std::invalid_argument("Color must be 0 (WHITE) or 1 (BLACK)");
    return _state;
}

std::vector<int> QVKPosition::moves(int color) {
    if (color == WHITE) return _moves<WHITE>();
    if (color == BLACK) return _moves<BLACK>();
    throw std::invalid_argument("Color must be 0 (WHITE) or 1 (BLACK)");
}

// The core's rules, asked one at a time in the facade's order.
bool QVKPosition::_illegal_pawn() const { return pawns_on_backrank(PieceSets(_position)); }

bool QVKPosition::_illegal_check() const { return opposite_check(PieceSets(_position), turn()); }

bool QVKPosition::_king_contact() const { return kings_adjacent(PieceSets(_position)); }

// The generator assumes one king a side; anything else is no chess position.
bool QVKPosition::_kings_missing_or_extra() const { return king_errors(PieceSets(_position)) != 0; }

void QVKPosition::put_piece(int piece, int square) {
    if (!on_board(square)) throw std::out_of_range(with_value("Square index out of bounds: ", square));
    if (piece < 0 || piece >= NPIECES) throw std::invalid_argument(with_value("Invalid piece type: ", piece));
    const Square s = Square(square);
    if (_position.at(s) != NO_PIECE) _position.remove_piece(s);
    _position.put_piece(Piece(piece), s);
    _init();
}

void QVKPosition::remove_piece(int square) {
    if (!on_board(square)) throw std::out_of_range(with_value("Square index out of bounds: ", square));
    _position.remove_piece(Square(square));
    _init();
}

namespace {
void check_squares(int from, int to) {
    if (!on_board(from) || !on_board(to))
        throw std::out_of_range("Square index out of bounds. Must be 0-63, got from=" + std::to_string(from) +
                                ", to=" + std::to_string(to));
}
}  // namespace

void QVKPosition::move_piece(int from, int to) {
    check_squares(from, to);
    if (_position.at(Square(from)) == NO_PIECE)
        throw std::invalid_argument(with_value("No piece at source square ", from));
    if (from != to) {
        const Piece p = _position.at(Square(from));
        _position.remove_piece(Square(from));
        // The occupant of `to` leaves the board entirely, bitboard and hash included.
        if (_position.at(Square(to)) != NO_PIECE) _position.remove_piece(Square(to));
        _position.put_piece(p, Square(to));
    }
    _init();
}

int64_t QVKPosition::perft(unsigned int depth) { return turn() == WHITE ? _perft<WHITE>(depth) : _perft<BLACK>(depth); }

int64_t QVKPosition::perft(unsigned int depth, int (*interrupted)()) {
    const auto ask = [](const void* f) { return (*static_cast<int (*const*)()>(f))(); };
    PerftInterrupt stop{ask, &interrupted};
    return turn() == WHITE ? _perft<WHITE>(depth, &stop) : _perft<BLACK>(depth, &stop);
}

namespace {
bool is_listed(Position& p, int from, int to, int flags) {
    Move list[MAX_MOVES];
    const Move* end = p.generate_legals(list);
    return std::any_of(static_cast<const Move*>(list), end, [&](Move m) { return m.from() == from && m.to() == to && m.flags() == flags; });
}
}  // namespace

void QVKPosition::play_move(int from, int to, int flags) {
    check_squares(from, to);
    const Square f = Square(from), t = Square(to);
    if (_position.at(f) == NO_PIECE) throw std::invalid_argument(with_value("No piece at source square ", from));

    // Only a listed move of the side to move is played; anything else would corrupt the board.
    const bool listed = is_legal() && is_listed(_position, from, to, flags);
    if (!listed)
        throw std::invalid_argument("Illegal move: from=" + std::to_string(from) + ", to=" + std::to_string(to) +
                                    ", flags=" + std::to_string(flags));

    // The nameless values 6 and 7 belong to no side, so the move saw their squares as empty; take
    // them off where a piece lands, keeping board, bitboards and hash in step.
    const auto clear_nameless = [this](Square s) {
        const Piece q = _position.at(s);
        if (q == Piece(6) || q == Piece(7)) _position.remove_piece(s);
    };
    clear_nameless(t);
    if (flags == OO) clear_nameless(turn() == WHITE ? f1 : f8);
    if (flags == OOO) clear_nameless(turn() == WHITE ? d1 : d8);

    // A game may run on for ever: re-base the history instead of running out of records.
    if (_position.ply() >= MAX_PLY) _position.rebase_history();
    // The clocks come from FEN text and may already stand at the largest int: they stop there.
    qvk::play_move(_position, Move(f, t, MoveFlags(flags)));
    _init();
}

}  // namespace qvk
