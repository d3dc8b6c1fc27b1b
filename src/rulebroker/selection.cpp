// The choice between a primary and an alternative remote object.
//
//   Rulebroker.select_object(self, bus_name, object_path, method, interface,
//       alternative_bus_name, alternative_object_path, alternative_method,
//       alternative_interface, is_session_bus=False)
//   Rulebroker.select_object_and_parameters(self, bus_name, object_path, method, interface,
//       parameters, alternative_bus_name, alternative_object_path, alternative_method,
//       alternative_interface, alternative_parameters, is_session_bus=False)
//
// The result is made of the caller's own objects. A bus name found once
// stays in `cache` and decides every later selection without bus traffic.
#include "../common/type_name.h"
#include "bodies.h"

namespace orlith::rulebroker {
namespace {

enum class Expected : unsigned char { Text, List };

// Where a selection method keeps its arguments.
struct Layout {
    int count;  // arguments after self, is_session_bus included
    const char* const* names;
    const Expected* expected;
    int primary, alternative;  // first index of each result
    int result_size;
    int is_session_bus;
};

constexpr const char* kObjectNames[] = {"bus_name",
                                        "object_path",
                                        "method",
                                        "interface",
                                        "alternative_bus_name",
                                        "alternative_object_path",
                                        "alternative_method",
                                        "alternative_interface"};
constexpr Expected kObjectTypes[] = {Expected::Text, Expected::Text, Expected::Text, Expected::Text,
                                     Expected::Text, Expected::Text, Expected::Text, Expected::Text};
constexpr Layout kObjectLayout = {9, kObjectNames, kObjectTypes, 1, 5, 4, 9};

constexpr const char* kParameterNames[] = {"bus_name",
                                           "object_path",
                                           "method",
                                           "interface",
                                           "parameters",
                                           "alternative_bus_name",
                                           "alternative_object_path",
                                           "alternative_method",
                                           "alternative_interface",
                                           "alternative_parameters"};
constexpr Expected kParameterTypes[] = {Expected::Text, Expected::Text, Expected::Text, Expected::Text,
                                        Expected::List, Expected::Text, Expected::Text, Expected::Text,
                                        Expected::Text, Expected::List};
constexpr Layout kParameterLayout = {11, kParameterNames, kParameterTypes, 1, 6, 5, 11};

// Exactly str or None, exactly list or None: subclasses are refused.
bool check_types(const Call& c, const Layout& layout) {
    for (int i = 0; i < layout.count - 1; ++i) {
        PyObject* arg = c[1 + i];
        bool text = layout.expected[i] == Expected::Text;
        if (arg == Py_None || (text ? PyUnicode_CheckExact(arg) : PyList_CheckExact(arg)))
            continue;
        Ref got = printed_type_name(reinterpret_cast<PyObject*>(Py_TYPE(arg)));
        if (!got)
            return false;
        PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200U)",
                     layout.names[i], text ? "str" : "list", got.get());
        return false;
    }
    return true;
}

Ref result_from(const Call& c, const Layout& layout, int first) {
    Ref tuple = Ref::steal(PyTuple_New(layout.result_size));
    if (!tuple)
        return Ref();
    for (int i = 0; i < layout.result_size; ++i) {
        Py_INCREF(c[first + i]);
        PyTuple_SetItem(tuple.get(), i, c[first + i]);  // steals the new reference
    }
    return tuple;
}

PyObject* no_object(const Layout& layout) {
    Ref tuple = Ref::steal(PyTuple_New(layout.result_size));
    if (!tuple)
        return nullptr;
    for (int i = 0; i < layout.result_size; ++i) {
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
bool probe(State& st, PyObject* self, PyObject* bus_name, PyObject* object_path) {
    Ref proxy = Ref::steal(call_own_method(self, st.rulebroker_class, st.get_object, {bus_name, object_path}));
    return proxy && remember(st, self, bus_name);
}

PyObject* probe_directly(State& st, const Call& c, const Layout& layout) {
    PyObject* self = c[0];
    PyObject *bus_name = c[layout.primary], *object_path = c[layout.primary + 1];
    PyObject *alt_bus_name = c[layout.alternative], *alt_object_path = c[layout.alternative + 1];
    if (probe(st, self, bus_name, object_path))
        return result_from(c, layout, layout.primary).release();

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
        return logged ? no_object(layout) : nullptr;
    }

    if (!log_at(st, c, st.debug,
                concat({bus_name, st.t_comma, object_path, st.t_missing_trying, alt_bus_name, st.t_comma,
                        alt_object_path})))
        return nullptr;
    if (probe(st, self, alt_bus_name, alt_object_path))
        return result_from(c, layout, layout.alternative).release();

    CaughtError alternative_failure = CaughtError::fetch();
    Ref dbus_exception_again = dbus_exception_class(st, c);
    if (!dbus_exception_again)
        return nullptr;
    if (!alternative_failure.matches(dbus_exception_again.get()))
        return alternative_failure.restore();
    HandlingScope handling_alternative(alternative_failure);
    if (!log_at(st, c, st.error, concat({alt_bus_name, st.t_comma, alt_object_path, st.t_missing_too})))
        return nullptr;
    return no_object(layout);
}

// responder.check_object_exists(json.dumps({...}), dbus_interface=..., timeout=2): 1, 0 or -1.
int exists_remotely(State& st, const Call& c, PyObject* responder, PyObject* bus_name, PyObject* object_path) {
    Ref member = Ref::steal(PyObject_GetAttr(responder, st.check_object_exists));
    if (!member)
        return -1;
    Ref request = dict_of({st.bus_name, st.object_path}, {bus_name, object_path});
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

PyObject* check_remotely(State& st, const Call& c, const Layout& layout) {
    PyObject* self = c[0];
    Ref responder = responder_proxy(st, self);
    if (!responder)
        return nullptr;
    for (int first : {layout.primary, layout.alternative}) {
        int exists = exists_remotely(st, c, responder.get(), c[first], c[first + 1]);
        if (exists < 0)
            return nullptr;
        if (exists)
            return remember(st, self, c[first]) ? result_from(c, layout, first).release() : nullptr;
    }
    return no_object(layout);
}

PyObject* select(const Call& c, const Layout& layout) {
    State& st = state_of(c);
    if (!check_types(c, layout))
        return nullptr;
    PyObject* self = c[0];
    for (int first : {layout.primary, layout.alternative}) {
        int known = cached(st, self, c[first]);
        if (known < 0)
            return nullptr;
        if (known)
            return result_from(c, layout, first).release();
    }
    int session = PyObject_IsTrue(c[layout.is_session_bus]);
    if (session < 0)
        return nullptr;
    return session ? check_remotely(st, c, layout) : probe_directly(st, c, layout);
}

}  // namespace

PyObject* Rulebroker_select_object(const Call& c) { return select(c, kObjectLayout); }

PyObject* Rulebroker_select_object_and_parameters(const Call& c) { return select(c, kParameterLayout); }

}  // namespace orlith::rulebroker
