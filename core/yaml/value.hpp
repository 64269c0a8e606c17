// The YAML value held in manifests (properties, references, metadata): mappings keep insertion order,
// each key once, with O(1) look-up by key; numbers keep their kind; tagged values keep their "!tag".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/text/ordered_map.hpp"

namespace kiv::yaml {

class Value;
struct Entry;
struct Tagged;

// Keys of a mapping are values; a text may be looked up directly, with the hash a text value has.
struct MappingKeys {
    static std::size_t hash(const Value& key);
    static std::size_t hash(std::string_view text_key);
    static bool equal(const Value& a, const Value& b);
    static bool equal(const Value& a, std::string_view text_key);
};

// Insertion-ordered mapping from YAML values to YAML values, each key once. Look-up by key is O(1) (hash
// index built once the mapping has more than a few entries). Equality ignores entry order (a mapping is a
// set of entries).
class Mapping : public text::OrderedMap<Value, Value, Entry, MappingKeys> {
    using Base = text::OrderedMap<Value, Value, Entry, MappingKeys>;

public:
    // Out of line: the entries are complete only there.
    Mapping();
    Mapping(const Mapping&);
    Mapping(Mapping&&) noexcept;
    Mapping& operator=(const Mapping&);
    Mapping& operator=(Mapping&&) noexcept;
    ~Mapping();

    // By a key value, or by a text (the key that is that text).
    const Value* find(const Value& key) const { return Base::find(key); }
    Value* find(const Value& key) { return Base::find(key); }
    const Value* find(std::string_view text_key) const { return Base::find(text_key); }
    Value* find(std::string_view text_key) { return Base::find(text_key); }
    const Value* find(const char* text_key) const { return find(std::string_view(text_key)); }
    Value* find(const char* text_key) { return find(std::string_view(text_key)); }
    const Value* find(const std::string& text_key) const { return find(std::string_view(text_key)); }
    Value* find(const std::string& text_key) { return find(std::string_view(text_key)); }
};

using Sequence = std::vector<Value>;

enum class Kind : std::uint8_t { Null, Bool, UInt, NegInt, Float, String, Sequence, Mapping, Tagged };

class Value {
public:
    Value() : v_(nullptr) {}
    Value(std::nullptr_t) : v_(nullptr) {}
    Value(bool b) : v_(b) {}
    Value(std::uint64_t u) : v_(u) {}
    Value(std::int64_t i) {  // stored as UInt when >= 0
        if (i >= 0) v_ = static_cast<std::uint64_t>(i); else v_ = i;
    }
    Value(int i) : Value(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Sequence s) : v_(std::move(s)) {}
    Value(Mapping m) : v_(std::move(m)) {}
    Value(Tagged t);

    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_sequence() const { return kind() == Kind::Sequence; }
    bool is_mapping() const { return kind() == Kind::Mapping; }
    bool is_tagged() const { return kind() == Kind::Tagged; }

    bool as_bool() const { return std::get<bool>(v_); }
    std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
    std::int64_t as_negint() const { return std::get<std::int64_t>(v_); }
    double as_float() const { return std::get<double>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    const Sequence& as_sequence() const { return std::get<Sequence>(v_); }
    Sequence& as_sequence() { return std::get<Sequence>(v_); }
    const Mapping& as_mapping() const { return std::get<Mapping>(v_); }
    Mapping& as_mapping() { return std::get<Mapping>(v_); }
    const Tagged& as_tagged() const { return *std::get<TaggedPtr>(v_); }
    Tagged& as_tagged() { return *std::get<TaggedPtr>(v_); }

    // Same kind and value (floats by value; NaN equals NaN so a value equals its copy); mappings
    // ignore entry order.
    friend bool operator==(const Value& a, const Value& b);

private:
    // Deleted out of line, where Tagged is complete.
    struct TaggedDelete {
        void operator()(Tagged* t) const noexcept;
    };
    using TaggedPtr = std::unique_ptr<Tagged, TaggedDelete>;
    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Sequence, Mapping,
                 TaggedPtr>
        v_;
};

struct Entry {
    Value key;
    Value value;
};

struct Tagged {
    std::string tag;  // with its leading "!"
    Value value;
    friend bool operator==(const Tagged& a, const Tagged& b) { return a.tag == b.tag && a.value == b.value; }
};

// Hash consistent with operator==.
std::size_t hash_value(const Value& v);

}  // namespace kiv::yaml
