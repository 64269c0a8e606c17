// Binding the arguments of a fast call to a row's parameters and converting them (internal to the binding).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/binding/binding.hpp"

namespace kiv::binding {

enum class ParamKind { Text, OptionalText, Data, Limit };

struct Param {
    std::string name;
    ParamKind kind;
};

struct Signature {
    std::string display;          // the function's name followed by "()", as the TypeError texts start
    std::vector<Param> params;    // declaration order
    std::size_t required = 0;     // the leading parameters not written "=None"
};

// From a row's parameter list ("a, b, c=None"): every parameter is a text, except `data` (byte data)
// and `limit` (an unsigned 64-bit count); "=None" makes an optional text.
Signature parse_signature(std::string_view name, std::string_view params);

// Binds the fast-call arguments to the parameters and converts them in declaration order. On failure the
// Python exception is set and nullopt returned.
std::optional<Args> bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames);

}  // namespace kiv::binding
