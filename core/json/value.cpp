#include "core/json/value.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

#include "core/json/writer.hpp"
#include "core/text/unicode.hpp"

namespace kiv::json {

namespace {

std::size_t hash_key(std::string_view k) { return std::hash<std::string_view>{}(k); }

}  // namespace

Object::Object() = default;
Object::Object(const Object&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object&) = default;
Object& Object::operator=(Object&&) noexcept = default;
Object::~Object() = default;

void Object::reserve(std::size_t n) { members_.reserve(n); }

Object::iterator Object::begin() { return members_.begin(); }
Object::iterator Object::end() { return members_.end(); }
Object::const_iterator Object::begin() const { return members_.begin(); }
Object::const_iterator Object::end() const { return members_.end(); }
const Member& Object::at_index(std::size_t i) const { return members_[i]; }

void Object::rebuild_index() {
    index_.clear();
    if (members_.size() <= text::PositionIndex::kLinearLimit) return;
    index_.reset(members_.size());
    for (std::size_t i = 0; i < members_.size(); ++i) index_.insert(hash_key(members_[i].key), i);
}

const Value* Object::find(std::string_view key) const {
    if (index_.empty()) {
        for (const auto& m : members_)
            if (m.key == key) return &m.value;
        return nullptr;
    }
    std::size_t pos = index_.find(hash_key(key), [&](std::size_t i) { return members_[i].key == key; });
    return pos == text::PositionIndex::npos ? nullptr : &members_[pos].value;
}

Value* Object::find(std::string_view key) {
    return const_cast<Value*>(static_cast<const Object*>(this)->find(key));
}

Value& Object::push_back_unchecked(std::string key, Value value) {
    members_.emplace_back(std::move(key), std::move(value));
    if (index_.grow_needed(members_.size())) rebuild_index();
    else if (!index_.empty()) index_.insert(hash_key(members_.back().key), members_.size() - 1);
    return members_.back().value;
}

Value& Object::insert_or_assign(std::string key, Value value) {
    if (Value* v = find(key)) {
        *v = std::move(value);
        return *v;
    }
    return push_back_unchecked(std::move(key), std::move(value));
}

void Object::assign_members(Member* first, Member* last) {
    members_.clear();
    index_.clear();
    std::size_t n = static_cast<std::size_t>(last - first);
    members_.reserve(n);
    // Sized once for all members, so no rebuild happens on the way.
    if (n > text::PositionIndex::kLinearLimit) index_.reset(n);
    for (; first != last; ++first) {
        if (index_.empty()) {
            if (Value* v = find(first->key)) {
                *v = std::move(first->value);
                continue;
            }
            members_.push_back(std::move(*first));
            continue;
        }
        // Hashed once for both the look-up and the insertion.
        std::size_t h = hash_key(first->key);
        std::size_t pos = index_.find(h, [&](std::size_t i) { return members_[i].key == first->key; });
        if (pos != text::PositionIndex::npos) {
            members_[pos].value = std::move(first->value);
            continue;
        }
        members_.push_back(std::move(*first));
        index_.insert(h, members_.size() - 1);
    }
}

bool Object::erase(std::string_view key) {
    auto it = std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.key == key; });
    if (it == members_.end()) return false;
    members_.erase(it);
    rebuild_index();
    return true;
}

bool operator==(const Object& a, const Object& b) {
    if (a.size() != b.size()) return false;
    // Same sizes and keys unique: every key of a found in b with an equal value means equal sets.
    for (const auto& m : a.members_) {
        const Value* v = b.find(m.key);
        if (!v || !(*v == m.value)) return false;
    }
    return true;
}

bool operator==(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Kind::Null: return true;
        case Kind::Bool: return a.as_bool() == b.as_bool();
        case Kind::UInt: return a.as_uint() == b.as_uint();
        case Kind::NegInt: return a.as_negint() == b.as_negint();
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
        case Kind::Object: return a.as_object() == b.as_object();
    }
    return false;
}

namespace {

// A text as a quoted literal: escapes as a message shows them; the text is valid UTF-8.
void append_debug_string(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        text::Decoded d = text::decode_one(s.substr(i));
        text::append_escaped(out, d.valid ? d.code_point : U'\uFFFD', '"');
        i += d.length;
    }
    out += '"';
}

// A float written out in full, without exponent, with ".0" when it has no fraction: how a float shows
// inside "invalid type" messages.
std::string float_plain(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    if (d == 0.0) return std::signbit(d) ? "-0.0" : "0.0";
    std::string out;
    if (d < 0) out += '-';
    std::string digits;
    int p = 0;
    shortest_digits(d, digits, p);
    append_plain_digits(out, digits, p);
    return out;
}

std::size_t mix(std::size_t h, std::size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

}  // namespace

std::string describe_unexpected(const Value& v) {
    std::string out;
    switch (v.kind()) {
        case Kind::Null: return "null";
        case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Kind::UInt:
            out = "integer `";
            write_uint(out, v.as_uint());
            return out + "`";
        case Kind::NegInt:
            out = "integer `";
            write_int(out, v.as_negint());
            return out + "`";
        case Kind::Float:
            return "floating point `" + float_plain(v.as_float()) + "`";
        case Kind::String:
            out = "string ";
            append_debug_string(out, v.as_string());
            return out;
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    return out;
}

std::size_t hash_value(const Value& v) {
    std::size_t h = static_cast<std::size_t>(v.kind()) * 0x100000001b3ULL;
    switch (v.kind()) {
        case Kind::Null: return h;
        case Kind::Bool: return mix(h, v.as_bool());
        case Kind::UInt: return mix(h, std::hash<std::uint64_t>{}(v.as_uint()));
        case Kind::NegInt: return mix(h, std::hash<std::int64_t>{}(v.as_negint()));
        case Kind::Float: {
            double d = v.as_float();
            if (d == 0.0) d = 0.0;  // -0.0 == 0.0
            return mix(h, std::hash<double>{}(d));
        }
        case Kind::String: return mix(h, std::hash<std::string_view>{}(v.as_string()));
        case Kind::Array:
            for (const auto& x : v.as_array()) h = mix(h, hash_value(x));
            return h;
        case Kind::Object: {
            // Order-independent: sum of member hashes.
            std::size_t sum = 0;
            for (const auto& m : v.as_object())
                sum += mix(std::hash<std::string_view>{}(m.key), hash_value(m.value));
            return mix(h, sum);
        }
    }
    return h;
}

}  // namespace kiv::json
