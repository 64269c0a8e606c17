// What a plain (unquoted) YAML scalar reads as: null, a boolean, an integer, a floating-point number or a
// text. The YAML reader resolves plain scalars with it, and the emitter quotes exactly the texts that
// would not read back as texts, so the two can never disagree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::text {

struct PlainScalar {
    enum class Kind : std::uint8_t { Null, Bool, UInt, NegInt, BigUInt, BigNegInt, Float, String };
    Kind kind = Kind::String;
    bool b = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    std::string big;  // decimal text of an integer beyond 64 bits (up to 128)
};

// In this order: null (empty, "~", "null", "Null", "NULL"); a boolean ("true", "True", "TRUE", "false",
// "False", "FALSE"); an integer (an optional "+" or "-", then decimal digits without a leading zero, or
// "0x", "0o", "0b" and digits of that radix), up to 128 bits; a finite floating-point number (".inf",
// "-.inf", ".nan" in three spellings each, or a decimal with optional sign, fraction and exponent that
// fits a double); otherwise a text.
PlainScalar resolve_plain(std::string_view text);

// The pieces the standard tags force one at a time.
bool is_null_word(std::string_view text);  // "~", "null", "Null", "NULL" (not the empty text)
std::optional<bool> bool_word(std::string_view text);
std::optional<PlainScalar> integer_scalar(std::string_view text);
std::optional<double> float_scalar(std::string_view text);

// Whether a text written plain would read back as something other than itself, or is a run of digits with
// a leading zero (007, -0123), which other readers take for a number: such texts are quoted.
bool plain_needs_quotes(std::string_view text);

}  // namespace kiv::text
