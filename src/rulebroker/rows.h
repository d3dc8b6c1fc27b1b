// The methods each file defines, for the class that lists them in its
// definition order (rulebroker.cpp).
#pragma once

#include "../common/function.h"

namespace orlith::rulebroker {

extern const FunctionRows rulebroker_rows;        // rulebroker.cpp: __init__, get_object
extern const FunctionRows invocation_rows;        // invocation.cpp: invoke, status and try_ calls
extern const FunctionRows multi_invocation_rows;  // multi_invocation.cpp
extern const FunctionRows selection_rows;         // selection.cpp

}  // namespace orlith::rulebroker
