// The choice between a primary and an alternative remote object.
//
//   def select_object(self, bus_name: "unicode", object_path: "unicode",
//                     method: "unicode", interface: "unicode",
//                     alternative_bus_name: "unicode", alternative_object_path: "unicode",
//                     alternative_method: "unicode", alternative_interface: "unicode",
//                     is_session_bus=False)
//   def select_object_and_parameters(self, <the same four>, parameters: "list",
//                     <the four alternative_ ones>, alternative_parameters: "list",
//                     is_session_bus=False)
//
// The annotated arguments must be exactly a str (or list) or None: the
// function layer checks that from the annotations before the body runs.
// The result is made of the caller's own objects. A bus name found once
// stays in `cache` and decides every later selection without bus traffic.
#include "bodies.h"
#include "rows.h"

namespace orlith::rulebroker {
namespace {

#define SELECT_OBJECT(ARG, OPTIONAL, TYPED)                                                       \
    ARG(self) TYPED(bus_name, Unicode) TYPED(object_path, Unicode) TYPED(method, Unicode)   \
    TYPED(interface, Unicode) TYPED(alternative_bus_name, Unicode)                           \
    TYPED(alternative_object_path, Unicode) TYPED(alternative_method, Unicode)               \
    TYPED(alternative_interface, Unicode) OPTIONAL(is_session_bus, False)
ORLITH_ARGUMENTS(SelectObjectArgs, SELECT_OBJECT);

#define SELECT_OBJECT_AND_PARAMETERS(ARG, OPTIONAL, TYPED)                                        \
    ARG(self) TYPED(bus_name, Unicode) TYPED(object_path, Unicode) TYPED(method, Unicode)   \
    TYPED(interface, Unicode) TYPED(parameters, List) TYPED(alternative_bus_name, Unicode)  \
    TYPED(alternative_object_path, Unicode) TYPED(alternative_method, Unicode)               \
    TYPED(alternative_interface, Unicode) TYPED(alternative_parameters, List)                \
    OPTIONAL(is_session_bus, False)
ORLITH_ARGUMENTS(SelectWithParametersArgs, SELECT_OBJECT_AND_PARAMETERS);

// One of the two objects: what is probed, and what is handed back for it
// (four names, or four names and the parameter list).
struct Side {
    PyObject* bus_name;
    PyObject* object_path;
    PyObject* result[5];
    Py_ssize_t size;
};

struct Sides {
    PyObject* self;
    PyObject* is_session_bus;
    Side primary, alternative;
};

Sides sides_of(const SelectObjectArgs& a) {
    return Sides{a.self,
                 a.is_session_bus,
                 {a.bus_name, a.object_path, {a.bus_name, a.object_path, a.method, a.interface}, 4},
                 {a.alternative_bus_name,
                  a.alternative_object_path,
                  {a.alternative_bus_name, a.alternative_object_path, a.alternative_method, a.alternative_interface},
                  4}};
}

Sides sides_of(const SelectWithParametersArgs& a) {
    return Sides{a.self,
                 a.is_session_bus,
                 {a.bus_name, a.object_path, {a.bus_name, a.object_path, a.method, a.interface, a.parameters}, 5},
                 {a.alternative_bus_name,
                  a.alternative_object_path,
                  {a.alternative_bus_name, a.alternative_object_path, a.alternative_method, a.alternative_interface,
                   a.alternative_parameters},
                  5}};
}

PyObject* result_of(const Side& side) {
    Ref tuple = Ref::steal(PyTuple_New(side.size));
    if (!tuple)
        return nullptr;
    for (Py_ssize_t i = 0; i < side.size; ++i) {
        Py_INCREF(side.result[i]);
        PyTuple_SetItem(tuple.get(), i, side.result[i]);  // steals the new reference
    }
    return tuple.release();
}

PyObject* no_object(const Sides& sides) {
    Ref tuple = Ref::steal(PyTuple_New(sides.primary.size));
    if (!tuple)
        return nullptr;
    for (Py_ssize_t i = 0; i < sides.primary.size; ++i) {
        Py_INCREF(Py_None);
        PyTuple_SetItem(tuple.get(), i, Py_None);  // steals the new reference
    }
    return tuple.release();
}

// `bus_name in self.cache`: 1, 0 or -1 on error.
int cached(State& st, PyObject* self, PyObject* bus_name) {
    Ref cache = Ref::steal(PyObject_GetAttr(self, st.cache));
    if (!cache)
        return -1;
    return PySequence_Contains(cache.get(), bus_name);
}

bool remember(State& st, PyObject* self, PyObject* bus_name) {
    Ref cache = Ref::steal(PyObject_GetAttr(self, st.cache));
    if (!cache)
        return false;
    return bool(Ref::steal(PyObject_CallMethodObjArgs(cache.get(), st.add, bus_name, nullptr)));
}

// `dbus.exceptions.DBusException`, looked up when the exception is tested.
Ref dbus_exception_class(State& st, const Call& c) {
    Ref dbus = global(c, st.dbus);
    if (!dbus)
        return Ref();
    Ref exceptions = Ref::steal(PyObject_GetAttr(dbus.get(), st.exceptions));
    if (!exceptions)
        return Ref();
    return Ref::steal(PyObject_GetAttr(exceptions.get(), st.DBusException));
}

// self.get_object(bus_name, object_path); self.cache.add(bus_name): true when both worked.
bool probe(State& st, const Call& c, PyObject* self, const Side& side) {
    Ref proxy =
        Ref::steal(call_own_method(c, self, st.rulebroker_class, st.get_object, {side.bus_name, side.object_path}));
    return proxy && remember(st, self, side.bus_name);
}

PyObject* probe_directly(State& st, const Call& c, const Sides& s) {
    if (probe(st, c, s.self, s.primary))
        return result_of(s.primary);

    CaughtError primary_failure = CaughtError::fetch();
    HandlingScope handling(primary_failure);
    Ref dbus_exception = dbus_exception_class(st, c);
    if (!dbus_exception)
        return nullptr;
    if (!primary_failure.matches(dbus_exception.get())) {
        if (!primary_failure.is_ordinary())
            return primary_failure.restore();
        Ref logging = global(c, st.logging);
        if (!logging)
            return nullptr;
        Ref logged = Ref::steal(
            PyObject_CallMethodObjArgs(logging.get(), st.exception, primary_failure.value(), nullptr));
        return logged ? no_object(s) : nullptr;
    }

    if (!log_at(st, c, st.debug,
                fill<messages::primary_missing>(st.messages.primary_missing,
                                                {s.primary.bus_name, s.primary.object_path, s.alternative.bus_name,
                                                 s.alternative.object_path})))
        return nullptr;
    if (probe(st, c, s.self, s.alternative))
        return result_of(s.alternative);

    CaughtError alternative_failure = CaughtError::fetch();
    Ref dbus_exception_again = dbus_exception_class(st, c);
    if (!dbus_exception_again)
        return nullptr;
    if (!alternative_failure.matches(dbus_exception_again.get()))
        return alternative_failure.restore();
    HandlingScope handling_alternative(alternative_failure);
    if (!log_at(st, c, st.error,
                fill<messages::both_missing>(st.messages.both_missing,
                                             {s.alternative.bus_name, s.alternative.object_path})))
        return nullptr;
    return no_object(s);
}

// responder.check_object_exists(json.dumps({...}), dbus_interface=..., timeout=2): 1, 0 or -1.
int exists_remotely(State& st, const Call& c, PyObject* responder, const Side& side) {
    Ref member = Ref::steal(PyObject_GetAttr(responder, st.check_object_exists));
    if (!member)
        return -1;
    Ref request = dict_of({st.bus_name, st.object_path}, {side.bus_name, side.object_path});
    if (!request)
        return -1;
    Ref text = json_dumps(st, c, request.get());
    if (!text)
        return -1;
    Ref args = tuple_of({text.get()});
    if (!args)
        return -1;
    Ref reply = Ref::steal(call_with_options(st, member.get(), args.get(), st.responder_name, st.two));
    if (!reply)
        return -1;
    return PyObject_IsTrue(reply.get());
}

PyObject* check_remotely(State& st, const Call& c, const Sides& s) {
    Ref responder = responder_proxy(st, s.self);
    if (!responder)
        return nullptr;
    for (const Side* side : {&s.primary, &s.alternative}) {
        int exists = exists_remotely(st, c, responder.get(), *side);
        if (exists < 0)
            return nullptr;
        if (exists)
            return remember(st, s.self, side->bus_name) ? result_of(*side) : nullptr;
    }
    return no_object(s);
}

PyObject* select(const Sides& s, const Call& c) {
    State& st = state_of(c);
    for (const Side* side : {&s.primary, &s.alternative}) {
        int known = cached(st, s.self, side->bus_name);
        if (known < 0)
            return nullptr;
        if (known)
            return result_of(*side);
    }
    int session = PyObject_IsTrue(s.is_session_bus);
    if (session < 0)
        return nullptr;
    return session ? check_remotely(st, c, s) : probe_directly(st, c, s);
}

PyObject* select_object(const SelectObjectArgs& a, const Call& c) { return select(sides_of(a), c); }

PyObject* select_object_and_parameters(const SelectWithParametersArgs& a, const Call& c) {
    return select(sides_of(a), c);
}

constexpr FunctionRow kRows[] = {
    function<SelectObjectArgs, select_object>("select_object"),
    function<SelectWithParametersArgs, select_object_and_parameters>("select_object_and_parameters"),
};

}  // namespace

const FunctionRows selection_rows = rows_of(kRows);

}  // namespace orlith::rulebroker
