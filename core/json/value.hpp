// The JSON value every part of the core reads and writes: insertion-ordered objects with O(1) look-up by
// key, and numbers that keep their kind (non-negative integer, negative integer, float: 1 and 1.0 differ).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/text/ordered_map.hpp"

namespace kiv::json {

class Value;
struct Member;

struct ObjectKeys {
    static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
    static bool equal(const std::string& a, std::string_view b) { return a == b; }
};

// An object keeps its members in insertion order, each key once. Small objects are searched linearly;
// from a few members on, a hash index of positions gives O(1) look-up. Equality ignores the order of the
// keys.
class Object : public text::OrderedMap<std::string, Value, Member, ObjectKeys> {
public:
    // Out of line: the members are complete only there.
    Object();
    Object(const Object&);
    Object(Object&&) noexcept;
    Object& operator=(const Object&);
    Object& operator=(Object&&) noexcept;
    ~Object();
};

using Array = std::vector<Value>;

enum class Kind : std::uint8_t { Null, Bool, UInt, NegInt, Float, String, Array, Object };

class Value {
public:
    Value() : v_(nullptr) {}
    Value(std::nullptr_t) : v_(nullptr) {}
    Value(bool b) : v_(b) {}
    Value(std::uint64_t u) : v_(u) {}
    // A signed integer is stored as UInt when it is >= 0, as NegInt otherwise.
    Value(std::int64_t i) {
        if (i >= 0) v_ = static_cast<std::uint64_t>(i); else v_ = i;
    }
    Value(int i) : Value(static_cast<std::int64_t>(i)) {}
    Value(unsigned u) : Value(static_cast<std::uint64_t>(u)) {}
    Value(double d) : v_(d) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_uint() const { return kind() == Kind::UInt; }
    bool is_negint() const { return kind() == Kind::NegInt; }
    bool is_float() const { return kind() == Kind::Float; }
    bool is_number() const { return is_uint() || is_negint() || is_float(); }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    // Accessors: the caller checked the kind.
    bool as_bool() const { return std::get<bool>(v_); }
    std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
    std::int64_t as_negint() const { return std::get<std::int64_t>(v_); }
    double as_float() const { return std::get<double>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    std::string& as_string() { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    // Null when this is not an object or has no such key.
    const Value* find(std::string_view key) const {
        return is_object() ? as_object().find(key) : nullptr;
    }

    // Equality: same kind and value; objects compare whatever the order of their keys.
    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

struct Member {
    std::string key;
    Value value;
};

// Describes a value as the typed reader does inside "invalid type: {}, expected {}":
// `string "x"`, "integer `5`", "integer `-5`", "floating point `1.5`", "boolean `true`", "null",
// "sequence", "map".
std::string describe_unexpected(const Value& v);

}  // namespace kiv::json
