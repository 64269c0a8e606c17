/*
 * Implements copying, moving, equality and hashing for the YAML Value variant, plus the key rules
 * its Mapping uses. Copy assignment copies the source's content into a local before replacing its
 * own. Equality and hash_value agree case by case: any two NaNs are equal, 0.0 and -0.0 hash
 * alike, and mappings compare and hash without regard to entry order. MappingKeys hashes a text
 * exactly as it hashes a String value holding that text, so a mapping can be searched by text
 * without building a Value.
 */
#include "core/yaml/value.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

namespace kiv::yaml {

namespace {

// Alternating xor-shifts and multiplies spread every input bit over the whole result, so nearby
// integers such as 1 and 2 give unrelated hashes.
std::size_t mix(std::size_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb93fe51a4ec5ULL;
    h ^= h >> 33;
    return h;
}

// The shifted copies of the seed make the result depend on the order of folding, so the sequences
// [1,2] and [2,1] hash differently.
std::size_t combine(std::size_t seed, std::size_t h) {
    return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

// ---- Value ------------------------------------------------------------------------------------------

Value::Value(Tagged t) : v_(TaggedPtr(new Tagged(std::move(t)))) {}

void Value::TaggedDelete::operator()(Tagged* t) const noexcept { delete t; }

// Starts as Null and reuses copy assignment, so the per-kind copy rules live in one place.
Value::Value(const Value& o) : v_(nullptr) { *this = o; }

Value::Value(Value&& o) noexcept : v_(std::move(o.v_)) {}

Value& Value::operator=(const Value& o) {
    if (this == &o) return *this;
    switch (o.kind()) {
        case Kind::Null: v_ = nullptr; break;
        case Kind::Bool: v_ = std::get<bool>(o.v_); break;
        case Kind::UInt: v_ = std::get<std::uint64_t>(o.v_); break;
        case Kind::NegInt: v_ = std::get<std::int64_t>(o.v_); break;
        case Kind::Float: v_ = std::get<double>(o.v_); break;
        case Kind::String: v_ = std::get<std::string>(o.v_); break;
        case Kind::Sequence: {
            Sequence copy = std::get<Sequence>(o.v_);  // copy first: `o` may live inside *this
            v_ = std::move(copy);
            break;
        }
        case Kind::Mapping: {
            Mapping copy = std::get<Mapping>(o.v_);
            v_ = std::move(copy);
            break;
        }
        case Kind::Tagged: {
            // Tagged sits behind an owning pointer, so a copy needs its own heap Tagged,
            // deep-copied from the source; sharing the pointer would give it two owners.
            TaggedPtr copy(new Tagged(*std::get<TaggedPtr>(o.v_)));
            v_ = std::move(copy);
            break;
        }
    }
    return *this;
}

Value& Value::operator=(Value&& o) noexcept {
    if (this != &o) {
        // Move out first: `o` may be owned by a node of *this.
        auto tmp = std::move(o.v_);
        v_ = std::move(tmp);
    }
    return *this;
}

Value::~Value() = default;

bool operator==(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Kind::Null: return true;
        case Kind::Bool: return a.as_bool() == b.as_bool();
        case Kind::UInt: return a.as_uint() == b.as_uint();
        case Kind::NegInt: return a.as_negint() == b.as_negint();
        case Kind::Float: {
            double x = a.as_float(), y = b.as_float();
            // NaN equals only NaN, so a value holding NaN equals its copy; every other pair uses
            // ==, under which 0.0 equals -0.0.
            if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
            return x == y;
        }
        case Kind::String: return a.as_string() == b.as_string();
        case Kind::Sequence: return a.as_sequence() == b.as_sequence();
        case Kind::Mapping: return a.as_mapping() == b.as_mapping();
        case Kind::Tagged: return a.as_tagged() == b.as_tagged();
    }
    return false;
}

std::size_t hash_value(const Value& v) {
    // Seeding with the kind separates values that fold nothing in: Null starts at 0, while an
    // empty Sequence starts at 6 times the multiplier.
    std::size_t h = static_cast<std::size_t>(v.kind()) * 0x100000001b3ULL;
    switch (v.kind()) {
        case Kind::Null: break;
        case Kind::Bool: h = combine(h, v.as_bool() ? 1 : 2); break;
        case Kind::UInt: h = combine(h, mix(v.as_uint())); break;
        // The constructor stores every non-negative int64 as UInt, so only negatives reach here;
        // reinterpreting their bits as unsigned is enough because the kind seed already separates
        // them from UInt.
        case Kind::NegInt: h = combine(h, mix(static_cast<std::uint64_t>(v.as_negint()))); break;
        case Kind::Float: {
            double d = v.as_float();
            std::uint64_t bits = 0;
            if (std::isnan(d)) bits = 0x7ff8000000000000ULL;  // every NaN equals every NaN
            else if (d != 0.0) bits = std::bit_cast<std::uint64_t>(d);  // 0.0 == -0.0
            h = combine(h, mix(bits));
            break;
        }
        case Kind::String: h = combine(h, std::hash<std::string_view>{}(v.as_string())); break;
        case Kind::Sequence:
            for (const Value& item : v.as_sequence()) h = combine(h, hash_value(item));
            break;
        case Kind::Mapping: {
            // Order-independent, like equality.
            std::size_t acc = 0;
            // Addition is commutative, so the same entries in any order give the same sum; pairing
            // each key with its value before mixing means that swapping values between two keys
            // changes the sum.
            for (const Entry& e : v.as_mapping()) acc += mix(combine(hash_value(e.key), hash_value(e.value)));
            h = combine(h, acc);
            break;
        }
        case Kind::Tagged:
            h = combine(h, std::hash<std::string_view>{}(v.as_tagged().tag));
            h = combine(h, hash_value(v.as_tagged().value));
            break;
    }
    return h;
}

// ---- Mapping ----------------------------------------------------------------------------------------

std::size_t MappingKeys::hash(const Value& key) { return mix(hash_value(key)); }

std::size_t MappingKeys::hash(std::string_view text_key) {
    // The hash of a text value with this text.
    std::size_t h = static_cast<std::size_t>(Kind::String) * 0x100000001b3ULL;
    return mix(combine(h, std::hash<std::string_view>{}(text_key)));
}

bool MappingKeys::equal(const Value& a, const Value& b) { return a == b; }

// A text matches only a String key: the UInt key 1 does not match the text "1".
bool MappingKeys::equal(const Value& a, std::string_view text_key) { return a.is_string() && a.as_string() == text_key; }

Mapping::Mapping() = default;
Mapping::Mapping(const Mapping&) = default;
Mapping::Mapping(Mapping&&) noexcept = default;
Mapping& Mapping::operator=(const Mapping&) = default;
Mapping& Mapping::operator=(Mapping&&) noexcept = default;
Mapping::~Mapping() = default;

}  // namespace kiv::yaml
