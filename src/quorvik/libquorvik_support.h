/* C helpers of the quorvik.libquorvik binding, included into the Cython-generated C++
   (declared in libquorvik.pyx with `cdef extern from "libquorvik_support.h"`). */
#ifndef QUORVIK_LIBQUORVIK_SUPPORT_H
#define QUORVIK_LIBQUORVIK_SUPPORT_H

#include <Python.h>
#include <climits>

#include "method_guard.h"

/* The binding's integer convention: ints by value, anything else through
   its type's __int__, and one overflow message for every value outside
   the 32-bit range (CPython's own text differs past the C long range). */
static int qvk_as_int(PyObject *x) {
    PyObject *v;
    long long r;
    int overflow = 0;
    if (PyLong_Check(x)) {
        Py_INCREF(x);
        v = x;
    } else {
        PyNumberMethods *m = Py_TYPE(x)->tp_as_number;
        if (m == NULL || m->nb_int == NULL) {
            PyErr_SetString(PyExc_TypeError, "an integer is required");
            return -1;
        }
        v = m->nb_int(x);
        if (v == NULL) return -1;
        if (!PyLong_CheckExact(v)) {
            if (!PyLong_Check(v)) {
                PyErr_Format(PyExc_TypeError,
                             "__int__ returned non-int (type %.200s)",
                             Py_TYPE(v)->tp_name);
                Py_DECREF(v);
                return -1;
            }
            if (PyErr_WarnFormat(PyExc_DeprecationWarning, 1,
                    "__int__ returned non-int (type %.200s).  "
                    "The ability to return an instance of a strict subclass of int "
                    "is deprecated, and may be removed in a future version of Python.",
                    Py_TYPE(v)->tp_name)) {
                Py_DECREF(v);
                return -1;
            }
        }
    }
    r = PyLong_AsLongLongAndOverflow(v, &overflow);
    Py_DECREF(v);
    if (r == -1 && PyErr_Occurred()) return -1;
    if (overflow || r < INT_MIN || r > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
        return -1;
    }
    return (int)r;
}

/* The text-parameter refusal, worded as for a typed `str` parameter. */
static int qvk_check_str_arg(PyObject *x, const char *name) {
    if (x == Py_None || PyUnicode_CheckExact(x)) return 0;
    PyErr_Format(PyExc_TypeError,
                 "Argument '%.200s' has incorrect type (expected str, got %.200s)",
                 name, Py_TYPE(x)->tp_name);
    return -1;
}

/* Constructor keywords: the type's vectorcall entry and the generated
   parser both leave the non-string-keyword check to CPython, whose
   message ("keywords must be strings") does not name __init__ as every
   other argument error does. So construction goes through tp_new/tp_init
   with the keywords as a dict, and tp_init screens that dict first; the
   generated parser still reports count, unknown and duplicate errors, in
   the order it meets them. */
#define QVK_MAX_INIT_PARAMS 3
typedef struct {
    initproc orig;
    Py_ssize_t nnames;
    const char *names[QVK_MAX_INIT_PARAMS];
} qvk_init_guard;

static qvk_init_guard qvk_init_guards[2];

static int qvk_screen_init_keywords(const qvk_init_guard *g, PyObject *args, PyObject *kwds) {
    Py_ssize_t pos = 0, nargs, i;
    PyObject *key;
    if (kwds == NULL || !PyDict_Check(kwds)) return 0;
    nargs = PyTuple_GET_SIZE(args);
    if (nargs > g->nnames) return 0;
    while (PyDict_Next(kwds, &pos, &key, NULL)) {
        if (!PyUnicode_Check(key)) {
            PyErr_SetString(PyExc_TypeError, "__init__() keywords must be strings");
            return -1;
        }
        for (i = nargs; i < g->nnames; i++) {
            if (PyUnicode_CompareWithASCIIString(key, g->names[i]) == 0) break;
        }
        if (i == g->nnames) return 0;
    }
    return 0;
}

static int qvk_init_screened0(PyObject *self, PyObject *args, PyObject *kwds) {
    if (qvk_screen_init_keywords(&qvk_init_guards[0], args, kwds)) return -1;
    return qvk_init_guards[0].orig(self, args, kwds);
}

static int qvk_init_screened1(PyObject *self, PyObject *args, PyObject *kwds) {
    if (qvk_screen_init_keywords(&qvk_init_guards[1], args, kwds)) return -1;
    return qvk_init_guards[1].orig(self, args, kwds);
}

static int qvk_screen_init(PyObject *type, int slot, const char *n0, const char *n1,
                           const char *n2) {
    PyTypeObject *tp = (PyTypeObject *)type;
    qvk_init_guard *g = &qvk_init_guards[slot];
    if (g->orig != NULL) return 0;
    g->orig = tp->tp_init;
    g->names[0] = n0;
    g->names[1] = n1;
    g->names[2] = n2;
    g->nnames = n2 != NULL ? 3 : (n1 != NULL ? 2 : (n0 != NULL ? 1 : 0));
    tp->tp_init = slot == 0 ? qvk_init_screened0 : qvk_init_screened1;
    tp->tp_vectorcall = NULL;
    PyType_Modified(tp);
    return 0;
}

static int qvk_check_tuple(PyObject *x) {
    if (PyTuple_CheckExact(x)) return 0;
    PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s",
                 "tuple", Py_TYPE(x)->tp_name);
    return -1;
}

#endif /* QUORVIK_LIBQUORVIK_SUPPORT_H */
