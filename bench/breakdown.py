"""Where one case's instructions go, under callgrind: ./run bench --profile CASE.

For the module and the twin on this interpreter, per call, with the empty
loop subtracted:
  - every instruction by the kind of work it is (the families below, by
    function name: bytecode, attribute lookup, dict access, calls, ...),
    side by side, with the floor where the case has one;
  - the module's own code by part (the call entry, binding the arguments,
    the recursion guard, the body, ...: by the source file of each
    instruction, inline code by its header) and what it calls in the
    interpreter, by API function, each with its calls per call and the
    instructions spent inside; "the interpreter around it" is the rest:
    the loop's call up to the module's entry and back;
  - the top functions of each, by their own instructions.
Function names need the interpreter's symbols: a build without them
(Debian's, stripped) shows its unnamed code by address, as "(no symbol)".
"""

import glob
import os
import re
import shutil
import tempfile
from collections import defaultdict

import callgrind
import cases as case_table
import instructions

MODULE_OBJECTS = ("rulebroker.abi3.so", "sysledger.abi3.so")
WHATS = ("cpp", "twin", "floor", "loop")

# The kind of work a function of the interpreter does, by its name; the
# first pattern that matches decides.
FAMILIES = [
    ("recursion guard, thread state", r"RecursiveCall|RecursionLimit|_Py_ReachedRecursionLimit|"
                                      r"__tls_get_addr|ThreadState_Get|_PyThreadState_GET|"
                                      r"_Py_CheckRecursive|StackRef|_Py_InitializeRecursionLimits"),
    ("attribute lookup", r"GetAttr|SetAttr|_PyType_Lookup|find_name_in_mro|getattro|setattro|"
                         r"InstanceAttribute|_PyObject_GetMethod|GetDict|GenericGetDict|subtype_dict|"
                         r"ManagedDict|InlineValues|DictPointer|_PyObject_GetDictPtr|descr_get|"
                         r"getset_get|member_get|_PyType_GetDict|type_getattro|lookup_maybe_method|"
                         r"lookup_method|_PyObject_LookupSpecial|update_cache|assign_version_tag|"
                         r"_PyObject_LookupAttr|LookupAttr|_PyType_LookupRef|PyType_GetSlot"),
    ("dict and set access", r"dict|Dict|unicodekeys|_Py_dict_lookup|insertdict|set_|Set_|"
                            r"PySequence_Contains|_PySet|lookdict|PyMapping|_PyDict"),
    ("calls", r"[Vv]ectorcall|_PyObject_MakeTpCall|PyObject_Call|_PyObject_Call|type_call|"
              r"slot_tp_|call_method|_PyStack|object_vacall|method_|_PyFunction|_Py_Check.*Call|"
              r"cfunction|PyCFunction|_PyArg_|vgetargs|PyEval_Call|call_unbound|vectorcall_|"
              r"_PyObject_FastCall|PyObject_VectorcallMethod|methoddescr|wrapperdescr|"
              r"wrap_|type_new|object_init|object_new|_PyObject_Init"),
    ("bytecode, frames", r"_PyEval_EvalFrame|_PyEval_Vector|EvalFrame|_PyFrame|frame_|Frame|"
                         r"_PyEvalFramePush|clear_thread_frame|_Py_Specialize|_PyCode|specialize|"
                         r"_PyEval_|ceval|initialize_locals|_PyThreadState_PushFrame|"
                         r"_PyThreadState_PopFrame|_Py_call_instrumentation|_PyLong_Add"),
    ("strings", r"[Uu]nicode|_PyUnicodeWriter|str_|string_|PyBytes|format"),
    ("memory, references", r"Malloc|Free|alloc|_Py_Dealloc|dealloc|_PyObject_GC|PyObject_GC|gc_|"
                           r"pymalloc|PyMem_|_int_free|_int_malloc|malloc|free|Py_DecRef|Py_IncRef|"
                           r"_Py_Decref|_Py_Incref|_PyObject_New|PyObject_Init|_Py_NewReference|"
                           r"tupledealloc|list_dealloc|subtype_dealloc|_PyTrash|_Py_Mergezero|"
                           r"freelist|_PyObject_Free"),
    ("tuples, lists, numbers", r"[Tt]uple|[Ll]ist|[Ll]ong|[Ff]loat|[Bb]ool|_PyTuple|_PyList"),
    ("errors", r"PyErr|_PyErr|[Ee]xception|traceback|Traceback"),
]
_FAMILIES = [(label, re.compile(pattern)) for label, pattern in FAMILIES]

# The module's own code by the file of each instruction (inline code shows
# as its header); a file not named here counts as the method's body.
MODULE_PARTS = [
    ("the call entry (function type)", ("function.cpp", "function.h", "function_object.h")),
    ("binding the arguments", ("arguments.h", "arguments.cpp", "parameters.h", "star_arguments.cpp")),
    ("the recursion guard", ("recursion.h", "recursion.cpp")),
    ("calls on self, dict entries (shortcuts)", ("shortcuts.cpp", "shortcuts.h", "initializer_list")),
    ("messages", ("message.cpp", "message.h", "literals.cpp", "literals.h")),
    ("references (Ref, the interpreter's inline Py_INCREF/DECREF)", ("ref.h", "object.h")),
    ("attribute items, names", ("attribute_items.cpp", "attribute_items.h", "names.cpp", "names.h")),
    ("log records", ("log_record.cpp", "log_record.h")),
]

# What the module calls in the interpreter, by the API function called.
API_KINDS = [
    # The module's own thread-locals are the guard's (its stack floor, 3.8's count).
    ("recursion guard", r"RecursiveCall|RecursionLimit|__tls_get_addr"),
    ("attribute access", r"GetAttr|SetAttr|HasAttr|GenericGetDict"),
    ("dict and set access", r"PyDict_|PySet_|PyFrozenSet|PySequence_Contains|GetItem|SetItem|PyMapping"),
    ("calls into Python code", r"Call|Vectorcall"),
    ("strings, messages", r"PyUnicode"),
    ("objects made", r"PyTuple|PyList|PyLong|PyFloat|PyBool|_New$"),
    ("references freed", r"Dealloc|DecRef"),
    ("errors", r"PyErr"),
    ("types, truth, comparisons", r"PyType_|IsTrue|IsInstance|IsSubclass|RichCompare|PyObject_Hash"),
]
_API_KINDS = [(label, re.compile(pattern)) for label, pattern in API_KINDS]


def short_name(name):
    """A C++ name without its namespaces, parameters and return type."""
    name = re.sub(r"'\d+$", "", name)
    name = name.replace("(anonymous namespace)::", "")
    name = re.sub(r"\b(orlith|rulebroker|sysledger|std)::", "", name)
    if name.endswith(")"):
        depth = 0
        for i in range(len(name) - 1, -1, -1):
            depth += {")": 1, "(": -1}.get(name[i], 0)
            if depth == 0:
                name = name[:i]
                break
    name = re.sub(r"^_object\* ", "", name)
    return re.sub(r"_object\*", "PyObject*", name)


def family(name, obj):
    if os.path.basename(obj) in MODULE_OBJECTS:
        return "the module's own code"
    if name.startswith("0x"):
        return "(no symbol)"
    if "cgmarks" in obj or name.startswith("orlith_cg_"):
        return "the marks"
    for label, pattern in _FAMILIES:
        if pattern.search(name):
            return label
    return "other"


def module_part(path):
    base = os.path.basename(path or "")
    for label, files in MODULE_PARTS:
        if base in files:
            return label
    return "the method's body (%s)" % base if base else "the method's body"


def api_kind(name):
    for label, pattern in _API_KINDS:
        if pattern.search(name):
            return label
    return "other API"


def is_module(dump, function):
    return os.path.basename(dump.object_of(function)) in MODULE_OBJECTS


def families(dump):
    out = defaultdict(int)
    for (function, _), n in dump.own.items():
        out[family(dump.names.get(function, function), dump.object_of(function))] += n
    return out


def own_by_name(dump):
    """{function name: the instructions it runs itself}."""
    own = defaultdict(int)
    for (function, _), n in dump.own.items():
        own[dump.names.get(function, function)] += n
    return own


def inclusive_by_name(dump):
    own = own_by_name(dump)
    for (caller, _, _), (_, cost) in dump.calls.items():
        own[dump.names.get(caller, caller)] += cost
    return own


def _is_stub(dump, function):
    """A jump through the module's linkage table that valgrind has no name
    for: its calls count as the module's own."""
    return (dump.names.get(function, "").startswith("0x")
            and os.path.basename(dump.object_of(function)) in ("???", ""))


def module_breakdown(dump):
    """(own code by part, calls out by API function, cost of the entries
    from outside)."""
    parts = defaultdict(int)
    for (function, path), n in dump.own.items():
        if is_module(dump, function):
            parts[module_part(path)] += n
    out_of, into = defaultdict(list), defaultdict(int)
    for (caller, _, callee), (calls, cost) in dump.calls.items():
        out_of[caller].append((callee, calls, cost))
        into[callee] += calls
    api = defaultdict(lambda: [0, 0])
    entries = 0
    for (caller, _, callee), (calls, cost) in dump.calls.items():
        inside, target = is_module(dump, caller), is_module(dump, callee)
        if inside and not target:
            through = [(callee, calls, cost)]
            if _is_stub(dump, callee):  # the caller's share of what the stub calls
                share = calls / into[callee]
                through = [(f, n * share, spent * share) for f, n, spent in out_of[callee]]
            for function, n, spent in through:
                entry = api[short_name(dump.names.get(function, function))]
                entry[0] += n
                entry[1] += spent
        elif target and not inside and not _is_stub(dump, caller):
            entries += cost
    return parts, api, entries


def _edges_out(dump):
    out = defaultdict(lambda: defaultdict(lambda: [0, 0]))
    for (caller, _, callee), (calls, cost) in dump.calls.items():
        entry = out[caller][callee]
        entry[0] += calls
        entry[1] += cost
    return out


def call_path(dump, calls, share=0.015, depth=6):
    """The calls from the measuring loop down to the module's entry, as
    lines: each callee with its calls per call and inclusive cost per call,
    down to the module's functions (not entered) and through the calls that
    cost at least `share` of the whole."""
    out = _edges_out(dump)
    # From the top, down the single callee that holds nearly everything:
    # what is left is the loop's own frame.
    top = max(out, key=lambda f: sum(c for _, c in out[f].values()), default=None)
    seen = set()
    while top is not None and top not in seen:
        seen.add(top)
        whole = sum(c for _, c in out[top].values())
        heavy = [f for f, (_, c) in out[top].items() if c >= 0.97 * whole and f not in seen]
        if len(heavy) != 1 or _loop_frame(dump, top, whole):
            break
        top = heavy[0]
    lines = []
    limit = share * dump.total

    def walk(function, level):
        for callee, (n, cost) in sorted(out[function].items(), key=lambda item: -item[1][1]):
            if cost < limit:
                continue
            inside = is_module(dump, callee)
            lines.append("    %s%-*s %6.3gx %7.0f%s" % (
                "  " * level, 60 - 2 * level, short_name(dump.names.get(callee, callee))[:60 - 2 * level],
                n / calls, cost / calls, "  (the module)" if inside else ""))
            if not inside and level < depth:
                walk(callee, level + 1)
    if top is not None:
        walk(top, 0)
    return lines


def _loop_frame(dump, function, whole):
    """Whether `function` runs the measuring loop itself: its own cost is a
    share of the whole, not the few instructions of a function passing on."""
    own = sum(n for (f, _), n in dump.own.items() if f == function)
    return own > 0.02 * whole


def report(key, dumps, calls, python):
    """The profile's text for one case from its dumps {what: Dump}."""
    loop = dumps["loop"]
    net = {w: d.total - loop.total for w, d in dumps.items() if w != "loop"}
    shown = [w for w in ("cpp", "twin", "floor") if w in net]
    lines = ["Profile of %r on CPython %s: instructions per call (%d calls, the empty loop "
             "subtracted)" % (key, python, calls),
             "  " + ", ".join("%s %.0f" % (w, net[w] / calls) for w in shown)
             + ("; cpp/twin %.2f" % (net["cpp"] / net["twin"]) if net.get("twin") else ""),
             ""]
    lines += _by_kind(dumps, shown, calls)
    lines.append("")
    lines += _module_lines(dumps["cpp"], net["cpp"], calls)
    lines.append("")
    lines.append("  cpp: the calls from the loop's statement down to the module (calls per call, "
                 "inclusive)")
    lines += call_path(dumps["cpp"], calls)
    loop_own = own_by_name(loop)
    for what in shown:
        lines.append("")
        lines.append("  %s: top functions by their own instructions (own / inclusive)" % what)
        own, inclusive = own_by_name(dumps[what]), inclusive_by_name(dumps[what])
        ranked = sorted(((n - loop_own.get(name, 0), name) for name, n in own.items()), reverse=True)
        for n, name in ranked[:14]:
            if n / calls >= 1:
                lines.append("    %7.0f %8.0f  %s" % (n / calls, inclusive[name] / calls,
                                                      short_name(name)[:100]))
    return "\n".join(lines)


def _by_kind(dumps, shown, calls):
    """Every instruction by the family of its function, side by side."""
    fam = {w: families(dumps[w]) for w in shown}
    fam_loop = families(dumps["loop"])
    labels = sorted({label for f in fam.values() for label in f},
                    key=lambda label: -max(fam[w].get(label, 0) - fam_loop.get(label, 0) for w in shown))
    lines = ["  %-40s %s%s" % ("by kind of work", "".join("%9s" % w for w in shown),
                               "%9s" % "cpp-twin" if "twin" in shown else "")]
    for label in labels:
        values = [(fam[w].get(label, 0) - fam_loop.get(label, 0)) / calls for w in shown]
        if all(abs(v) < 0.5 for v in values):
            continue
        diff = "%+9.0f" % (values[0] - values[1]) if "twin" in shown else ""
        lines.append("  %-40s %s%s" % (label, "".join("%9.0f" % v for v in values), diff))
    return lines


def _module_lines(dump, net, calls):
    """The module's own code by part, and what it calls by kind."""
    parts, api, entries = module_breakdown(dump)
    lines = ["  the module: %.0f in its own code, %.0f in what it calls; the interpreter around "
             "it %.0f" % (sum(parts.values()) / calls, sum(c for _, c in api.values()) / calls,
                          (net - entries) / calls)]
    for label, n in sorted(parts.items(), key=lambda item: -item[1]):
        if n / calls >= 0.5:
            lines.append("    own code: %-52s %7.0f" % (label, n / calls))
    by_kind = defaultdict(list)
    for name, (count, cost) in api.items():
        by_kind[api_kind(name)].append((cost, count, name))
    for kind, of_kind in sorted(by_kind.items(), key=lambda item: -sum(c for c, _, _ in item[1])):
        total = sum(c for c, _, _ in of_kind)
        if total / calls >= 0.5:
            named = ", ".join("%s %.0f (%.2gx)" % (name, cost / calls, count / calls)
                              for cost, count, name in sorted(of_kind, reverse=True)
                              if cost / calls >= 0.5)
            lines.append("    calls: %-30s %7.0f  %s" % (kind, total / calls, named))
    return lines


def find_case(name):
    """(index, case) of the case whose key is `name`, or the one it names a part of."""
    table = case_table.all_cases()
    exact = [(i, c) for i, c in enumerate(table) if name in (c.key, c.name)]
    if exact:
        return exact[0]
    found = [(i, c) for i, c in enumerate(table) if name.lower() in c.key.lower()]
    if len(found) == 1:
        return found[0]
    known = "\n  ".join(c.key for c in table)
    if not found:
        raise LookupError("no case %r; the cases:\n  %s" % (name, known))
    raise LookupError("%r names several cases:\n  %s" % (name, "\n  ".join(c.key for _, c in found)))


def profile(name, calls, marks_so, python_version):
    index, case = find_case(name)
    out_dir = tempfile.mkdtemp(prefix="orlith-profile-")
    try:
        paths = instructions.run_callgrind([index], calls, marks_so, out_dir)
        run = callgrind.read_run(glob.glob(os.path.join(out_dir, "cg.out.*")))
        dumps = {what: run[path] for (_, what), path in paths.items()}
    finally:
        shutil.rmtree(out_dir, ignore_errors=True)
    return report(case.key, dumps, calls, python_version)
