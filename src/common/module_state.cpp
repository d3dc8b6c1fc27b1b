#include "module_state.h"

#include "error.h"
#include "function.h"
#include "interpreter.h"
#include "names.h"
#include "recursion.h"
#include "signature.h"
#include "type_name.h"
#include "vectorcall.h"

namespace orlith {

void read_running_interpreter() {
    read_interpreter_version();
    choose_recursion_count();
    choose_vectorcalls();
}

bool init_common_state(CommonState& common, PyObject* module, const char* function_type_name) {
    if (!prepare_type_names())
        return false;
    // The builtins of whoever imports the module, as its code would see them.
    common.builtins = Ref::borrow(PyEval_GetBuiltins()).release();
    common.function_type = make_function_type(function_type_name).release();
    if (!common.function_type)
        return false;
    // Not an import of the module's code: past __import__.
    Ref types = Ref::steal(PyImport_ImportModuleLevel("types", nullptr, nullptr, nullptr, 0));
    if (!types)
        return false;
    common.binder = PyObject_GetAttrString(types.get(), "MethodType");
    if (!common.binder)
        return false;
    common.module_name = PyModule_GetNameObject(module);
    if (!common.module_name)
        return false;
    common.code_template = code_template(module).release();
    return common.code_template != nullptr;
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

namespace {

PyObject* import_name = nullptr;  // "__import__" (interned_once)

// What an import statement at the top of `module` runs:
// `__import__(name, globals, globals, fromlist, 0)`, with the __import__
// of the builtins that its code sees (those of whoever imports it), so that
// a test that puts its own there is heard.
Ref import_statement(PyObject* module, const char* name, PyObject* fromlist) {
    if (!interned_once(import_name, "__import__"))
        return Ref();
    Ref import = Ref::borrow(PyDict_GetItemWithError(PyEval_GetBuiltins(), import_name));
    if (!import) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_ImportError, "__import__ not found");
        return Ref();
    }
    Ref text = Ref::steal(PyUnicode_FromString(name));
    Ref level = Ref::steal(PyLong_FromLong(0));
    PyObject* globals = PyModule_GetDict(module);
    if (!text || !level)
        return Ref();
    return Ref::steal(
        PyObject_CallFunctionObjArgs(import.get(), text.get(), globals, globals, fromlist, level.get(), nullptr));
}

// One name of `from FROM import ...` once FROM is there: the attribute,
// else a submodule of that name already in sys.modules.
Ref imported_name(PyObject* from, PyObject* attribute) {
    Ref value = Ref::steal(PyObject_GetAttr(from, attribute));
    if (value || !PyErr_ExceptionMatches(PyExc_AttributeError))
        return value;
    PyErr_Clear();
    Ref package_name = Ref::steal(PyObject_GetAttrString(from, "__name__"));
    if (package_name && PyUnicode_Check(package_name.get())) {
        Ref full_name = Ref::steal(PyUnicode_FromFormat("%U.%U", package_name.get(), attribute));
        if (!full_name)
            return Ref();
        Ref submodule = Ref::steal(PyImport_GetModule(full_name.get()));
        if (submodule || PyErr_Occurred())
            return submodule;
    } else {
        package_name = Ref();
    }
    PyErr_Clear();
    cannot_import(from, attribute, std::move(package_name));
    return Ref();
}

}  // namespace

bool import_names_into(PyObject* module, const char* from, std::initializer_list<const char*> names) {
    Ref fromlist = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
    if (!fromlist)
        return false;
    Py_ssize_t i = 0;
    for (const char* name : names) {
        PyObject* text = PyUnicode_FromString(name);
        if (!text)
            return false;
        PyTuple_SetItem(fromlist.get(), i++, text);  // steals `text`
    }
    Ref imported = import_statement(module, from, fromlist.get());
    if (!imported)
        return false;
    for (Py_ssize_t k = 0; k < i; ++k) {
        PyObject* attribute = PyTuple_GetItem(fromlist.get(), k);
        Ref value = imported_name(imported.get(), attribute);
        if (!value || PyObject_SetAttr(module, attribute, value.get()) < 0)
            return false;
    }
    return true;
}

bool import_into(PyObject* module, const char* name) {
    Ref imported = import_statement(module, name, Py_None);
    return imported && set_module_attr(module, name, imported.get());
}

bool bind_wrapped(PyObject* module, const CommonState& common, const char* wrapper, const char* name, PyObject* cls) {
    Ref wrapper_name = Ref::steal(PyUnicode_FromString(wrapper));
    if (!wrapper_name)
        return false;
    Ref wrapping = global_name(PyModule_GetDict(module), common.builtins, wrapper_name.get());
    if (!wrapping)
        return false;
    Ref wrapped = Ref::steal(PyObject_CallFunctionObjArgs(wrapping.get(), cls, nullptr));
    return wrapped && set_module_attr(module, name, wrapped.get());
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
