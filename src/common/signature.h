// What a function says about its own parameters: the doc line, the text
// signature, __annotations__ and the inspect.Signature object.
#pragma once

#include "function_object.h"

namespace orlith {

// "Rulebroker.invoke(self, bus_name, ..., is_session_bus=False)"; an
// annotated parameter reads "unicode bus_name: str".
Ref doc_line(const FunctionRow& row, PyObject* qualname);

// "(self, bus_name, ..., is_session_bus=False)", which inspect parses.
Ref text_signature(const FunctionRow& row);

// {name: annotation} of the annotated parameters, in order.
Ref annotations_of(const FunctionRow& row);

// inspect.Signature of `f` with the annotations its __annotations__ holds
// now: a text signature cannot carry them, and inspect reads a function's
// annotations at each call.
Ref signature_of(const FunctionObject* f);

}  // namespace orlith
