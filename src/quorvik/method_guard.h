/* Guards the methods of a binding's classes against a foreign `self`; included into the
   Cython-generated C++ of each extension module that defines classes. */
#ifndef QUORVIK_METHOD_GUARD_H
#define QUORVIK_METHOD_GUARD_H

#include <Python.h>
#include <stddef.h>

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
#if PY_VERSION_HEX >= 0x030C0000
    PyObject *dict = PyType_GetDict((PyTypeObject *)type), *key, *value;
#else /* a static type's dict is tp_dict until 3.12 */
    PyObject *dict = Py_XNewRef(((PyTypeObject *)type)->tp_dict), *key, *value;
#endif
    Py_ssize_t pos = 0;
    int rc = 0;
    if (dict == NULL) return -1;
    while (rc == 0 && PyDict_Next(dict, &pos, &key, &value)) {
        /* __new__ takes the type, not an instance. */
        if (Py_TYPE(value) == (PyTypeObject *)function_type &&
            PyUnicode_CompareWithASCIIString(key, "__new__") != 0)
            rc = qvk_guard_method((PyTypeObject *)type, value);
    }
    Py_DECREF(dict);
    return rc;
}

#endif /* QUORVIK_METHOD_GUARD_H */
