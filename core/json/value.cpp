/*
 * Gives Object its copy, move and destroy operations, and defines Value equality and the wording
 * that describes an unexpected value in a type-mismatch message. Equality checks the kind first,
 * then compares by kind: arrays element by element in order, objects through Object's own
 * equality. describe_unexpected writes integers with the writer's write_uint and write_int into
 * the same string it returns.
 */
#include "core/json/value.hpp"

#include "core/json/writer.hpp"
#include "core/text/number_text.hpp"
#include "core/text/unicode.hpp"

namespace kiv::json {

Object::Object() = default;
Object::Object(const Object&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object&) = default;
Object& Object::operator=(Object&&) noexcept = default;
Object::~Object() = default;

bool operator==(const Value& a, const Value& b) {
    // The kinds must match first, so the accessors below never read the wrong alternative; UInt 1
    // and Float 1.0 are therefore unequal.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Kind::Null: return true;
        case Kind::Bool: return a.as_bool() == b.as_bool();
        case Kind::UInt: return a.as_uint() == b.as_uint();
        case Kind::NegInt: return a.as_negint() == b.as_negint();
        // Plain double comparison: NaN never equals itself, and 0.0 equals -0.0.
        case Kind::Float: return a.as_float() == b.as_float();
        case Kind::String: return a.as_string() == b.as_string();
        case Kind::Array: {
            const Array& x = a.as_array();
            const Array& y = b.as_array();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!(x[i] == y[i])) return false;
            return true;
        }
        // Delegated to Object's own operator== rather than walked member by member here.
        case Kind::Object: return a.as_object() == b.as_object();
    }
    // Reached only for a kind outside the eight enumerators.
    return false;
}

std::string describe_unexpected(const Value& v) {
    std::string out;
    switch (v.kind()) {
        case Kind::Null: return "null";
        case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Kind::UInt:
            out = "integer `";
            // The digits are appended after the opening text, so 5 gives "integer `5`".
            write_uint(out, v.as_uint());
            return out + "`";
        case Kind::NegInt:
            out = "integer `";
            write_int(out, v.as_negint());
            return out + "`";
        case Kind::Float:
            return "floating point `" + text::float_in_message(v.as_float()) + "`";
        case Kind::String:
            return "string " + text::quote_in_message(v.as_string());
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    // Empty for a kind outside the enumerators.
    return out;
}

}  // namespace kiv::json
