// Parameters of the functions written in C++, and the named-argument struct
// each body receives, both made from one list per signature:
//
//     #define INVOKE(ARG, OPTIONAL, TYPED) ARG(self) ARG(bus_name) ... OPTIONAL(is_session_bus, False)
//     ORLITH_ARGUMENTS(InvokeArgs, INVOKE);
//
// (TYPED(name, Unicode) declares an annotated parameter.)
//
// gives `struct InvokeArgs { PyObject *self, *bus_name, ...; }` with
// `InvokeArgs::params`, the rows that the keyword list, the doc line and the
// text signature are made from. A body reads `a.bus_name`, never a number,
// and the order lives in the list alone.
#pragma once

#include "python.h"

namespace orlith {

enum class Default : unsigned char { Required, False, True, None };

// A parameter's annotation, which also says what the argument must be:
// exactly a str (or a list) or None, checked on entry.
enum class Annotation : unsigned char { None, Unicode, List };

// The annotation as __annotations__ holds it ("unicode", "list").
constexpr const char* annotation_text(Annotation a) { return a == Annotation::Unicode ? "unicode" : "list"; }

// The type the argument must have, as the doc line and the TypeError name it.
constexpr const char* annotation_type(Annotation a) { return a == Annotation::Unicode ? "str" : "list"; }

struct Param {
    const char* name;
    Default fallback = Default::Required;
    Annotation annotation = Annotation::None;
};

constexpr int kMaxParams = 12;

// The interpreter's object for a default (borrowed), or null for none.
inline PyObject* default_object(Default d) {
    switch (d) {
        case Default::False: return Py_False;
        case Default::True: return Py_True;
        case Default::None: return Py_None;
        case Default::Required: break;
    }
    return nullptr;
}

}  // namespace orlith

// The arguments of a function that takes none.
namespace orlith {
struct NoArguments {
    static constexpr const Param* params = nullptr;
    static constexpr int count = 0;
    static NoArguments from(PyObject* const*) { return NoArguments(); }
};
}  // namespace orlith

#define ORLITH_FIELD_(name) PyObject* name;
#define ORLITH_FIELD_WITH_(name, extra) PyObject* name;
#define ORLITH_PARAM_(name) ::orlith::Param{#name},
#define ORLITH_OPTIONAL_PARAM_(name, fallback) ::orlith::Param{#name, ::orlith::Default::fallback},
#define ORLITH_TYPED_PARAM_(name, annotation) \
    ::orlith::Param{#name, ::orlith::Default::Required, ::orlith::Annotation::annotation},
#define ORLITH_TAKE_(name) args.name = argv[i++];
#define ORLITH_TAKE_WITH_(name, extra) args.name = argv[i++];

#define ORLITH_ARGUMENTS(Name, LIST)                                                                 \
    struct Name {                                                                                    \
        LIST(ORLITH_FIELD_, ORLITH_FIELD_WITH_, ORLITH_FIELD_WITH_)                                  \
        static constexpr ::orlith::Param params[] = {                                                \
            LIST(ORLITH_PARAM_, ORLITH_OPTIONAL_PARAM_, ORLITH_TYPED_PARAM_)};                       \
        static constexpr int count = sizeof(params) / sizeof(::orlith::Param);                      \
        static Name from(PyObject* const* argv) {                                                    \
            Name args;                                                                               \
            int i = 0;                                                                               \
            LIST(ORLITH_TAKE_, ORLITH_TAKE_WITH_, ORLITH_TAKE_WITH_)                                 \
            return args;                                                                             \
        }                                                                                            \
    };                                                                                               \
    static_assert(sizeof(Name) == Name::count * sizeof(PyObject*), "one field per parameter");      \
    static_assert(Name::count <= ::orlith::kMaxParams, "raise kMaxParams")

namespace orlith {
// The arguments of a method that takes none besides the instance.
#define ORLITH_SELF_ONLY(ARG, OPTIONAL, TYPED) ARG(self)
ORLITH_ARGUMENTS(SelfArgs, ORLITH_SELF_ONLY);
}  // namespace orlith
