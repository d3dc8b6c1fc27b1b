// What a function says about its own parameters: the doc line,
// __annotations__ and __code__.
#pragma once

#include "function_object.h"

namespace orlith {

// "Rulebroker.invoke(self, bus_name, ..., is_session_bus=False)"; an
// annotated parameter reads "unicode bus_name: str".
Ref doc_line(const FunctionRow& row, PyObject* qualname);

// {name: annotation} of the annotated parameters, in order.
Ref annotations_of(const FunctionRow& row);

// The code of `def f(): pass`, compiled once per module in the module's
// file (its __file__, else "<module name>").
Ref code_template(PyObject* module);

// A code object with the parameters of `row` (named by `kwnames`) and no
// body, named `qualname`, made from `code_template`: what inspect reads a
// Python function's parameters from. With it, inspect.signature() and
// getfullargspec() treat the function as a Python function (as they treat
// other compiled ones): the annotations its __annotations__ holds now, a
// "return" among them, evaluated with eval_str=True in its __globals__; a
// __signature__ or __text_signature__ that a decorator wrote.
Ref code_of(const FunctionRow& row, PyObject* const* kwnames, PyObject* qualname, PyObject* code_template);

}  // namespace orlith
