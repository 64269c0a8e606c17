#include "core/yaml/value.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

namespace kiv::yaml {

namespace {

std::size_t mix(std::size_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb93fe51a4ec5ULL;
    h ^= h >> 33;
    return h;
}

std::size_t combine(std::size_t seed, std::size_t h) {
    return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

bool text_key_matches(const Value& key, std::string_view text) {
    return key.is_string() && key.as_string() == text;
}

}  // namespace

// ---- Value ------------------------------------------------------------------------------------------

Value::Value(Tagged t) : v_(std::make_unique<Tagged>(std::move(t))) {}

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
            auto copy = std::make_unique<Tagged>(*std::get<std::unique_ptr<Tagged>>(o.v_));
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
    std::size_t h = static_cast<std::size_t>(v.kind()) * 0x100000001b3ULL;
    switch (v.kind()) {
        case Kind::Null: break;
        case Kind::Bool: h = combine(h, v.as_bool() ? 1 : 2); break;
        case Kind::UInt: h = combine(h, mix(v.as_uint())); break;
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

Mapping::Mapping() = default;
Mapping::Mapping(const Mapping&) = default;
Mapping::Mapping(Mapping&&) noexcept = default;
Mapping& Mapping::operator=(const Mapping&) = default;
Mapping& Mapping::operator=(Mapping&&) noexcept = default;
Mapping::~Mapping() = default;

void Mapping::reserve(std::size_t n) { entries_.reserve(n); }

void Mapping::rebuild_index() {
    index_.clear();
    if (entries_.size() <= text::PositionIndex::kLinearLimit) return;
    index_.reset(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.insert(mix(hash_value(entries_[i].key)), i);
}

const Value* Mapping::find(const Value& key) const {
    if (index_.empty()) {
        for (const Entry& e : entries_)
            if (e.key == key) return &e.value;
        return nullptr;
    }
    std::size_t pos = index_.find(mix(hash_value(key)), [&](std::size_t i) { return entries_[i].key == key; });
    return pos == text::PositionIndex::npos ? nullptr : &entries_[pos].value;
}

Value* Mapping::find(const Value& key) {
    return const_cast<Value*>(static_cast<const Mapping&>(*this).find(key));
}

const Value* Mapping::find(std::string_view text_key) const {
    if (index_.empty()) {
        for (const Entry& e : entries_)
            if (text_key_matches(e.key, text_key)) return &e.value;
        return nullptr;
    }
    // Same hash as hash_value of a text Value.
    std::size_t h = static_cast<std::size_t>(Kind::String) * 0x100000001b3ULL;
    h = combine(h, std::hash<std::string_view>{}(text_key));
    std::size_t pos = index_.find(mix(h), [&](std::size_t i) { return text_key_matches(entries_[i].key, text_key); });
    return pos == text::PositionIndex::npos ? nullptr : &entries_[pos].value;
}

Value& Mapping::insert_or_assign(Value key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    insert_new(std::move(key), std::move(value));
    return entries_.back().value;
}

bool Mapping::insert_new(Value key, Value value) {
    if (find(key) != nullptr) return false;
    entries_.push_back(Entry{std::move(key), std::move(value)});
    if (index_.grow_needed(entries_.size())) rebuild_index();
    else if (!index_.empty()) index_.insert(mix(hash_value(entries_.back().key)), entries_.size() - 1);
    return true;
}

Mapping::iterator Mapping::begin() { return entries_.begin(); }
Mapping::iterator Mapping::end() { return entries_.end(); }
Mapping::const_iterator Mapping::begin() const { return entries_.begin(); }
Mapping::const_iterator Mapping::end() const { return entries_.end(); }

bool operator==(const Mapping& a, const Mapping& b) {
    if (a.size() != b.size()) return false;
    for (const Entry& e : a) {
        const Value* other = b.find(e.key);
        if (other == nullptr || !(*other == e.value)) return false;
    }
    return true;
}

}  // namespace kiv::yaml
