/* C helpers of the quorvik.libquorvik binding, included into the Cython-generated C++
   (declared in libquorvik.pyx with `cdef extern from "libquorvik_support.h"`). */
#ifndef QUORVIK_LIBQUORVIK_SUPPORT_H
#define QUORVIK_LIBQUORVIK_SUPPORT_H

#include <Python.h>
#include <climits>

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

/* Methods refuse a `self` of another type.

   With binding=True every `def` method of a cdef class is a Cython function whose
   C body takes `self` to be an instance of the class without looking: called
   unbound with anything else (`Quorvik.fen(1.5)`) it reads and writes that object
   as if it were one. CPython's own method descriptors check first; these checks
   do the same, with CPython's wording, in front of each method's vectorcall entry
   so that bound calls stay as fast as before (one type test).

   The class is kept in the function's defining-class field (PyCMethodObject's
   mm_class), which Cython leaves empty for these methods and clears and visits
   itself; the entry it replaces is kept in a small table, one wrapper per distinct
   entry (Cython has one per calling convention). */
#define QVK_MAX_CALL_KINDS 6

static vectorcallfunc qvk_unchecked_calls[QVK_MAX_CALL_KINDS];
static int qvk_n_call_kinds = 0;

static PyObject *qvk_refuse_self(PyObject *func, PyObject *self) {
    PyErr_Format(PyExc_TypeError,
                 "descriptor '%s' for '%.100s' objects doesn't apply to a '%.100s' object",
                 ((PyCFunctionObject *)func)->m_ml->ml_name,
                 ((PyTypeObject *)((PyCMethodObject *)func)->mm_class)->tp_name,
                 Py_TYPE(self)->tp_name);
    return NULL;
}

static inline int qvk_self_ok(PyObject *func, PyObject *const *args, size_t nargsf) {
    /* No argument at all is left to the method's own "needs an argument" error. */
    return PyVectorcall_NARGS(nargsf) == 0 ||
           PyObject_TypeCheck(args[0], (PyTypeObject *)((PyCMethodObject *)func)->mm_class);
}

#define QVK_CHECKED_CALL(i)                                                                       \
    static PyObject *qvk_checked_call##i(PyObject *func, PyObject *const *args, size_t nargsf,   \
                                         PyObject *kwnames) {                                     \
        if (!qvk_self_ok(func, args, nargsf)) return qvk_refuse_self(func, args[0]);              \
        return qvk_unchecked_calls[i](func, args, nargsf, kwnames);                               \
    }
QVK_CHECKED_CALL(0)
QVK_CHECKED_CALL(1)
QVK_CHECKED_CALL(2)
QVK_CHECKED_CALL(3)
QVK_CHECKED_CALL(4)
QVK_CHECKED_CALL(5)
#undef QVK_CHECKED_CALL

static const vectorcallfunc qvk_checked_calls[QVK_MAX_CALL_KINDS] = {
    qvk_checked_call0, qvk_checked_call1, qvk_checked_call2,
    qvk_checked_call3, qvk_checked_call4, qvk_checked_call5,
};

/* Methods taking *args have no vectorcall entry: Cython's tp_call hands them a tuple,
   but goes through the entry once there is one, so the guard calls them the way
   Cython would, after the check. */
static PyObject *qvk_checked_varargs_call(PyObject *func, PyObject *const *args, size_t nargsf,
                                          PyObject *kwnames) {
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf), i, nkw;
    PyObject *tuple, *kwargs = NULL, *result;
    if (nargs == 0) {
        PyObject *name = PyObject_GetAttrString(func, "__qualname__");
        if (name != NULL) {
            PyErr_Format(PyExc_TypeError, "unbound method %.200S() needs an argument", name);
            Py_DECREF(name);
        }
        return NULL;
    }
    if (!qvk_self_ok(func, args, nargsf)) return qvk_refuse_self(func, args[0]);
    tuple = PyTuple_New(nargs - 1);
    if (tuple == NULL) return NULL;
    for (i = 1; i < nargs; i++) PyTuple_SET_ITEM(tuple, i - 1, Py_NewRef(args[i]));
    nkw = kwnames == NULL ? 0 : PyTuple_GET_SIZE(kwnames);
    if (nkw > 0) {
        kwargs = PyDict_New();
        for (i = 0; kwargs != NULL && i < nkw; i++) {
            if (PyDict_SetItem(kwargs, PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0)
                Py_CLEAR(kwargs);
        }
        if (kwargs == NULL) {
            Py_DECREF(tuple);
            return NULL;
        }
    }
    result = ((PyCFunctionWithKeywords)(void (*)(void))((PyCFunctionObject *)func)->m_ml->ml_meth)(
        args[0], tuple, kwargs);
    Py_DECREF(tuple);
    Py_XDECREF(kwargs);
    return result;
}

static int qvk_guard_method(PyTypeObject *type, PyObject *func) {
    PyCFunctionObject *cf = (PyCFunctionObject *)func;
    PyCMethodObject *cm = (PyCMethodObject *)func;
    PyTypeObject *ftype = Py_TYPE(func);
    vectorcallfunc orig;
    int i, flags;
    /* The layout this relies on; a Cython release that changes it fails the import here. */
    if (ftype->tp_vectorcall_offset != (Py_ssize_t)offsetof(PyCFunctionObject, vectorcall) ||
        ftype->tp_basicsize < (Py_ssize_t)sizeof(PyCMethodObject) || cf->m_ml == NULL ||
        (cm->mm_class != NULL && cm->mm_class != type)) {
        PyErr_Format(PyExc_SystemError, "cannot guard method %.200s.%.200s", type->tp_name,
                     cf->m_ml != NULL ? cf->m_ml->ml_name : "?");
        return -1;
    }
    orig = cf->vectorcall;
    for (i = 0; i < QVK_MAX_CALL_KINDS; i++) {
        if (orig == qvk_checked_calls[i] || orig == qvk_checked_varargs_call) return 0; /* done */
    }
    if (cm->mm_class == NULL) cm->mm_class = (PyTypeObject *)Py_NewRef((PyObject *)type);
    if (orig == NULL) {
        flags = cf->m_ml->ml_flags &
                (METH_VARARGS | METH_KEYWORDS | METH_FASTCALL | METH_NOARGS | METH_O);
        if (flags != (METH_VARARGS | METH_KEYWORDS)) {
            PyErr_Format(PyExc_SystemError,
                         "cannot guard method %.200s.%.200s: calling convention %d",
                         type->tp_name, cf->m_ml->ml_name, flags);
            return -1;
        }
        cf->vectorcall = qvk_checked_varargs_call;
        return 0;
    }
    for (i = 0; i < qvk_n_call_kinds && qvk_unchecked_calls[i] != orig; i++) {
    }
    if (i == qvk_n_call_kinds) {
        if (i == QVK_MAX_CALL_KINDS) {
            PyErr_SetString(PyExc_SystemError, "too many method calling conventions to guard");
            return -1;
        }
        qvk_unchecked_calls[qvk_n_call_kinds++] = orig;
    }
    cf->vectorcall = qvk_checked_calls[i];
    return 0;
}

/* Guards every method in the class's own dictionary; `function_type` is the type of
   the module's Cython functions (static and class methods are wrapped in other types
   and take no instance). */
static int qvk_guard_methods(PyObject *type, PyObject *function_type) {
    PyObject *dict = PyType_GetDict((PyTypeObject *)type), *key, *value;
    Py_ssize_t pos = 0;
    int rc = 0;
    if (dict == NULL) return -1;
    while (rc == 0 && PyDict_Next(dict, &pos, &key, &value)) {
        if (Py_TYPE(value) == (PyTypeObject *)function_type)
            rc = qvk_guard_method((PyTypeObject *)type, value);
    }
    Py_DECREF(dict);
    return rc;
}

#endif /* QUORVIK_LIBQUORVIK_SUPPORT_H */
