// The interpreter's own algorithm (its suggestions for names), step for
// step, so that the hint is the one a Python function would give: a
// Levenshtein distance on UTF-8 bytes in which a case change costs half a
// move, limited to names of at most 40 bytes and to a third of the
// characters changed.
#include "suggestion.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace orlith {
namespace {

constexpr size_t kMaxStringSize = 40;
constexpr size_t kMoveCost = 2;
constexpr size_t kCaseCost = 1;

// Both cases of an ASCII letter share these bits ('a' is 0x61 and 'A' 0x41, both give 1), so a
// mismatch rules out a case change. Equal bits prove nothing: '!' (0x21) gives 1 too.
size_t least_five_bits(char c) { return static_cast<unsigned char>(c) & 31; }

size_t substitution_cost(char a, char b) {
    if (least_five_bits(a) != least_five_bits(b))
        return kMoveCost;
    if (a == b)
        return 0;
    if ('A' <= a && a <= 'Z')
        a += 'a' - 'A';
    if ('A' <= b && b <= 'Z')
        b += 'a' - 'A';
    return a == b ? kCaseCost : kMoveCost;
}

// Cost of turning `a` into `b`; a result above max_cost says only "too far", not the exact cost.
// "bus_nme" and "bus_name" shrink to nothing and "a" once their shared ends are cut, which costs
// 2.
size_t levenshtein(const char* a, size_t a_size, const char* b, size_t b_size, size_t max_cost,
                   size_t (&row)[kMaxStringSize]) {
    if (a == b)
        return 0;
    while (a_size && b_size && a[0] == b[0]) {
        ++a, ++b;
        --a_size, --b_size;
    }
    while (a_size && b_size && a[a_size - 1] == b[b_size - 1])
        --a_size, --b_size;
    if (a_size == 0 || b_size == 0)
        return (a_size + b_size) * kMoveCost;
    // Must come before `row` is filled, which has only kMaxStringSize entries. The lengths are
    // those left after trimming.
    if (a_size > kMaxStringSize || b_size > kMaxStringSize)
        return max_cost + 1;
    // With `a` the shorter, the length difference below cannot wrap around in size_t.
    if (b_size < a_size) {
        std::swap(a, b);
        std::swap(a_size, b_size);
    }
    if ((b_size - a_size) * kMoveCost > max_cost)
        return max_cost + 1;
    // row[i] is the cost between the first i + 1 bytes of `a` and the part of `b` handled so far,
    // at first none.
    for (size_t i = 0; i < a_size; ++i)
        row[i] = (i + 1) * kMoveCost;
    size_t result = 0;
    for (size_t bi = 0; bi < b_size; ++bi) {
        char code = b[bi];
        size_t distance = result = bi * kMoveCost;
        size_t minimum = SIZE_MAX;
        for (size_t ai = 0; ai < a_size; ++ai) {
            size_t substitute = distance + substitution_cost(code, a[ai]);
            // Saves the old cell before it is overwritten: it is the diagonal neighbour of the
            // next column.
            distance = row[ai];
            size_t insert_delete = (result < distance ? result : distance) + kMoveCost;
            result = insert_delete < substitute ? insert_delete : substitute;
            row[ai] = result;
            if (result < minimum)
                minimum = result;
        }
        // Costs never fall from one row to the next, so no later byte can bring the result back
        // under the limit.
        if (minimum > max_cost)
            return max_cost + 1;
    }
    return result;
}

}  // namespace

Ref closest_name(PyObject* const* names, int count, PyObject* typed) {
    Ref typed_bytes = Ref::steal(PyUnicode_AsUTF8String(typed));
    // Points into typed_bytes, which must therefore outlive the loop.
    char* typed_text;
    Py_ssize_t typed_size;
    if (!typed_bytes || PyBytes_AsStringAndSize(typed_bytes.get(), &typed_text, &typed_size) < 0)
        return Ref();
    size_t row[kMaxStringSize];
    PyObject* best = nullptr;
    Py_ssize_t best_distance = PY_SSIZE_T_MAX;
    for (int i = 0; i < count; ++i) {
        int same = PyUnicode_Compare(names[i], typed);
        if (same == -1 && PyErr_Occurred())
            return Ref();
        if (same == 0)
            continue;
        Ref bytes = Ref::steal(PyUnicode_AsUTF8String(names[i]));
        char* text;
        Py_ssize_t size;
        if (!bytes || PyBytes_AsStringAndSize(bytes.get(), &text, &size) < 0)
            return Ref();
        // Lengths 7 and 8 allow (7 + 8 + 3) * 2 / 6 = 6, three full moves. Once there is a best
        // name the limit drops to one below its distance, so the first of equally close names
        // wins.
        Py_ssize_t max_distance = (typed_size + size + 3) * static_cast<Py_ssize_t>(kMoveCost) / 6;
        if (best_distance - 1 < max_distance)
            max_distance = best_distance - 1;
        auto distance = static_cast<Py_ssize_t>(levenshtein(typed_text, static_cast<size_t>(typed_size), text,
                                                            static_cast<size_t>(size),
                                                            static_cast<size_t>(max_distance), row));
        if (distance > max_distance)
            continue;
        if (!best || distance < best_distance) {
            best = names[i];
            best_distance = distance;
        }
    }
    return Ref::borrow(best);
}

}  // namespace orlith
