#pragma once

// The deep-perft binding's C++ side: the progress callback as a poll of the boundary kit, and the
// engine's 128-bit counts as Python ints. The engine itself never touches a Python object.

#include <Python.h>

#include <cstdint>

#include "boundary.h"
#include "perft/deep_perft.h"

namespace qvk_py {

// A new Python int, or nullptr with an exception set.
inline PyObject* int_from_u128(qvk::perft::u128 v) {
    PyObject* high = PyLong_FromUnsignedLongLong(uint64_t(v >> 64));
    PyObject* shift = PyLong_FromLong(64);
    PyObject* low = PyLong_FromUnsignedLongLong(uint64_t(v));
    PyObject* shifted = high && shift ? PyNumber_Lshift(high, shift) : nullptr;
    PyObject* out = shifted && low ? PyNumber_Or(shifted, low) : nullptr;
    Py_XDECREF(high);
    Py_XDECREF(shift);
    Py_XDECREF(low);
    Py_XDECREF(shifted);
    return out;
}

// A poll that also calls progress(nodes, done, total) when progress is not None; an exception from
// it, or from a signal handler, stops the count and is raised by the poll's finish().
inline qvk::perft::ProgressPoll progress_poll(SignalPoll& signals, PyObject* progress) {
    return signals.with([progress](const qvk::perft::Progress& p) {
        if (progress == Py_None) return true;
        PyObject* nodes = int_from_u128(p.nodes);
        if (!nodes) return false;
        PyObject* result = PyObject_CallFunction(progress, "Nnn", nodes, Py_ssize_t(p.done), Py_ssize_t(p.total));
        Py_XDECREF(result);
        return result != nullptr;
    });
}

}  // namespace qvk_py
