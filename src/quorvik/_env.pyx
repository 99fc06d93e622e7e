# cython: language_level=3, binding=True, embedsignature=False
# cython: always_allow_keywords=True, autotestdict=False
# distutils: language = c++
"""The native side of quorvik.env: game records (STATE_DTYPE) stepped, observed and started in
batches on native threads with the GIL released. quorvik.env builds the Gymnasium and PettingZoo
classes over it; the command line's selfplay uses it directly."""

cimport cython
cimport numpy as cnp
from cython.operator cimport dereference as deref
from libc.stdint cimport int8_t, int32_t, int64_t, uint8_t, uint64_t
from libc.string cimport memcpy
from libcpp cimport bool
from libcpp.string cimport string
from libcpp.vector cimport vector
from quorvik._boundary cimport Poll, SignalPoll, qvk_guard_methods
from quorvik._core cimport initialise_core

initialise_core()

from operator import index as _index

import numpy as np

from builtins import bool as _pybool
from time import perf_counter as _clock

from quorvik import _args
from quorvik.batch import PACKED_DTYPE as _PACKED_DTYPE

cnp.import_array()


cdef extern from "core/packed.h" namespace "qvk" nogil:
    cdef cppclass PackedPosition:
        pass


cdef extern from "batch/batch.h" namespace "qvk::batch" nogil:
    cdef struct Text:
        const char* data
        size_t size
    cdef cppclass Rows:
        const PackedPosition* packed
        const Text* fens
        size_t n
    cdef cppclass Outcome:
        bool cancelled
        int64_t bad_row
        string reason


cdef extern from "env/vector.h" namespace "qvk::env" nogil:
    cdef cppclass GameRecord:
        pass
    cdef enum class Rules "qvk::env::Rules":
        PGX "qvk::env::Rules::PGX"
        FIDE "qvk::env::Rules::FIDE"
    cdef enum class ObsKind "qvk::env::ObsKind":
        pass
    cdef enum class MaskKind "qvk::env::MaskKind":
        pass
    cdef enum class Autoreset "qvk::env::Autoreset":
        pass
    cdef cppclass Config:
        Rules rules
        int32_t max_steps
        ObsKind obs
        MaskKind mask
        Autoreset autoreset
        bool raise_illegal
        bool validate
        int threads
        Poll poll
    cdef cppclass Outputs:
        void* obs
        uint8_t* mask
        float* reward
        float* rewards
        uint8_t* terminated
        uint8_t* truncated
        int8_t* player
        uint8_t* termination
        void* final_obs
        uint8_t* final "final"
    size_t obs_bytes(ObsKind kind)
    size_t mask_bytes(MaskKind kind)
    Outcome step_games(GameRecord* games, const GameRecord* starts, size_t n, const int64_t* actions,
                       const Config& c, const Outputs& o) except +
    Outcome show_games(GameRecord* games, const GameRecord* starts, const uint8_t* which, size_t n,
                       const Config& c, const Outputs& o) except +
    Outcome start_games(const Rows& rows, GameRecord* out, const Config& c) except +
    Outcome check_games(const GameRecord* games, size_t n, const Config& c) except +


cdef extern from "env/observation.h" namespace "qvk::env" nogil:
    void expand_bitplanes(const uint64_t* inp, float* out)


ACTIONS = 4672
HISTORY = 8
WINDOW = 101

# One game, src/native/env/record.h: the position as a batch record, then the history and the
# repetition window. No gaps, so NumPy keeps the dtype through concatenation and the like.
STATE_DTYPE = np.dtype([
    ("position", _PACKED_DTYPE),
    ("history", "<u8", (7, 4)),
    ("keys", "<u8", (101,)),
    ("steps", "<i4"),
    ("illegal_action", "<i2"),
    ("key_count", "u1"),
    ("history_count", "u1"),
    ("repeated", "u1"),
    ("termination", "u1"),
    ("window_ep", "u1"),
    ("skipped", "u1"),
    ("reserved", "u1", (4,)),
])
assert STATE_DTYPE.itemsize == 1096

TERMINATIONS = ("not over", "checkmate", "insufficient material", "stalemate", "halfmoves",
                "repetition", "step limit", "illegal action")

cdef object _STATE = STATE_DTYPE
cdef object _PACKED = _PACKED_DTYPE
cdef dict _OBS = {"pgx": 0, "bitplanes": 1, "planes": 2, "none": 3}
cdef dict _MASKS = {"dense": 0, "packed": 1, "none": 2}
cdef dict _AUTORESET = {"next_step": 0, "same_step": 1, "disabled": 2}


cdef inline void* _data(cnp.ndarray arr) noexcept:
    return cnp.PyArray_DATA(arr)


cdef int _choice(dict table, object value, str name) except -1:
    return table[_args.choice(name, value, tuple(table))]


cdef int32_t _max_steps(object max_steps) except? -1:
    if max_steps is None:
        return 2147483647
    if isinstance(max_steps, _pybool):
        raise TypeError("max_steps must be an int or None, got bool")
    try:
        m = _index(max_steps)
    except TypeError:
        raise TypeError(f"max_steps must be an int or None, got {type(max_steps).__name__}") from None
    if not 1 <= m <= 2147483647:
        raise ValueError(f"max_steps must be 1-2147483647 or None, got {m}")
    return m


@cython.final
@cython.auto_pickle(False)
cdef class _Call:
    """What one native call reads: its options and the signals its poll caught."""
    cdef Config cfg
    cdef SignalPoll signals


cdef _Call _config(object rules, object max_steps, object observation, object action_mask, object autoreset,
                   bint raise_illegal, object threads):
    cdef _Call c = _Call.__new__(_Call)
    c.cfg.rules = <Rules>_choice({"pgx": 0, "fide": 1}, rules, "rules")
    c.cfg.max_steps = _max_steps(max_steps)
    c.cfg.obs = <ObsKind>_choice(_OBS, observation, "observation")
    c.cfg.mask = <MaskKind>_choice(_MASKS, action_mask, "action_mask")
    c.cfg.autoreset = <Autoreset>_choice(_AUTORESET, autoreset, "autoreset_mode")
    c.cfg.raise_illegal = raise_illegal
    c.cfg.threads = _args.threads(threads)
    c.cfg.poll = c.signals.signals()
    return c


cdef int _finish(_Call c, Outcome& out, str rows) except -1:
    c.signals.finish(out.cancelled)
    if out.bad_row >= 0:
        raise ValueError(f"{rows}[{out.bad_row}]: {out.reason.decode('utf-8', 'replace')}")
    return 0


def obs_shape(observation):
    """The shape of one observation of each kind."""
    return {"pgx": (8, 8, 119), "bitplanes": (119,), "planes": (20, 8, 8), "none": (0,)}[observation]


def obs_dtype(observation):
    return {"pgx": np.float32, "bitplanes": np.uint64, "planes": np.uint8, "none": np.uint8}[observation]


cdef cnp.ndarray _obs_buffer(str observation, Py_ssize_t n):
    return np.zeros((n,) + obs_shape(observation), obs_dtype(observation))


cdef cnp.ndarray _mask_buffer(str action_mask, Py_ssize_t n):
    if action_mask == "dense":
        return np.zeros((n, 4672), np.bool_)
    if action_mask == "packed":
        return np.zeros((n, 584), np.uint8)
    return np.zeros((n, 0), np.uint8)


cdef cnp.ndarray _own_states(object states, str name):
    """The call's own C-contiguous copy of a one-dimensional STATE_DTYPE array."""
    if not isinstance(states, np.ndarray):
        raise TypeError(f"{name} must be a NumPy array of quorvik.env.STATE_DTYPE, got {type(states).__name__}")
    if (<cnp.ndarray>states).dtype != _STATE:
        raise TypeError(f"{name} must have dtype quorvik.env.STATE_DTYPE, got {states.dtype}")
    if (<cnp.ndarray>states).ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, got shape {states.shape}")
    return np.array(states, order="C", copy=True)


cdef cnp.ndarray _own_actions(object actions, Py_ssize_t n):
    """The call's own int64 copy of n actions, each 0-4671."""
    arr = np.asarray(actions)
    if arr.dtype.kind not in "iu":
        raise TypeError(f"actions must be integers, got dtype {arr.dtype}")
    if arr.ndim != 1 or arr.shape[0] != n:
        raise ValueError(f"actions must have shape ({n},), got {arr.shape}")
    cdef cnp.ndarray own = np.array(arr, dtype=np.int64, order="C", copy=True)
    if n:
        bad = np.flatnonzero((own < 0) | (own >= 4672))
        if bad.size:
            i = int(bad[0])
            raise ValueError(f"actions[{i}] is {arr[i]}, outside 0-4671")
    return own


@cython.final
@cython.auto_pickle(False)
cdef class _Texts:
    cdef vector[Text] texts
    cdef object keep


cdef _Texts _rows(object positions, Rows* rows, Py_ssize_t n):
    """Rows over FEN strings or packed records (kept alive by the returned object)."""
    cdef _Texts t = _Texts.__new__(_Texts)
    cdef cnp.ndarray arr
    cdef Py_ssize_t i
    if isinstance(positions, np.ndarray) and (<cnp.ndarray>positions).dtype.kind == "V":
        if positions.dtype != _PACKED:
            raise TypeError(f"positions must have dtype quorvik.batch.PACKED_DTYPE, got {positions.dtype}")
        if positions.ndim != 1:
            raise ValueError(f"positions must be one-dimensional, got shape {positions.shape}")
        arr = np.array(positions, order="C", copy=True)
        t.keep = arr
        rows.packed = <const PackedPosition*>_data(arr)
        rows.fens = NULL
        rows.n = <size_t>arr.shape[0]
    else:
        if isinstance(positions, (str, bytes, bytearray)):
            raise TypeError("fens must be a sequence of FEN strings, not a single string")
        try:
            seq = tuple(positions)
        except TypeError:
            raise TypeError(f"fens must be a sequence of FEN strings, got {type(positions).__name__}") from None
        encoded = []
        for i in range(len(seq)):
            s = seq[i]
            if not isinstance(s, str):
                raise TypeError(f"fens[{i}]: expected FEN text as str, got {type(s).__name__}")
            try:
                encoded.append(s.encode("utf-8"))
            except UnicodeEncodeError:
                raise ValueError(f"fens[{i}]: FEN text that cannot be encoded as UTF-8") from None
        t.texts.resize(len(seq))
        for i in range(len(seq)):
            t.texts[i].data = <const char*>(<bytes>encoded[i])
            t.texts[i].size = <size_t>len(<bytes>encoded[i])
        seq = tuple(encoded)
        t.keep = seq
        rows.packed = NULL
        rows.fens = t.texts.data()
        rows.n = <size_t>len(seq)
    if n >= 0 and <Py_ssize_t>rows.n != n:
        raise ValueError(f"expected {n} starting positions, got {rows.n}")
    return t


_START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"


def start_states(positions=None, *, n=None, rules="pgx", threads=None):
    """Game records at the start of games: one per FEN string or packed record of ``positions``, or
    ``n`` at the standard start as pgx's initial state (whose first position pgx never counts as
    repeated; a FEN start counts). A position that does not parse, is illegal, or whose game is already
    over raises ``ValueError`` naming its row."""
    if positions is None:
        if n is None:
            raise TypeError("start_states needs positions or n")
        n = _index(n)
        if n < 0:
            raise ValueError(f"n must not be negative, got {n}")
        one = start_states([_START_FEN], rules=rules, threads=1)
        # pgx's initial state: its hash is a constant no computed hash equals, so pgx never finds
        # this first position repeated (window_ep bit 4, PGX_INITIAL in src/native/env/record.h).
        one["window_ep"] |= 4
        return np.repeat(one, n)
    cdef _Call c = _config(rules, None, "none", "none", "next_step", False, threads)
    cdef Rows rows
    cdef _Texts keep = _rows(positions, &rows, -1)
    cdef cnp.ndarray out = np.zeros(rows.n, _STATE)
    cdef GameRecord* po = <GameRecord*>_data(out)
    cdef Outcome res
    with nogil:
        res = start_games(rows, po, c.cfg)
    _finish(c, res, "fens" if rows.fens != NULL else "positions")
    return out


def check_states(states, *, name="states", threads=None):
    """The call's own copy of states, each checked (ValueError naming the first bad record)."""
    cdef cnp.ndarray own = _own_states(states, name)
    cdef _Call c = _config("pgx", None, "none", "none", "next_step", False, threads)
    cdef Outcome res
    cdef const GameRecord* pg = <const GameRecord*>_data(own)
    cdef size_t n = <size_t>own.shape[0]
    with nogil:
        res = check_games(pg, n, c.cfg)
    _finish(c, res, name)
    return own


def step_states(states, actions, *, rules="pgx", max_steps=512, action_mask="dense", threads=None):
    """One step of every record: (next_states, reward, terminated, truncated, mask)."""
    cdef cnp.ndarray games = _own_states(states, "states")
    cdef Py_ssize_t n = games.shape[0]
    cdef cnp.ndarray acts = _own_actions(actions, n)
    cdef _Call c = _config(rules, max_steps, "none", action_mask, "disabled", False, threads)
    c.cfg.validate = True  # each record is checked in the pass that steps it
    cdef cnp.ndarray reward = np.zeros(n, np.float32)
    cdef cnp.ndarray terminated = np.zeros(n, np.bool_)
    cdef cnp.ndarray truncated = np.zeros(n, np.bool_)
    cdef cnp.ndarray mask = _mask_buffer(action_mask, n)
    cdef Outputs o
    o.reward = <float*>_data(reward)
    o.terminated = <uint8_t*>_data(terminated)
    o.truncated = <uint8_t*>_data(truncated)
    o.mask = <uint8_t*>_data(mask)
    cdef GameRecord* pg = <GameRecord*>_data(games)
    cdef int64_t* pa = <int64_t*>_data(acts)
    cdef Outcome res
    with nogil:
        res = step_games(pg, NULL, <size_t>n, pa, c.cfg, o)
    _finish(c, res, "states")
    return games, reward, terminated, truncated, mask


def observe(states, *, observation="pgx", action_mask="none", threads=None):
    """Observations of records as they stand (and, unless action_mask is "none", their masks)."""
    cdef cnp.ndarray games = check_states(states, threads=threads)
    cdef Py_ssize_t n = games.shape[0]
    cdef _Call c = _config("pgx", None, observation, action_mask, "disabled", False, threads)
    cdef cnp.ndarray obs = _obs_buffer(observation, n)
    cdef cnp.ndarray mask = _mask_buffer(action_mask, n)
    cdef Outputs o
    o.obs = _data(obs)
    o.mask = <uint8_t*>_data(mask)
    cdef GameRecord* pg = <GameRecord*>_data(games)
    cdef Outcome res
    with nogil:
        res = show_games(pg, NULL, NULL, <size_t>n, c.cfg, o)
    _finish(c, res, "states")
    if action_mask == "none":
        return obs
    return obs, mask


def expand_bitplanes_native(bitplanes):
    """The pgx float32 observations of (N, 119) uint64 bitplanes (the native expansion)."""
    arr = np.ascontiguousarray(bitplanes, dtype=np.uint64)
    if arr.ndim != 2 or arr.shape[1] != 119:
        raise ValueError(f"bitplanes must have shape (N, 119), got {arr.shape}")
    cdef cnp.ndarray own = np.array(arr, copy=True)
    cdef Py_ssize_t i, n = own.shape[0]
    cdef cnp.ndarray out = np.empty((n, 8, 8, 119), np.float32)
    cdef const uint64_t* pi = <const uint64_t*>_data(own)
    cdef float* po = <float*>_data(out)
    with nogil:
        for i in range(n):
            expand_bitplanes(pi + 119 * i, po + 64 * 119 * i)
    return out


@cython.final
@cython.auto_pickle(False)
cdef class VectorCore:
    """N games held natively with the env's output buffers; not safe to share between threads
    without the busy check, which refuses a second call while one runs."""
    cdef readonly cnp.ndarray games, starts
    cdef readonly cnp.ndarray obs, mask, reward, rewards, terminated, truncated, player, termination
    cdef readonly cnp.ndarray final_obs, final
    cdef readonly str observation, action_mask
    cdef _Call call
    cdef Outputs out
    cdef bint busy, closed
    cdef readonly Py_ssize_t n
    cdef readonly double native_seconds  # spent in the native calls of step and reset, in total

    def __init__(self, Py_ssize_t num_envs, *, observation="pgx", rules="pgx", max_steps=512,
                 autoreset_mode="next_step", illegal_action="lose", action_mask="dense", threads=None):
        if num_envs < 1:
            raise ValueError(f"num_envs must be at least 1, got {num_envs}")
        raise_illegal = _choice({"lose": 0, "raise": 1}, illegal_action, "illegal_action")
        self.call = _config(rules, max_steps, observation, action_mask, autoreset_mode, raise_illegal, threads)
        self.n = num_envs
        self.observation = observation
        self.action_mask = action_mask
        self.starts = start_states(n=num_envs, rules=rules)
        self.games = self.starts.copy()
        self.obs = _obs_buffer(observation, num_envs)
        # Only same-step autoreset keeps a finished game's last observation.
        self.final_obs = _obs_buffer(observation, num_envs if autoreset_mode == "same_step" else 0)
        self.mask = _mask_buffer(action_mask, num_envs)
        self.reward = np.zeros(num_envs, np.float32)
        self.rewards = np.zeros((num_envs, 2), np.float32)
        self.terminated = np.zeros(num_envs, np.bool_)
        self.truncated = np.zeros(num_envs, np.bool_)
        self.player = np.zeros(num_envs, np.int8)
        self.termination = np.zeros(num_envs, np.uint8)
        self.final = np.zeros(num_envs, np.bool_)
        self.out.obs = _data(self.obs)
        self.out.mask = <uint8_t*>_data(self.mask)
        self.out.reward = <float*>_data(self.reward)
        self.out.rewards = <float*>_data(self.rewards)
        self.out.terminated = <uint8_t*>_data(self.terminated)
        self.out.truncated = <uint8_t*>_data(self.truncated)
        self.out.player = <int8_t*>_data(self.player)
        self.out.termination = <uint8_t*>_data(self.termination)
        self.out.final_obs = _data(self.final_obs) if autoreset_mode == "same_step" else NULL
        self.out.final = <uint8_t*>_data(self.final)

    cdef int _enter(self) except -1:
        if self.closed:
            raise RuntimeError("the env is closed")
        if self.busy:
            raise RuntimeError("the env is in use by another thread: one call at a time")
        self.busy = True
        return 0

    def close(self):
        self.closed = True

    @property
    def rules(self):
        return "fide" if self.call.cfg.rules == Rules.FIDE else "pgx"

    @property
    def max_steps(self):
        return None if self.call.cfg.max_steps == 2147483647 else self.call.cfg.max_steps

    def set_starts(self, positions, which=None):
        """New starting positions for the rows of which (all when None), one per row."""
        self._enter()
        try:
            starts = start_states(positions, rules=self.rules, threads=self.call.cfg.threads)
            if starts.shape[0] != self.n:
                raise ValueError(f"expected {self.n} starting positions (one per env), got {starts.shape[0]}")
            if which is None:
                self.starts[...] = starts
            else:
                self.starts[which] = starts[which]
        finally:
            self.busy = False

    def reset(self, which=None):
        """Resets the rows of which (a bool array; all when None) to their starts; fills the buffers."""
        self._enter()
        cdef cnp.ndarray w
        cdef const uint8_t* pw = NULL
        cdef Outcome res
        cdef GameRecord* pg = <GameRecord*>_data(self.games)
        cdef const GameRecord* ps = <const GameRecord*>_data(self.starts)
        try:
            if which is not None:
                w = np.ascontiguousarray(which, dtype=np.bool_)
                if w.ndim != 1 or w.shape[0] != self.n:
                    raise ValueError(f"reset_mask must have shape ({self.n},), got {np.shape(which)}")
                pw = <const uint8_t*>_data(w)
            with nogil:
                res = show_games(pg, ps, pw, <size_t>self.n, self.call.cfg, self.out)
            _finish(self.call, res, "envs")
            self.reward[...] = 0
            self.rewards[...] = 0
            self.terminated[...] = False
            self.truncated[...] = False
            self.termination[...] = 0
        finally:
            self.busy = False

    def step(self, actions):
        """One step of every env; fills the buffers."""
        self._enter()
        cdef cnp.ndarray acts
        cdef Outcome res
        cdef GameRecord* pg = <GameRecord*>_data(self.games)
        cdef const GameRecord* ps = <const GameRecord*>_data(self.starts)
        cdef const int64_t* pa
        try:
            acts = _own_actions(actions, self.n)
            pa = <const int64_t*>_data(acts)
            started = _clock()
            with nogil:
                res = step_games(pg, ps, <size_t>self.n, pa, self.call.cfg, self.out)
            self.native_seconds += _clock() - started
            _finish(self.call, res, "envs")
        finally:
            self.busy = False

    def get_state(self):
        if self.closed:
            raise RuntimeError("the env is closed")
        return self.games.copy()

    def set_state(self, states):
        self._enter()
        try:
            own = check_states(states, threads=self.call.cfg.threads)
            if own.shape[0] != self.n:
                raise ValueError(f"states has {own.shape[0]} records for {self.n} envs")
            self.games[...] = own
        finally:
            self.busy = False
        self.reset(np.zeros(self.n, np.bool_))


# Methods called unbound with a foreign self refuse it, as CPython's own do.
qvk_guard_methods(VectorCore, type(start_states))
qvk_guard_methods(_Call, type(start_states))
qvk_guard_methods(_Texts, type(start_states))
