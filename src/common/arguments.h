// Binding a call's arguments to a function's parameters, refused with the
// running interpreter's own TypeError (its wording changed in 3.9, 3.10 and
// 3.13) before the body runs.
#pragma once

#include "function_object.h"

namespace orlith {

// The arguments of one call in parameter order, valid for as long as the
// body runs. What the caller passes in a tuple or an argument array stays
// alive by the caller for the whole call, and defaults are the
// interpreter's own constants; values taken from a keyword dict are held
// here: on 3.8 a caller's **dict reaches the function itself, uncopied, and
// whatever the body runs (a __hash__, a __bool__, a __format__) may empty it.
class Arguments {
public:
    explicit Arguments(int count) : count_(count) {
        for (int i = 0; i < count_; ++i)
            items_[i] = nullptr;
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
    ~Arguments() {
        for (int i = 0; held_ && i < count_; ++i)
            if (held_ & (1u << i))
                Py_DECREF(items_[i]);
    }
    // A value whose owner keeps it alive for the whole call.
    void place(int i, PyObject* value) { items_[i] = value; }
    // A value that only a mutable container of the caller's holds.
    void hold(int i, PyObject* value) {
        Py_INCREF(value);
        items_[i] = value;
        held_ |= 1u << i;
    }
    PyObject* operator[](int i) const { return items_[i]; }
    PyObject* const* data() const { return items_; }

private:
    static_assert(kMaxParams <= 16, "held_ has a bit per parameter");
    int count_;
    unsigned held_ = 0;
    PyObject* items_[kMaxParams];
};

// The TypeErrors of a call that binds no further, each set before false.
bool too_many_positional(const FunctionObject* f, Py_ssize_t given);
bool missing_arguments(const FunctionObject* f, const Arguments& argv);

// The keyword arguments of a dict, or of a vectorcall's names and values.
bool bind_keyword_dict(const FunctionObject* f, PyObject* kwargs, Arguments& argv);
bool bind_keyword_names(const FunctionObject* f, PyObject* kwnames, PyObject* const* values, Arguments& argv);

// The interpreter's order: positional arguments are placed, then every
// keyword is checked, and only then is a surplus of positional arguments or
// a missing one reported.
inline bool finish_binding(const FunctionObject* f, Py_ssize_t npos, Arguments& argv) {
    const FunctionRow& row = *f->row;
    if (npos > row.nparams)
        return too_many_positional(f, npos);
    bool missing = false;
    for (int i = static_cast<int>(npos); i < row.nparams; ++i) {
        if (argv[i])
            continue;
        if (PyObject* fallback = default_object(row.params[i].fallback))
            argv.place(i, fallback);
        else
            missing = true;
    }
    return !missing || missing_arguments(f, argv);
}

// `f(*args, **kwargs)` (kwargs may be null).
inline bool bind_tuple(const FunctionObject* f, PyObject* args, PyObject* kwargs, Arguments& argv) {
    Py_ssize_t npos = PyTuple_Size(args);
    if (npos < 0)
        return false;
    for (int i = 0; i < f->row->nparams && i < npos; ++i)
        argv.place(i, PyTuple_GetItem(args, i));
    if (kwargs && !bind_keyword_dict(f, kwargs, argv))
        return false;
    return finish_binding(f, npos, argv);
}

// `f(*args[:npos], **dict(zip(kwnames, args[npos:])))`, the vectorcall
// layout (kwnames may be null).
inline bool bind_vector(const FunctionObject* f, PyObject* const* args, Py_ssize_t npos, PyObject* kwnames,
                        Arguments& argv) {
    for (int i = 0; i < f->row->nparams && i < npos; ++i)
        argv.place(i, args[i]);
    if (kwnames && !bind_keyword_names(f, kwnames, args + npos, argv))
        return false;
    return finish_binding(f, npos, argv);
}

// Each annotated argument is exactly the annotation's type or None (a
// subclass is refused): false with the TypeError that names the first
// argument that is not, in parameter order.
bool check_annotated(const FunctionObject* f, const Arguments& argv);

// The body of `f` on arguments already bound, once the annotated ones
// passed their type test.
inline PyObject* run_bound(const FunctionObject* f, const Arguments& argv) {
    if ((f->row->text_params | f->row->list_params) && !check_annotated(f, argv))
        return nullptr;
    return f->row->run(argv.data(), call_of(f));
}

}  // namespace orlith
