// The readable release name and the last upgrade version.
//
//   get_readable_distro()
//   get_upgrade_version()
// and, made anew by every get_readable_distro call and held by nothing else,
//   get_readable_distro.<locals>.normalize_sys_ver(raw_ver)
//
// Every call asks the system-upgrade service again and, when it has no
// answer, reads /etc/os-release again; nothing is cached. An ordinary error
// becomes one logging.exception record and a fixed text.
#include "../common/context.h"
#include "../common/error.h"
#include "../common/interpreter.h"
#include "../common/vectorcall.h"
#include "surface.h"

namespace orlith::sysledger {
namespace {

// The tail of both functions:
//     except Exception as e:
//         logging.exception(e)
//         return <fixed>
PyObject* logged_or(State& st, const Call& c, PyObject* result, PyObject* fixed) {
    // Handled as in an except block, so that the record carries the traceback.
    return except_ordinary(result, [&](PyObject* e) -> PyObject* {
        // A failure while logging returns null, so that new error reaches the caller and the fixed
        // text is given only after the record was written.
        if (!log_with(c, st.logging, st.exception, e))
            return nullptr;
        // The state keeps its own reference to the text, so the caller must be handed a new one.
        Py_INCREF(fixed);
        return fixed;
    });
}

// call_dbus_method(<system-upgrade name, path, interface, member>)
Ref upgrade_reply(State& st, const Call& c) {
    Ref call = global(c, st.call_dbus_method);
    if (!call)
        return Ref();
    return Ref::steal(
        call_function(call.get(), st.upgrade_name, st.upgrade_path, st.upgrade_interface, st.GetSystemUpdateVersion));
}

// obj.strip(). An exact str's is str.strip (str is immutable), called as
// a function without looking it up.
Ref strip(State& st, PyObject* obj) {
    if (PyUnicode_CheckExact(obj))
        return Ref::steal(call_function(st.str_strip, obj));
    return Ref::steal(call_method(obj, st.strip));
}

#define NORMALIZE_SYS_VER(ARG, OPTIONAL, TYPED) ARG(raw_ver)
ORLITH_ARGUMENTS(NormalizeArgs, NORMALIZE_SYS_VER);

PyObject* normalize_sys_ver(const NormalizeArgs& a, const Call& c) {
    State& st = state_of(c);
    Ref raw = Ref::borrow(a.raw_ver);
    int truth = PyObject_IsTrue(raw.get());
    if (truth < 0)
        return nullptr;
    if (!truth) {
        Py_INCREF(st.empty);
        return st.empty;
    }
    int sequence = PyObject_IsInstance(raw.get(), st.list_or_tuple);
    if (sequence < 0)
        return nullptr;
    if (sequence) {
        raw = Ref::steal(PyObject_GetItem(raw.get(), st.system_version_index));
        if (!raw)
            return nullptr;
    }
    Ref text = Ref::steal(PyObject_Str(raw.get()));
    if (!text)
        return nullptr;
    Ref stripped = strip(st, text.get());
    if (!stripped)
        return nullptr;
    Ref ver = Ref::steal(call_method(stripped.get(), st.strip, st.quote));
    if (!ver)
        return nullptr;
    Ref re = global(c, st.re);
    if (!re)
        return nullptr;
    Ref match = Ref::steal(call_method(re.get(), st.match, st.version_pattern, ver.get()));
    if (!match)
        return nullptr;
    int matched = PyObject_IsTrue(match.get());
    if (matched < 0)
        return nullptr;
    if (matched)
        return call_method(match.get(), st.group, st.digits_group);
    return ver.release();
}

constexpr FunctionRow kNormalizeSysVer = function<NormalizeArgs, normalize_sys_ver>("normalize_sys_ver");

// key, value = iterable (exactly two items, as unpacking demands).
bool unpack_pair(PyObject* iterable, Ref& first, Ref& second) {
    Ref items = Ref::steal(PyObject_GetIter(iterable));
    if (!items)
        return false;
    Ref* slots[] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        *slots[i] = Ref::steal(PyIter_Next(items.get()));
        // PyIter_Next returns null both at the end and on an error. Only the plain end gets the
        // ValueError, with i as the number of items received; an error from the iterator is kept.
        if (!*slots[i]) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
            return false;
        }
    }
    // A third fetch is the only way to learn that the iterable held no more than two items.
    Ref extra = Ref::steal(PyIter_Next(items.get()));
    if (extra) {
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        return false;
    }
    // Null from the third fetch is success only if no error is pending.
    return !PyErr_Occurred();
}

// The value of DEVUD_RELEASE_ID in /etc/os-release (first occurrence), or ""
// when no line holds it. The file is closed before its lines are examined.
Ref release_id_from_file(State& st, const Call& c) {
    Ref open = global(c, st.open);
    if (!open)
        return Ref();
    Ref file = Ref::steal(call_function(open.get(), st.os_release_file, st.read_mode));
    if (!file)
        return Ref();
    Ref lines;
    bool done = with_statement(
        file.get(), [&](PyObject* f) { return Ref::steal(call_method(f, st.readlines)); },
        lines);
    if (!done)
        return Ref();
    if (!lines) {  // the manager swallowed an error before `lines` was bound
        PyErr_SetString(PyExc_UnboundLocalError,
                        interpreter_minor() >= 11 ? "cannot access local variable 'lines' where it is not associated "
                                                    "with a value"
                                                  : "local variable 'lines' referenced before assignment");
        return Ref();
    }
    Ref each = Ref::steal(PyObject_GetIter(lines.get()));
    if (!each)
        return Ref();
    while (Ref line = Ref::steal(PyIter_Next(each.get()))) {
        int has_equals = PySequence_Contains(line.get(), st.equals);
        if (has_equals < 0)
            return Ref();
        if (!has_equals)
            continue;
        Ref stripped = strip(st, line.get());
        if (!stripped)
            return Ref();
        Ref parts =
            Ref::steal(call_method(stripped.get(), st.split, st.equals, st.split_once));
        Ref key, value;
        if (!parts || !unpack_pair(parts.get(), key, value))
            return Ref();
        int wanted = PyObject_RichCompareBool(key.get(), st.release_id_key, Py_EQ);
        if (wanted < 0)
            return Ref();
        if (wanted)
            return value;
    }
    if (PyErr_Occurred())
        return Ref();
    return Ref::borrow(st.empty);
}

// (name + (" " + version if version else "")).strip()
PyObject* with_version(State& st, PyObject* name, PyObject* version) {
    // "V11" with "2403" gives "V11 2403"; with an empty version no blank is added and the result
    // is "V11".
    int has_version = PyObject_IsTrue(version);
    if (has_version < 0)
        return nullptr;
    Ref tail = has_version ? Ref::steal(PyNumber_Add(st.blank, version)) : Ref::borrow(st.empty);
    if (!tail)
        return nullptr;
    Ref whole = Ref::steal(PyNumber_Add(name, tail.get()));
    if (!whole)
        return nullptr;
    return strip(st, whole.get()).release();
}

// The body of get_readable_distro's try block.
PyObject* readable_distro(State& st, const Call& c, PyObject* normalize) {
    Ref get_distro = global(c, st.get_distro);
    if (!get_distro)
        return nullptr;
    Ref distro = Ref::steal(call_function(get_distro.get()));
    if (!distro)
        return nullptr;
    Ref sys_ver = upgrade_reply(st, c);
    if (!sys_ver)
        return nullptr;
    if (sys_ver.get() == Py_None) {
        sys_ver = release_id_from_file(st, c);
        if (!sys_ver)
            return nullptr;
    }
    Ref version = Ref::steal(call_function(normalize, sys_ver.get()));
    if (!version)
        return nullptr;

    struct Release {
        PyObject* code;
        PyObject* name;
        bool versioned;
    };
    const Release releases[] = {{st.v101, st.V10_SP1, true}, {st.v11, st.V11, true}, {st.v10, st.V10, false}};
    for (const Release& release : releases) {
        int equal = PyObject_RichCompareBool(distro.get(), release.code, Py_EQ);
        if (equal < 0)
            return nullptr;
        if (!equal)
            continue;
        if (!release.versioned) {
            Py_INCREF(release.name);
            return release.name;
        }
        return with_version(st, release.name, version.get());
    }
    return strip(st, distro.get()).release();
}

PyObject* get_readable_distro(const NoArguments&, const Call& c) {
    State& st = state_of(c);
    // The `def` of the local function runs before the try block.
    Ref normalize = copy_function(st.normalize_prototype);
    // This failure is outside logged_or, so it is raised to the caller instead of becoming the
    // fixed text.
    if (!normalize)
        return nullptr;
    return logged_or(st, c, readable_distro(st, c, normalize.get()), st.t_distro_error);
}

// The body of get_upgrade_version's try block: ver[1].strip().
PyObject* upgrade_version(State& st, const Call& c) {
    Ref ver = upgrade_reply(st, c);
    if (!ver)
        return nullptr;
    // An exact tuple's item by index, whose IndexError reads the same.
    Ref element = PyTuple_CheckExact(ver.get()) ? Ref::borrow(PyTuple_GetItem(ver.get(), kUpgradeVersionIndex))
                                                : Ref::steal(PyObject_GetItem(ver.get(), st.upgrade_version_index));
    if (!element)
        return nullptr;
    return strip(st, element.get()).release();
}

PyObject* get_upgrade_version(const NoArguments&, const Call& c) {
    State& st = state_of(c);
    return logged_or(st, c, upgrade_version(st, c), st.t_unknown);
}

constexpr FunctionRow kRows[] = {
    function<NoArguments, get_readable_distro>("get_readable_distro"),
    function<NoArguments, get_upgrade_version>("get_upgrade_version"),
};

}  // namespace

// Needs the state's strings already interned, because local_prefix is used at once. On failure it
// stops with a Python error set, and names bound earlier stay in the module.
bool add_release_functions(PyObject* module) {
    auto& st = *static_cast<State*>(PyModule_GetState(module));
    // The state takes over this reference and for_each_owned visits it. It is stored before the
    // public functions are bound because get_readable_distro copies it on each call.
    st.normalize_prototype = make_function(module, kNormalizeSysVer, st.local_prefix).release();
    if (!st.normalize_prototype)
        return false;
    for (const FunctionRow& row : kRows) {
        Ref function = make_function(module, row, nullptr);
        if (!function || PyObject_SetAttrString(module, row.name, function.get()) < 0)
            return false;
    }
    return true;
}

}  // namespace orlith::sysledger
