#pragma once

// Glue between the PGN reader's worker threads and the interpreter.

#include <Python.h>

#include "parallel/workers.h"

// Polled by the waiting thread while the workers read: runs pending signal handlers, so Ctrl-C
// stops a long read within one poll interval. A handler's exception stays set for the caller.
inline qvk::Poll qvk_pgn_signal_poll() {
    return [] {
        PyGILState_STATE state = PyGILState_Ensure();
        const int failed = PyErr_CheckSignals();
        PyGILState_Release(state);
        return failed == 0;
    };
}
