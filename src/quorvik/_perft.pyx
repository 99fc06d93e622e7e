# cython: language_level=3, binding=True, embedsignature=False
# cython: always_allow_keywords=True, autotestdict=False
# cython: c_string_type=unicode, c_string_encoding=utf8
# distutils: language = c++
"""Native side of quorvik.perft: the perft table, work plans and threaded counting.

Arguments are checked by quorvik.perft; this module only converts them.
"""

from cpython.exc cimport PyErr_CheckSignals
from libc.stdint cimport uint16_t, uint64_t
from libcpp cimport bool
from libcpp.string cimport string
from libcpp.utility cimport pair
from libcpp.vector cimport vector
from quorvik._boundary cimport Poll, SignalPoll, qvk_guard_methods
from quorvik._core cimport initialise_core

initialise_core()


cdef extern from "<chrono>" namespace "std::chrono" nogil:
    cdef cppclass milliseconds:
        milliseconds(long long)


cdef extern from "parallel/workers.h" namespace "qvk" nogil:
    cdef cppclass CancelToken:
        pass


cdef extern from "perft/table.h" namespace "qvk::perft":
    cdef cppclass PerftTable:
        PerftTable(uint64_t nbytes) except +
        size_t buckets()
        size_t bytes()


cdef extern from "perft/plan.h":
    cdef cppclass CMove "Move":
        int from_ "from"()
        int to()
        int flags()


cdef extern from "perft/plan.h" namespace "qvk::perft":
    cdef cppclass PlanItem:
        string fen
        vector[pair[int, uint64_t]] paths

    cdef cppclass Plan:
        int split
        vector[CMove] root_moves
        vector[PlanItem] items

    int MAX_SPLIT
    bool make_plan(const string& fen, int max_split, size_t min_items, bool divide, Plan& out,
                   CancelToken& cancel, const Poll& poll) except + nogil


cdef extern from "perft/deep_perft.h" namespace "qvk::perft" nogil:
    ctypedef struct u128 "qvk::perft::u128":  # a 128-bit count, passed through
        pass

    cdef cppclass ProgressPoll:
        pass

    bool count_positions(const vector[string]& fens, const vector[uint64_t]& weights, int depth,
                         PerftTable& table, int threads, CancelToken& cancel, vector[u128]& counts,
                         const ProgressPoll& poll, milliseconds interval, int root_ply) except +


cdef extern from "perft_glue.h" namespace "qvk_py":
    ProgressPoll progress_poll(SignalPoll& signals, object progress)
    object int_from_u128(u128 v)


MAX_SPLIT_DEPTH = MAX_SPLIT


cdef class Table:
    """A perft table of a given size in bytes (rounded down to 64-byte buckets, at least one)."""

    cdef PerftTable* _table

    def __cinit__(self, uint64_t nbytes):
        self._table = new PerftTable(nbytes)

    def __dealloc__(self):
        del self._table

    @property
    def nbytes(self):
        return self._table.bytes()

    def __reduce__(self):
        raise TypeError("a perft table cannot be pickled")


def plan(str fen not None, int max_split, Py_ssize_t min_items, bint divide):
    """(split, root moves as (from, to, flags), item FENs, item paths as [(group, count), ...]).

    Made without the GIL; Ctrl-C stops it (KeyboardInterrupt), here too while the items become
    Python objects."""
    cdef Plan p
    cdef string cfen = fen
    cdef size_t least = max(min_items, 0)
    cdef CancelToken cancel
    cdef SignalPoll signals
    cdef Poll poll = signals.signals()
    cdef bool finished
    with nogil:
        finished = make_plan(cfen, max_split, least, divide, p, cancel, poll)
    signals.finish(not finished)
    cdef CMove* m
    cdef size_t i
    roots = []
    for i in range(p.root_moves.size()):
        m = &p.root_moves[i]
        roots.append((m.from_(), m.to(), m.flags()))
    fens = []
    paths = []
    for i in range(p.items.size()):
        if i % 65536 == 65535:
            PyErr_CheckSignals()
        fens.append(p.items[i].fen)
        paths.append(p.items[i].paths)
    return p.split, roots, fens, paths


def count(list fens not None, int depth, Table table not None, int threads, progress=None,
          list weights=None, int interval_ms=50, int root_ply=0):
    """perft(fen, depth) of every FEN text, as a list of ints, on `threads` threads.

    root_ply: the plies between the caller's root and these positions (for the history limit)."""
    cdef vector[string] cfens = fens
    cdef vector[uint64_t] cweights
    cdef vector[u128] counts
    cdef CancelToken cancel
    cdef SignalPoll signals
    cdef ProgressPoll poll = progress_poll(signals, progress)
    cdef PerftTable* t = table._table
    cdef bool finished
    if weights is not None:
        cweights = weights
    with nogil:
        finished = count_positions(cfens, cweights, depth, t[0], threads, cancel, counts, poll,
                                   milliseconds(interval_ms), root_ply)
    signals.finish(not finished)
    return [int_from_u128(counts[i]) for i in range(counts.size())]


# Every method of the class refuses a foreign `self` (see method_guard.h).
qvk_guard_methods(Table, type(plan))
