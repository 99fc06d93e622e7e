# cython: language_level=3
# Declarations of the native core that every extension module shares.

cdef extern from "core/startup.h":
    # Builds the attack tables and hash keys once per process; later calls return at once.
    void initialise_core() nogil
