#pragma once

// The extension modules' one way across the Python/C boundary during a long native call. The call
// runs in Cython's `with nogil:` block on worker threads (parallel/workers.h); the calling thread
// waits and, every poll interval, runs a poll made here. The poll takes the GIL, runs the pending
// signal handlers (Ctrl-C raises KeyboardInterrupt there) and then anything the caller adds (a
// progress callback); when one of them raises, it keeps the exception and cancels the call.
// Once the call is back under the GIL, finish() raises what was kept.

#include <Python.h>

#include "parallel/workers.h"

namespace qvk_py {

class SignalPoll {
public:
    SignalPoll() = default;
    SignalPoll(const SignalPoll&) = delete;
    SignalPoll& operator=(const SignalPoll&) = delete;
    // Destroyed with the GIL held, as the Cython object or frame that owns it is.
    ~SignalPoll() { drop(); }

    // A poll that runs the signal handlers, then extra(args...) (false with a Python exception set
    // stops the call), all with the GIL held.
    template <class Extra> auto with(Extra extra) {
        return [this, extra](const auto&... args) -> bool {
            const PyGILState_STATE gil = PyGILState_Ensure();
            const bool go_on = PyErr_CheckSignals() == 0 && extra(args...);
            if (!go_on) keep();
            PyGILState_Release(gil);
            return go_on;
        };
    }
    qvk::Poll signals() {
        return with([] { return true; });
    }

    // Under the GIL after the call: -1 with the kept exception raised, else 0. A call is cancelled
    // only by a poll that kept an exception, so `cancelled` with none kept is a fault of ours.
    int finish(bool cancelled) {
        if (kept_) {
            PyObject* e = kept_;
            kept_ = nullptr;
#if PY_VERSION_HEX >= 0x030C0000
            PyErr_SetRaisedException(e);
#else
            PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(e))), e, PyException_GetTraceback(e));
#endif
            return -1;
        }
        if (cancelled) {
            PyErr_SetString(PyExc_SystemError, "a native call was cancelled without an exception");
            return -1;
        }
        return 0;
    }

private:
    // Keeps the exception being raised (as one object), or a stand-in when the extra step answered
    // false without raising.
    void keep() {
        drop();
#if PY_VERSION_HEX >= 0x030C0000
        kept_ = PyErr_GetRaisedException();
#else
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        if (value && traceback) PyException_SetTraceback(value, traceback);
        Py_XDECREF(type);
        Py_XDECREF(traceback);
        kept_ = value;
#endif
        if (!kept_)
            kept_ = PyObject_CallFunction(PyExc_SystemError, "s", "a poll stopped a native call without an exception");
    }
    void drop() { Py_CLEAR(kept_); }

    PyObject* kept_ = nullptr;
};

}  // namespace qvk_py
