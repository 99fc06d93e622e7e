# cython: language_level=3
# Declarations of the native batch layer (src/native/batch/batch.h) for batch.pyx. Every call
# that can throw is declared `except +`; the calls run without the GIL.

from libc.stdint cimport int32_t, int64_t, uint8_t, uint16_t
from libcpp cimport bool
from libcpp.string cimport string
from libcpp.vector cimport vector

from quorvik._board cimport FenFields, Game
from quorvik._boundary cimport Poll


cdef extern from "core/packed.h" namespace "qvk" nogil:
    cdef cppclass PackedPosition:
        pass


cdef extern from "core/actions.h" namespace "qvk" nogil:
    const int ACTIONS


cdef extern from "batch/batch.h" namespace "qvk::batch" nogil:

    cdef struct Text:
        const char* data
        size_t size

    cdef cppclass Rows:
        const PackedPosition* packed
        const Text* fens
        size_t n

    cdef cppclass Options:
        bool mark
        int threads
        Poll poll

    cdef cppclass Outcome:
        bool cancelled
        int64_t bad_row
        string reason

    cdef cppclass MoveTable:
        vector[int32_t] counts
        size_t total()
        void write(int32_t* values, int64_t* offsets, int threads) except +

    cdef cppclass TextTable:
        vector[uint8_t] lengths
        vector[string] chunks
        size_t chunk

    const int PLANES
    const int PLANE_CELLS

    Outcome from_fens(const Rows& rows, PackedPosition* out, const Options& o) except +
    Outcome to_fens(const Rows& rows, TextTable& table, const Options& o) except +
    Outcome classify(const Rows& rows, int32_t* counts, uint8_t* states, uint8_t* checks,
                     const Options& o) except +
    Outcome perft(const Rows& rows, int depth, int64_t* out, const Options& o) except +
    Outcome legal_moves(const Rows& rows, bool actions, MoveTable& table, const Options& o) except +
    Outcome play(const Rows& rows, const int64_t* triples, const int64_t* actions,
                 PackedPosition* out, const Options& o) except +
    Outcome action_mask(const Rows& rows, bool bits, uint8_t* out, const Options& o) except +
    Outcome actions_to_moves(const Rows& rows, const int64_t* actions, int32_t* out,
                             const Options& o) except +
    Outcome moves_to_actions(const Rows& rows, const int64_t* triples, int32_t* out,
                             const Options& o) except +
    Outcome uci_to_moves(const Rows& rows, const Text* ucis, int32_t* out, const Options& o) except +
    Outcome planes(const Rows& rows, bool mover_view, uint8_t* out_bytes, float* out_floats,
                   const Options& o) except +
    int move_uci(int64_t from_square, int64_t to_square, int64_t flags, char* out)


cdef extern from "batch/boards.h" namespace "qvk::batch":
    bool pack_game(const Game& g, PackedPosition& out, string& why) except +
    bool game_fields(const PackedPosition& r, FenFields& out, string& why) except +
