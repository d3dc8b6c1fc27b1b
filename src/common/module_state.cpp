/*
 * Prepares a module's shared state and imports at load time, giving the same results and errors as
 * Python's own import statements. The interpreter's version is read first, since the import error
 * built here depends on it. The common state is then filled with references the module owns, and
 * names are imported and bound in its namespace. A failed step returns false or an empty Ref and
 * leaves the Python exception set for the caller.
 */
#include "module_state.h"

#include "error.h"
#include "function.h"
#include "interpreter.h"
#include "recursion.h"
#include "type_name.h"

namespace orlith {

void read_running_interpreter() {
    read_interpreter_version();
    choose_recursion_count();
}

// Stops at the first failure and leaves the slots already filled as they are; clearing the
// module's state releases them, and Py_CLEAR passes over null ones.
bool init_common_state(CommonState& common, PyObject* module, const char* function_type_name) {
    if (!prepare_type_names())
        return false;
    Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
    if (!builtins)
        return false;
    // PyModule_GetDict lends its result, but the state's clearing drops a reference for this slot,
    // so it must own one.
    common.builtins = Ref::borrow(PyModule_GetDict(builtins.get())).release();
    common.function_type = make_function_type(function_type_name).release();
    if (!common.function_type)
        return false;
    Ref types = Ref::steal(PyImport_ImportModule("types"));
    if (!types)
        return false;
    common.binder = PyObject_GetAttrString(types.get(), "MethodType");
    if (!common.binder)
        return false;
    common.module_name = PyModule_GetNameObject(module);
    return common.module_name != nullptr;
}

namespace {

// The interpreter's error for a name a module lacks: ImportError with `name`
// and `path` set (and, from 3.12, `name_from`), the file in the message.
void cannot_import(PyObject* from, PyObject* name, Ref package_name) {
    Ref path = Ref::steal(PyModule_GetFilenameObject(from));
    if (!path || !PyUnicode_Check(path.get())) {
        // A module without a file, such as a built-in one, raises here; the empty path then
        // selects the "unknown location" text.
        PyErr_Clear();
        path = Ref();
    }
    // The placeholder goes into the message only; `package_name` stays empty for the exception's
    // `name`.
    Ref shown = package_name ? Ref::borrow(package_name.get()) : Ref::steal(PyUnicode_FromString("<unknown module name>"));
    if (!shown)
        return;
    Ref message;
    if (!path) {
        message = Ref::steal(PyUnicode_FromFormat("cannot import name %R from %R (unknown location)", name, shown.get()));
    } else {
        Ref spec = Ref::steal(PyObject_GetAttrString(from, "__spec__"));
        int initializing = 0;
        if (spec) {
            Ref flag = Ref::steal(PyObject_GetAttrString(spec.get(), "_initializing"));
            initializing = flag ? PyObject_IsTrue(flag.get()) : 0;
        }
        PyErr_Clear();  // as the interpreter, which only asks
        // PyObject_IsTrue may have given -1, so only a positive flag counts as initializing.
        message = Ref::steal(PyUnicode_FromFormat(
            initializing > 0 ? "cannot import name %R from partially initialized module %R "
                               "(most likely due to a circular import) (%S)"
                             : "cannot import name %R from %R (%S)",
            name, shown.get(), path.get()));
    }
    if (!message)
        return;
    PyErr_SetImportError(message.get(), package_name.get(), path.get());
    if (interpreter_minor() >= 12) {
        // The traceback's "Did you mean" hint reads it.
        CaughtError error = CaughtError::fetch();
        if (error.value() && PyObject_SetAttrString(error.value(), "name_from", name) < 0)
            return;
        error.restore();
    }
}

}  // namespace

Ref import_from(const char* module, const char* name) {
    // A non-empty fromlist makes the import return the last module of a dotted name: "os.path"
    // gives the path module, not `os`.
    Ref fromlist = Ref::steal(Py_BuildValue("(s)", name));
    Ref attribute = Ref::steal(PyUnicode_FromString(name));
    if (!fromlist || !attribute)
        return Ref();
    Ref from = Ref::steal(PyImport_ImportModuleLevel(module, nullptr, nullptr, fromlist.get(), 0));
    if (!from)
        return Ref();
    // What `from MODULE import NAME` does once the module is there: the
    // attribute, else a submodule of that name already in sys.modules.
    Ref value = Ref::steal(PyObject_GetAttr(from.get(), attribute.get()));
    // Errors other than AttributeError, such as one raised by a module's `__getattr__`, reach the
    // caller unchanged.
    if (value || !PyErr_ExceptionMatches(PyExc_AttributeError))
        return value;
    PyErr_Clear();
    Ref package_name = Ref::steal(PyObject_GetAttrString(from.get(), "__name__"));
    if (package_name && PyUnicode_Check(package_name.get())) {
        Ref full_name = Ref::steal(PyUnicode_FromFormat("%U.%U", package_name.get(), attribute.get()));
        if (!full_name)
            return Ref();
        Ref submodule = Ref::steal(PyImport_GetModule(full_name.get()));
        // A name absent from sys.modules gives null with no error set, and goes on to the
        // ImportError below.
        if (submodule || PyErr_Occurred())
            return submodule;
    } else {
        package_name = Ref();
    }
    PyErr_Clear();
    cannot_import(from.get(), attribute.get(), std::move(package_name));
    return Ref();
}

bool import_into(PyObject* module, const char* name) {
    Ref imported = Ref::steal(PyImport_ImportModule(name));
    return imported && set_module_attr(module, name, imported.get());
}

bool import_name_into(PyObject* module, const char* from, const char* name) {
    Ref value = import_from(from, name);
    return value && set_module_attr(module, name, value.get());
}

bool set_module_attr(PyObject* module, const char* name, PyObject* value) {
    return PyObject_SetAttrString(module, name, value) == 0;
}

// Overwrites `slot` without releasing an earlier value, so it must not own one yet.
bool intern(PyObject*& slot, const char* text) {
    slot = PyUnicode_InternFromString(text);
    return slot != nullptr;
}

}  // namespace orlith
