// Log messages written whole, one template each, with a {name} for each
// value:
//
//     ORLITH_MESSAGE(kReconnect, "SYSTEM BUS {bus_name} EXPIRED, TRYING TO RECONNECT.");
//
// At import a template is split once into its literal pieces (a tuple of
// str, kept in the module's state); a message is those pieces with the
// values between them, each formatted as an f-string formats it
// (format(value, ''), so a value's own __format__ decides). The number of
// values a call passes is checked against the template at compile time.
#pragma once

#include <cstddef>

#include "ref.h"

namespace orlith {

struct MessageText {
    const char* text;
    int holes;
};

constexpr int holes_in(const char* text) {
    int holes = 0;
    for (const char* p = text; *p; ++p)
        if (*p == '{')
            ++holes;
    return holes;
}

// The literal pieces of `message`: holes + 1 str, the first before the
// first value, the last after the last one (either may be empty).
Ref split_message(const MessageText& message);

// pieces[0] + format(values[0], '') + pieces[1] + ...
Ref join_message(PyObject* pieces, PyObject* const* values, size_t count);

template <const MessageText& Message, size_t N>
Ref fill(PyObject* pieces, PyObject* const (&values)[N]) {
    static_assert(Message.holes == static_cast<int>(N), "one value for each {name} of the message");
    return join_message(pieces, values, N);
}

}  // namespace orlith

#define ORLITH_MESSAGE(name, text) inline constexpr ::orlith::MessageText name{text, ::orlith::holes_in(text)}
