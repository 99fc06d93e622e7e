# cython: language_level=3
# The Python/C boundary kit (boundary.h) and the poll type of the native worker threads.

cdef extern from "parallel/workers.h" namespace "qvk" nogil:
    cdef cppclass Poll:
        Poll()


cdef extern from "boundary.h" namespace "qvk_py":
    # Polls a native call from the calling thread; finish() raises what a poll kept.
    cdef cppclass SignalPoll:
        Poll signals()
        int finish(bint cancelled) except -1


cdef extern from "method_guard.h":
    # Makes every method of a class refuse a foreign `self`, as CPython's own methods do.
    int qvk_guard_methods(object tp, object function_type) except -1
