# cython: language_level=3
# Declarations of the native facade (libqvk.h). Every call that can throw is
# declared `except +` so that no C++ exception ever reaches the interpreter.

from libc.stdint cimport int64_t
from libcpp cimport bool
from libcpp.string cimport string
from libcpp.utility cimport pair
from libcpp.vector cimport vector


cdef extern from "facade/libqvk.h" namespace "qvk":
    cdef enum QVK_POSITION_STATE:
        QVK_CHECKMATE
        QVK_STALEMATE
        QVK_CHECK
        QVK_OPEN_STATE
        QVK_ILLEGAL_POSITION
        QVK_ILLEGAL_PAWN_SQUARE
        QVK_ILLEGAL_KING_CONTACT

    cdef cppclass QVKPosition:
        QVKPosition() except +
        QVKPosition(string fen) except +
        QVKPosition(const char* fen, size_t n) except +
        QVKPosition(vector[pair[int, int]] pieces, bool turn, int epsq,
                    string castling) except +
        void reload(const char* fen, size_t n) except +

        # turn() returns the core's Color; only its integer value is used.
        int turn()
        bool is_legal()
        QVK_POSITION_STATE state(int color) except +
        vector[int] moves(int color) except +

        void set_fen(string fen) except +
        string fen() except +
        void print() except +
        void put_piece(int piece, int square) except +
        void remove_piece(int square) except +
        void move_piece(int from_square, int to_square) except +

        int64_t perft(unsigned int depth) except +
        int64_t perft(unsigned int depth, int (*interrupted)() noexcept) except +
        void play_move(int from_square, int to_square, int flags) except +

    string sqstr(int index) except +


cdef class Move:
    cdef readonly int from_square
    cdef readonly int to_square
    cdef readonly int flags


cdef class Quorvik:
    cdef QVKPosition* _pos
    cdef int _initialized
