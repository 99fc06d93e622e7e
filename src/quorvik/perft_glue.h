#pragma once

// The deep-perft binding's C++ side: counting with the interpreter's lock released, and taking
// it back on the calling thread at every poll to look for signals (Ctrl-C) and to call the
// progress callback. The engine itself never touches a Python object.

#include <Python.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "perft/deep_perft.h"
#include "perft/plan.h"

namespace qvk_py {

// Thrown once a Python exception is set; Cython's `except +` translation keeps the one that is
// set and discards this.
struct PythonErrorSet : std::exception {
    const char* what() const noexcept override { return "a Python exception is set"; }
};

class ReleasedLock {
public:
    ReleasedLock() : state_(PyEval_SaveThread()) {}
    ~ReleasedLock() { PyEval_RestoreThread(state_); }
    ReleasedLock(const ReleasedLock&) = delete;
    ReleasedLock& operator=(const ReleasedLock&) = delete;

private:
    PyThreadState* state_;
};

inline PyObject* int_from_u128(qvk::perft::u128 v) {
    return PyLong_FromUnsignedNativeBytes(&v, sizeof v,
                                          Py_ASNATIVEBYTES_NATIVE_ENDIAN | Py_ASNATIVEBYTES_UNSIGNED_BUFFER);
}

// perft(fen, depth) of every text as a new list of ints. progress (None or a callable) is called
// as progress(nodes, done, total) every `interval_ms` and once at the end; an exception from it,
// or a signal handler's (KeyboardInterrupt), stops the count and propagates.
inline PyObject* count_positions(const std::vector<std::string>& fens, const std::vector<uint64_t>& weights,
                                 int depth, qvk::perft::PerftTable& table, int threads, PyObject* progress,
                                 int interval_ms, int root_ply) {
    qvk::CancelToken cancel;
    std::vector<qvk::perft::u128> counts;
    bool python_failed = false;
    const auto poll = [&](const qvk::perft::Progress& p) {
        const PyGILState_STATE gil = PyGILState_Ensure();
        bool go_on = PyErr_CheckSignals() == 0;
        if (go_on && progress != Py_None) {
            PyObject* result = nullptr;
            if (PyObject* nodes = int_from_u128(p.nodes))
                result = PyObject_CallFunction(progress, "Nnn", nodes, Py_ssize_t(p.done), Py_ssize_t(p.total));
            go_on = result != nullptr;
            Py_XDECREF(result);
        }
        python_failed = !go_on;
        PyGILState_Release(gil);
        return go_on;
    };
    bool finished;
    {
        ReleasedLock unlocked;
        finished = qvk::perft::count_positions(fens, weights, depth, table, threads, cancel, counts, poll,
                                               std::chrono::milliseconds(interval_ms), root_ply);
    }
    if (python_failed) throw PythonErrorSet();
    if (!finished) {
        PyErr_SetString(PyExc_RuntimeError, "perft count cancelled");
        throw PythonErrorSet();
    }
    PyObject* out = PyList_New(Py_ssize_t(counts.size()));
    if (!out) throw PythonErrorSet();
    for (size_t i = 0; i < counts.size(); i++) {
        PyObject* n = int_from_u128(counts[i]);
        if (!n) {
            Py_DECREF(out);
            throw PythonErrorSet();
        }
        PyList_SET_ITEM(out, Py_ssize_t(i), n);
    }
    return out;
}

// The work plan of a count (perft/plan.h), made on a worker thread with the interpreter's lock
// released while the calling thread polls for signals: Ctrl-C stops a deep split as it stops a
// count (KeyboardInterrupt), and other Python threads run meanwhile.
inline void plan_positions(const std::string& fen, int max_split, size_t min_items, bool divide,
                           qvk::perft::Plan& out) {
    qvk::CancelToken cancel;
    bool python_failed = false;
    const qvk::Poll poll = [&] {
        const PyGILState_STATE gil = PyGILState_Ensure();
        python_failed = PyErr_CheckSignals() != 0;
        PyGILState_Release(gil);
        return !python_failed;
    };
    bool finished;
    {
        ReleasedLock unlocked;
        finished = qvk::run_workers(
            1, [&](int) { out = qvk::perft::make_plan(fen, max_split, min_items, divide, &cancel); }, cancel, poll);
    }
    if (python_failed) throw PythonErrorSet();
    if (!finished) {
        PyErr_SetString(PyExc_RuntimeError, "perft plan cancelled");
        throw PythonErrorSet();
    }
}

}  // namespace qvk_py
