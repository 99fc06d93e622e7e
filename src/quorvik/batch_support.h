/* C++ helpers of the quorvik.batch binding, included into the Cython-generated C++ (declared in
   batch.pyx with `cdef extern from "batch_support.h"`). */
#ifndef QUORVIK_BATCH_SUPPORT_H
#define QUORVIK_BATCH_SUPPORT_H

#include <Python.h>

#include "parallel/workers.h"

/* The exception a signal handler raised while the workers ran, kept until the call has the GIL
   again. */
struct QvkSignals {
    PyObject* pending;
};

/* Run by the calling thread between waits: takes the GIL so that signal handlers run (Ctrl-C
   raises KeyboardInterrupt there) and cancels the call when one raised. */
static qvk::Poll qvk_signal_poll(QvkSignals* s) {
    return [s]() {
        PyGILState_STATE g = PyGILState_Ensure();
        bool go_on = true;
        if (PyErr_CheckSignals() != 0) {
            Py_XDECREF(s->pending);
            s->pending = PyErr_GetRaisedException();
            go_on = false;
        }
        PyGILState_Release(g);
        return go_on;
    };
}

/* Raises the kept exception, if any: -1 with it set, else 0. */
static int qvk_raise_pending(QvkSignals* s) {
    if (s->pending == nullptr) return 0;
    PyErr_SetRaisedException(s->pending);
    s->pending = nullptr;
    return -1;
}

#endif
