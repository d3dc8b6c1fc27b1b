// The error being handled, for the "except Exception as e:" paths.
//
// CaughtError takes the pending error out of the interpreter, normalised and
// with its traceback attached, so it can be tested, logged, dropped or given
// back. HandlingScope makes it the exception being handled (sys.exc_info())
// for as long as the scope lives, as an except block does: logging.exception
// finds its traceback there, and an error raised meanwhile is chained to it.
#pragma once

#include "ref.h"

namespace orlith {

class CaughtError {
public:
    // Requires a pending error.
    static CaughtError fetch() noexcept {
        PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        if (tb && value)
            PyException_SetTraceback(value, tb);
        CaughtError e;
        e.type_ = Ref::steal(type);
        e.value_ = Ref::steal(value);
        e.tb_ = Ref::steal(tb);
        return e;
    }

    bool matches(PyObject* exc) const noexcept {
        return PyErr_GivenExceptionMatches(type_.get(), exc) != 0;
    }
    // `except clause:` for this error: 1 on a match, 0 on none, -1 with the
    // interpreter's TypeError when `clause` is neither an exception class
    // nor a tuple of them (a binding replaced by a mock, say).
    int matches_clause(PyObject* clause) const noexcept {
        bool valid = true;
        if (PyTuple_Check(clause)) {
            Py_ssize_t n = PyTuple_Size(clause);
            for (Py_ssize_t i = 0; i < n && valid; ++i)
                valid = PyExceptionClass_Check(PyTuple_GetItem(clause, i));
        } else {
            valid = PyExceptionClass_Check(clause);
        }
        if (!valid) {
            PyErr_SetString(PyExc_TypeError, "catching classes that do not inherit from BaseException is not allowed");
            return -1;
        }
        return matches(clause) ? 1 : 0;
    }
    // The ordinary family that the try_ paths swallow; an interrupt or an
    // exit request is not part of it and must reach the caller.
    bool is_ordinary() const noexcept { return matches(PyExc_Exception); }

    PyObject* type() const noexcept { return type_.get(); }
    PyObject* value() const noexcept { return value_.get(); }
    PyObject* traceback() const noexcept { return tb_.get(); }

    // Gives the error back to the interpreter; returns nullptr for `return e.restore();`.
    PyObject* restore() noexcept {
        PyErr_Restore(type_.release(), value_.release(), tb_.release());  // steals all three
        return nullptr;
    }

private:
    Ref type_, value_, tb_;
};

class HandlingScope {
public:
    explicit HandlingScope(const CaughtError& e) noexcept {
        PyErr_GetExcInfo(&saved_type_, &saved_value_, &saved_tb_);
        Py_XINCREF(e.type());
        Py_XINCREF(e.value());
        Py_XINCREF(e.traceback());
        PyErr_SetExcInfo(e.type(), e.value(), e.traceback());  // steals all three
    }
    ~HandlingScope() {
        PyErr_SetExcInfo(saved_type_, saved_value_, saved_tb_);  // steals the saved ones
    }
    HandlingScope(const HandlingScope&) = delete;
    HandlingScope& operator=(const HandlingScope&) = delete;

private:
    PyObject *saved_type_ = nullptr, *saved_value_ = nullptr, *saved_tb_ = nullptr;
};

// The tail of `try: ... except Exception as e: return handle(e)`: a result
// passes on, an error outside the Exception family is given back, and an
// ordinary one goes to `handle(exception)` while it is the one being handled.
template <class Handle>
PyObject* except_ordinary(PyObject* result, Handle handle) {
    if (result)
        return result;
    CaughtError e = CaughtError::fetch();
    if (!e.is_ordinary())
        return e.restore();
    HandlingScope handling(e);
    return handle(e.value());
}

}  // namespace orlith
