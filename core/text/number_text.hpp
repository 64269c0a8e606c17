// Numbers as text: the one layout of floating-point numbers (JSON text, YAML text, messages) and the one
// decision of when a decimal literal is too large for a double.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kiv::text {

// The shortest decimal digits d1...dn that read back as the finite, non-zero |d|, and the power p with
// |d| = 0.d1...dn * 10^p.
void shortest_digits(double d, std::string& digits, int& p);

enum class FloatLayout {
    Json,   // 100.0, 12.5, 0.001, 1e+20, 1.5e-7: the exponent form below 1e-5 and from 1e16 on
    Yaml,   // the same with a non-negative exponent written without "+": 1e20
    Plain,  // every digit, no exponent: 100000000000000000000.0, 0.00000015 (messages)
};

// Appends the finite `d` in the layout; zero is 0.0 or -0.0. Non-finite values are the caller's.
void append_float(std::string& out, double d, FloatLayout layout);

// A float as messages show it ("floating point `{}`"): the Plain layout, and NaN, inf, -inf.
std::string float_in_message(double d);

// The value of a decimal literal whose syntax the caller checked (an optional sign, digits with an
// optional "." and fraction, an optional exponent; "5." and ".5" included): the nearest double, with a
// value too small for a double read as zero of its sign. Absent when the value is too large for a double.
std::optional<double> decimal_value(std::string_view literal);

}  // namespace kiv::text
