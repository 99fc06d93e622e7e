# cython: language_level=3, binding=True, embedsignature=False
# cython: always_allow_keywords=True, autotestdict=False
# cython: boundscheck=False, wraparound=False
# distutils: language = c++
"""Native side of quorvik.pgn: a PGN collection read block by block on worker threads."""

cimport cython
cimport numpy as cnp
from libc.stdint cimport int32_t, int64_t
from libc.string cimport memcpy
from libcpp cimport bool as cbool
from libcpp.string cimport string
from libcpp.utility cimport pair
from libcpp.vector cimport vector
from quorvik._boundary cimport Poll, SignalPoll, qvk_guard_methods
from quorvik._core cimport initialise_core

initialise_core()

import numpy as np

from quorvik import _args

cnp.import_array()


cdef extern from "pgn/annotations.h" namespace "qvk::pgn":
    cdef cppclass Annotations:
        double clock
        double eval_cp
        double eval_mate


cdef extern from "pgn/board_link.h" namespace "qvk::pgn":
    cdef cppclass Triple:
        int32_t to "to"
        int32_t flags
        int32_t from_ "from"


cdef extern from "core/packed.h" namespace "qvk":
    cdef cppclass PackedPosition:
        pass


cdef extern from "pgn/game_reader.h" namespace "qvk::pgn":
    cdef cppclass ReadOptions:
        cbool annotations
        cbool variations
        cbool positions
        cbool comments

    cdef cppclass Notes:
        vector[string] comments
        vector[int64_t] nags
        vector[string] starting_comments
        vector[int64_t] starting_nags

    cdef enum class ErrorKind:
        pass

    cdef cppclass PgnError:
        ErrorKind kind
        int64_t line
        string message
        string text

    cdef cppclass VariationRecord:
        int32_t parent
        int32_t start
        vector[Triple] moves
        vector[Notes] notes

    cdef cppclass GameRecord:
        int64_t line
        vector[pair[string, string]] tags
        vector[Triple] moves
        vector[Annotations] annotations
        vector[PackedPosition] positions
        vector[VariationRecord] variations
        vector[PgnError] errors
        vector[Notes] notes


cdef extern from "pgn/writer.h" namespace "qvk::pgn":
    cdef cppclass WriteOptions:
        int columns
        cbool file

    cbool native_write_game "qvk::pgn::write_game"(const GameRecord& game, const WriteOptions& options,
                                                   string& out, string& why) except +


cdef extern from "pgn/collection.h" namespace "qvk::pgn":
    cdef cppclass Collection:
        Collection(ReadOptions options, int threads, size_t max_game_bytes) except +
        cbool feed(const char* data, size_t size, cbool final, vector[GameRecord]& games,
                   const Poll& poll) except + nogil
        cbool more()
        int64_t games_read()
        size_t pending_bytes()


ERROR_KINDS = ("san", "fen", "variant", "tag", "comment", "variation", "too_long")


cdef str _text(const string& s, str encoding):
    return s.decode(encoding, "replace")


cdef object _moves_array(const vector[Triple]& moves):
    cdef Py_ssize_t n = moves.size(), i
    a = np.empty((n, 3), dtype=np.int32)
    cdef int32_t[:, ::1] v = a
    for i in range(n):
        v[i, 0] = moves[i].from_
        v[i, 1] = moves[i].to
        v[i, 2] = moves[i].flags
    return a


cdef list _variations(const vector[VariationRecord]& vs, str encoding, bint notes):
    # Flat, each after its parent: nesting costs no recursion here or in pgn.py.
    cdef list out = []
    cdef size_t i
    for i in range(vs.size()):
        out.append((vs[i].parent, vs[i].start, _moves_array(vs[i].moves),
                    _notes(vs[i].notes, encoding) if notes else None))
    return out


cdef list _texts(const vector[string]& texts, str encoding):
    return [_text(texts[i], encoding) for i in range(texts.size())]


cdef tuple _notes(const vector[Notes]& notes, str encoding):
    """(comments, nags, starting comments, starting NAGs), each a list with one entry per node."""
    cdef size_t i
    return ([_texts(notes[i].comments, encoding) for i in range(notes.size())],
            [list(notes[i].nags) for i in range(notes.size())],
            [_texts(notes[i].starting_comments, encoding) for i in range(notes.size())],
            [list(notes[i].starting_nags) for i in range(notes.size())])


cdef list _errors(const vector[PgnError]& errors, str encoding):
    cdef list out = []
    cdef size_t i
    for i in range(errors.size()):
        out.append((ERROR_KINDS[<int>errors[i].kind], errors[i].line, _text(errors[i].message, encoding),
                    _text(errors[i].text, encoding)))
    return out


cdef dict _headers(const vector[pair[string, string]]& tags, str encoding):
    cdef dict out = {}
    cdef size_t i
    for i in range(tags.size()):
        out[_text(tags[i].first, encoding)] = _text(tags[i].second, encoding)
    return out


@cython.final
cdef class Reader:
    """Reads PGN bytes fed block by block; each call returns the games the block completed."""

    cdef Collection* _c
    cdef readonly bint annotations
    cdef readonly bint variations
    cdef readonly bint positions
    cdef readonly bint comments
    cdef readonly int threads
    cdef str _encoding
    cdef object _packed_dtype
    # Set while a feed call runs: its workers read the collection without the GIL, and its games
    # are converted with this reader's options, so nothing may replace or touch them meanwhile.
    cdef bint _feeding

    def __cinit__(self):
        self._c = NULL
        self._feeding = False

    def __init__(self, bint annotations=False, bint variations=False, threads=None,
                 Py_ssize_t max_game_bytes=256 << 20, str encoding="utf-8", bint positions=False,
                 bint comments=False):
        cdef ReadOptions options
        cdef int n = _args.threads(threads)
        if max_game_bytes < 1:
            raise ValueError(f"max_game_bytes must be positive, got {max_game_bytes}")
        "".encode(encoding)  # an unknown encoding fails here, not in the middle of a file
        options.annotations = annotations
        options.variations = variations
        options.positions = positions
        options.comments = comments
        if positions:
            # The records are quorvik.batch's; its module names their layout.
            from quorvik.batch import PACKED_DTYPE
            if PACKED_DTYPE.itemsize != sizeof(PackedPosition):
                raise RuntimeError("quorvik.batch's PACKED_DTYPE does not fit this build's packed record")
            self._packed_dtype = PACKED_DTYPE
        # Checked last: the lines above may run Python code, and so let another thread start a feed.
        self._check_idle()
        self.annotations = annotations
        self.variations = variations
        self.positions = positions
        self.comments = comments
        self.threads = n
        self._encoding = encoding
        del self._c
        self._c = new Collection(options, n, <size_t>max_game_bytes)

    def __dealloc__(self):
        del self._c

    def __reduce__(self):
        raise TypeError("a PGN reader holds a half-read file and cannot be pickled")

    cdef int _check_idle(self) except -1:
        if self._feeding:
            raise RuntimeError("the PGN reader is in use: another call is feeding it")
        return 0

    cdef Collection* _get(self) except NULL:
        self._check_idle()
        if self._c == NULL:
            raise RuntimeError("Reader.__init__ was not called")
        return self._c

    @property
    def games_read(self):
        return self._get().games_read()

    @property
    def pending_bytes(self):
        return self._get().pending_bytes()

    @property
    def more(self):
        """Whether complete games are still waiting: feed(b"", final) again to get them."""
        return self._get().more()

    cdef int _feed(self, bytes data, bint final, vector[GameRecord]& games) except -1:
        # The bytes object is held by this frame, so the workers may read it without the GIL.
        # The caller has set _feeding and clears it once the games are converted.
        cdef const char* p = data
        cdef size_t n = len(data)
        cdef SignalPoll signals
        cdef Poll poll = signals.signals()
        cdef cbool ok
        cdef Collection* c = self._c
        with nogil:
            ok = c.feed(p, n, final, games, poll)
        return signals.finish(not ok)

    def feed(self, bytes data not None, bint final=False):
        """Returns one tuple per completed game of the next batch: (line, headers, moves, errors,
        annotations, variations, notes); variations are (parent, start, moves, notes), each after its
        parent; notes (with comments) are _notes() of the root and the mainline's moves."""
        self._get()
        self._feeding = True
        try:
            return self._feed_games(data, final)
        finally:
            self._feeding = False

    cdef list _feed_games(self, bytes data, bint final):
        cdef vector[GameRecord] games
        self._feed(data, final, games)
        cdef list out = []
        cdef size_t g, i, n
        cdef double[:, ::1] ann
        for g in range(games.size()):
            ann_obj = None
            if self.annotations:
                n = games[g].annotations.size()
                ann_obj = np.empty((n, 3), dtype=np.float64)
                ann = ann_obj
                for i in range(n):
                    ann[i, 0] = games[g].annotations[i].clock
                    ann[i, 1] = games[g].annotations[i].eval_cp
                    ann[i, 2] = games[g].annotations[i].eval_mate
            out.append((games[g].line, _headers(games[g].tags, self._encoding), _moves_array(games[g].moves),
                        _errors(games[g].errors, self._encoding), ann_obj,
                        _variations(games[g].variations, self._encoding, self.comments) if self.variations else None,
                        _notes(games[g].notes, self._encoding) if self.comments else None))
        return out

    def feed_plies(self, bytes data not None, bint final=False):
        """The completed games of the next batch as whole arrays: (plies per game, headers, errors,
        lines, moves, annotations, positions); moves, annotations and positions (packed records of
        the position before each move) have one row per ply, game after game."""
        self._get()
        self._feeding = True
        try:
            return self._feed_plies(data, final)
        finally:
            self._feeding = False

    cdef tuple _feed_plies(self, bytes data, bint final):
        cdef vector[GameRecord] games
        self._feed(data, final, games)
        cdef size_t g, i, total = 0, row = 0, n
        for g in range(games.size()):
            total += games[g].moves.size()
        counts_obj = np.empty(games.size(), dtype=np.int64)
        lines_obj = np.empty(games.size(), dtype=np.int64)
        moves_obj = np.empty((total, 3), dtype=np.int32)
        ann_obj = np.empty((total if self.annotations else 0, 3), dtype=np.float64)
        pos_obj = np.empty(total, dtype=self._packed_dtype) if self.positions else None
        cdef char* pos = <char*>cnp.PyArray_DATA(<cnp.ndarray>pos_obj) if self.positions else NULL
        cdef int64_t[::1] counts = counts_obj
        cdef int64_t[::1] lines = lines_obj
        cdef int32_t[:, ::1] moves = moves_obj
        cdef double[:, ::1] ann = ann_obj
        cdef list headers = []
        cdef list errors = []
        for g in range(games.size()):
            n = games[g].moves.size()
            counts[g] = n
            lines[g] = games[g].line
            for i in range(n):
                moves[row + i, 0] = games[g].moves[i].from_
                moves[row + i, 1] = games[g].moves[i].to
                moves[row + i, 2] = games[g].moves[i].flags
                if self.annotations:
                    ann[row + i, 0] = games[g].annotations[i].clock
                    ann[row + i, 1] = games[g].annotations[i].eval_cp
                    ann[row + i, 2] = games[g].annotations[i].eval_mate
            if self.positions and n:
                memcpy(pos + row * sizeof(PackedPosition), games[g].positions.data(), n * sizeof(PackedPosition))
            row += n
            headers.append(_headers(games[g].tags, self._encoding))
            errors.append(_errors(games[g].errors, self._encoding) if games[g].errors.size() else None)
        return counts_obj, headers, errors, lines_obj, moves_obj, (ann_obj if self.annotations else None), pos_obj


# ---------------------------------------------------------------------------------------------
# Writing
# ---------------------------------------------------------------------------------------------

cdef Triple _triple_of_uci(str uci) except *:
    cdef Triple t
    if uci == "0000":
        t.from_ = t.to = t.flags = 0
        return t
    if not (4 <= len(uci) <= 5 and uci[0] in "abcdefgh" and uci[1] in "12345678" and uci[2] in "abcdefgh"
            and uci[3] in "12345678" and (len(uci) == 4 or uci[4] in "nbrq")):
        raise ValueError(f"invalid uci in a variation: {uci!r}")
    t.from_ = (ord(uci[0]) - 97) + 8 * (ord(uci[1]) - 49)
    t.to = (ord(uci[2]) - 97) + 8 * (ord(uci[3]) - 49)
    t.flags = 4 + "nbrq".index(uci[4]) if len(uci) == 5 else 0
    return t


cdef int _fill_notes(vector[Notes]& out, list comments, list nags, list starting_comments, list starting_nags,
                     size_t count) except -1:
    cdef size_t i
    out.resize(count)
    for i in range(count):
        if comments is not None and i < <size_t>len(comments):
            for c in comments[i]:
                out[i].comments.push_back((<str?>c).encode("utf-8"))
        if nags is not None and i < <size_t>len(nags):
            for n in sorted(set(nags[i])):
                out[i].nags.push_back(n)
        if starting_comments is not None and i < <size_t>len(starting_comments):
            for c in starting_comments[i]:
                out[i].starting_comments.push_back((<str?>c).encode("utf-8"))
        if starting_nags is not None and i < <size_t>len(starting_nags):
            for n in sorted(set(starting_nags[i])):
                out[i].starting_nags.push_back(n)
    return 0


cdef int _fill_variations(vector[VariationRecord]& out, list variations) except -1:
    # Flat, each after its parent, siblings in their order: the order the reader gives.
    cdef VariationRecord r
    cdef list todo = [(-1, v) for v in reversed(variations)]
    while todo:
        parent, v = todo.pop()
        r.moves.clear()
        r.notes.clear()
        r.parent = parent
        r.start = v["start"]
        for uci in v["moves"]:
            r.moves.push_back(_triple_of_uci(uci))
        starting = [v.get("starting_comments") or []]
        starting_nags = [v.get("starting_nags") or []]
        _fill_notes(r.notes, v.get("comments"), v.get("nags"), starting, starting_nags, r.moves.size())
        out.push_back(r)
        me = <int32_t>(out.size() - 1)
        todo.extend((me, c) for c in reversed(v.get("variations") or []))
    return 0


def write_game(list headers not None, moves, list comments, list nags, list root_comments, list root_nags,
               list variations, int columns, bint file):
    """PGN text of one game as python-chess's exporter writes it (columns 0: no wrapping; file: a
    file exporter's text, with the blank line after the game). ValueError when a move is illegal."""
    cdef GameRecord g
    cdef WriteOptions options
    cdef string out, why
    cdef Triple t
    cdef const int32_t[:, :] m = moves
    cdef Py_ssize_t i
    if m.shape[1] != 3:
        raise ValueError(f"moves must have 3 columns (from, to, flags), got {m.shape[1]}")
    for name, value in headers:
        g.tags.push_back(pair[string, string]((<str?>name).encode("utf-8"), (<str?>value).encode("utf-8")))
    for i in range(m.shape[0]):
        t.from_ = m[i, 0]
        t.to = m[i, 1]
        t.flags = m[i, 2]
        g.moves.push_back(t)
    _fill_notes(g.notes, [root_comments] + (comments or []), [root_nags] + (nags or []), None, None,
                g.moves.size() + 1)
    _fill_variations(g.variations, variations or [])
    options.columns = columns
    options.file = file
    if not native_write_game(g, options, out, why):
        raise ValueError(why.decode("utf-8", "replace"))
    return out.decode("utf-8")


# Every method of the reader refuses a foreign `self` (see method_guard.h).
qvk_guard_methods(Reader, type(Reader.feed))
