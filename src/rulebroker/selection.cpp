// The choice between a primary and an alternative remote object.
//
//   def select_object(self, bus_name: "unicode", object_path: "unicode",
//                     method: "unicode", interface: "unicode",
//                     alternative_bus_name: "unicode", alternative_object_path: "unicode",
//                     alternative_method: "unicode", alternative_interface: "unicode",
//                     is_session_bus=False):
//       primary = (bus_name, object_path, method, interface)
//       alternative = (alternative_bus_name, alternative_object_path,
//                      alternative_method, alternative_interface)
//       if bus_name in self.cache:
//           return primary
//       if alternative_bus_name in self.cache:
//           return alternative
//       if is_session_bus:
//           responder = self.system_bus.get_object(RESPONDER, RESPONDER_PATH)
//           for name, path, result in ((bus_name, object_path, primary),
//                                      (alternative_bus_name, alternative_object_path, alternative)):
//               if responder.check_object_exists(json.dumps({"bus_name": name, "object_path": path}),
//                                                dbus_interface=RESPONDER, timeout=2):
//                   self.cache.add(name)
//                   return result
//           return (None,) * 4
//       try:
//           self.get_object(bus_name, object_path)
//           self.cache.add(bus_name)
//           return primary
//       except dbus.exceptions.DBusException:
//           logging.debug(f"{bus_name}, {object_path} does not exist. Trying ...")
//           try:
//               self.get_object(alternative_bus_name, alternative_object_path)
//               self.cache.add(alternative_bus_name)
//               return alternative
//           except dbus.exceptions.DBusException:
//               logging.error(f"{alternative_bus_name}, {alternative_object_path} does not exist as well. Ignore.")
//               return (None,) * 4
//       except Exception as e:
//           logging.exception(e)
//           return (None,) * 4
//   def select_object_and_parameters(self, <the same four>, parameters: "list",
//                     <the four alternative_ ones>, alternative_parameters: "list",
//                     is_session_bus=False)
//       (the same, each result with its parameter list last, five Nones for none)
//
// The annotated arguments must be exactly a str (or list) or None: the
// function layer checks that from the annotations before the body runs.
// The result is made of the caller's own objects. A bus name found once
// stays in `cache` and decides every later selection without bus traffic.
#include "../common/attribute_items.h"
#include "../common/vectorcall.h"
#include "records.h"
#include "remote_call.h"
#include "rows.h"

namespace orlith::rulebroker {
namespace {

// Each side of a selection: a name, a path, a member and an interface, and
// in the second method its parameter list too.
#define PRIMARY_NAMES(ARG, OPTIONAL, TYPED) \
    TYPED(bus_name, Unicode) TYPED(object_path, Unicode) TYPED(method, Unicode) TYPED(interface, Unicode)
#define ALTERNATIVE_NAMES(ARG, OPTIONAL, TYPED)                                                        \
    TYPED(alternative_bus_name, Unicode) TYPED(alternative_object_path, Unicode) TYPED(alternative_method, \
                                                                                      Unicode)            \
    TYPED(alternative_interface, Unicode)

#define SELECT_OBJECT(ARG, OPTIONAL, TYPED)                                            \
    ARG(self) PRIMARY_NAMES(ARG, OPTIONAL, TYPED) ALTERNATIVE_NAMES(ARG, OPTIONAL, TYPED) \
    OPTIONAL(is_session_bus, False)
ORLITH_ARGUMENTS(SelectObjectArgs, SELECT_OBJECT);

#define SELECT_OBJECT_AND_PARAMETERS(ARG, OPTIONAL, TYPED)                                         \
    ARG(self) PRIMARY_NAMES(ARG, OPTIONAL, TYPED) TYPED(parameters, List)                         \
    ALTERNATIVE_NAMES(ARG, OPTIONAL, TYPED) TYPED(alternative_parameters, List) OPTIONAL(is_session_bus, \
                                                                                          False)
ORLITH_ARGUMENTS(SelectWithParametersArgs, SELECT_OBJECT_AND_PARAMETERS);

// What each method hands back: the chosen side's own objects, or Nones of
// the same number.
Ref result_of(const SelectObjectArgs& a, bool alternative) {
    return alternative ? tuple_of({a.alternative_bus_name, a.alternative_object_path, a.alternative_method,
                                   a.alternative_interface})
                       : tuple_of({a.bus_name, a.object_path, a.method, a.interface});
}

Ref result_of(const SelectWithParametersArgs& a, bool alternative) {
    return alternative ? tuple_of({a.alternative_bus_name, a.alternative_object_path, a.alternative_method,
                                   a.alternative_interface, a.alternative_parameters})
                       : tuple_of({a.bus_name, a.object_path, a.method, a.interface, a.parameters});
}

Ref no_object(const SelectObjectArgs&) { return tuple_of({Py_None, Py_None, Py_None, Py_None}); }

Ref no_object(const SelectWithParametersArgs&) { return tuple_of({Py_None, Py_None, Py_None, Py_None, Py_None}); }

// One of the two objects, as it is probed.
struct Side {
    PyObject* bus_name;
    PyObject* object_path;
    bool alternative;
};

template <class Args>
Side primary_of(const Args& a) {
    return Side{a.bus_name, a.object_path, false};
}

template <class Args>
Side alternative_of(const Args& a) {
    return Side{a.alternative_bus_name, a.alternative_object_path, true};
}

bool remember(State& st, PyObject* self, PyObject* bus_name) {
    Ref cache = Ref::steal(PyObject_GetAttr(self, st.cache));
    if (!cache)
        return false;
    return bool(Ref::steal(call_method(cache.get(), st.add, bus_name)));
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

template <class Args>
PyObject* probe_directly(State& st, const Call& c, const Args& a) {
    Side primary = primary_of(a), alternative = alternative_of(a);
    if (probe(st, c, a.self, primary))
        return result_of(a, false).release();

    // except dbus.exceptions.DBusException: (tested while the error is the
    // one being handled, as an except clause is)
    CaughtError primary_failure = CaughtError::fetch();
    HandlingScope handling(primary_failure);
    Ref dbus_exception = dbus_exception_class(st, c);
    if (!dbus_exception)
        return nullptr;
    int missing = primary_failure.matches_clause(dbus_exception.get());
    if (missing < 0)
        return nullptr;
    if (!missing) {
        // except Exception as e: logging.exception(e)
        if (!primary_failure.is_ordinary())
            return primary_failure.restore();
        Ref logging = global(c, st.logging);
        if (!logging)
            return nullptr;
        Ref logged = Ref::steal(
            call_method(logging.get(), st.exception, primary_failure.value()));
        return logged ? no_object(a).release() : nullptr;
    }

    if (!log_at(st, c, st.debug,
                fill<messages::primary_missing>(st.messages.primary_missing,
                                                {primary.bus_name, primary.object_path, alternative.bus_name,
                                                 alternative.object_path})))
        return nullptr;
    if (probe(st, c, a.self, alternative))
        return result_of(a, true).release();

    // The inner except: its error carries the primary's as its context, and
    // an error of its clause carries the alternative's.
    CaughtError alternative_failure = CaughtError::fetch();
    HandlingScope handling_alternative(alternative_failure);
    Ref dbus_exception_again = dbus_exception_class(st, c);
    if (!dbus_exception_again)
        return nullptr;
    int also_missing = alternative_failure.matches_clause(dbus_exception_again.get());
    if (also_missing < 0)
        return nullptr;
    if (!also_missing)
        return alternative_failure.restore();
    if (!log_at(st, c, st.error,
                fill<messages::both_missing>(st.messages.both_missing,
                                             {alternative.bus_name, alternative.object_path})))
        return nullptr;
    return no_object(a).release();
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
    Ref reply = Ref::steal(
        call_with_options(st, member.get(), args.get(), st.responder_name, st.existence_check_timeout));
    if (!reply)
        return -1;
    return PyObject_IsTrue(reply.get());
}

template <class Args>
PyObject* check_remotely(State& st, const Call& c, const Args& a) {
    Ref responder = responder_proxy(st, a.self);
    if (!responder)
        return nullptr;
    for (const Side& side : {primary_of(a), alternative_of(a)}) {
        int exists = exists_remotely(st, c, responder.get(), side);
        if (exists < 0)
            return nullptr;
        if (exists)
            return remember(st, a.self, side.bus_name) ? result_of(a, side.alternative).release() : nullptr;
    }
    return no_object(a).release();
}

template <class Args>
PyObject* select(const Args& a, const Call& c) {
    State& st = state_of(c);
    for (const Side& side : {primary_of(a), alternative_of(a)}) {
        int known = in_attribute(a.self, st.cache, side.bus_name);
        if (known < 0)
            return nullptr;
        if (known)
            return result_of(a, side.alternative).release();
    }
    int session = PyObject_IsTrue(a.is_session_bus);
    if (session < 0)
        return nullptr;
    return session ? check_remotely(st, c, a) : probe_directly(st, c, a);
}

constexpr FunctionRow kRows[] = {
    function<SelectObjectArgs, select<SelectObjectArgs>>("select_object"),
    function<SelectWithParametersArgs, select<SelectWithParametersArgs>>("select_object_and_parameters"),
};

}  // namespace

const FunctionRows selection_rows = rows_of(kRows);

}  // namespace orlith::rulebroker
