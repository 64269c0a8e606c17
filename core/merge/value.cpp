/*
 * Implements the merge's values: an MValue either points at a document node or owns a Built
 * container, and edit() turns the first into the second one level at a time. Built objects find
 * keys through their origin node first, then among the added keys, by scanning them or through the
 * hash index. write_to serialises both forms, recursing through built members.
 */
#include "core/merge/value.hpp"

#include <functional>

#include "core/json/writer.hpp"

namespace kiv::merge {

namespace {
// The one hash that both find and push_member use, so keys that are inserted and keys that are
// looked up land in the same slots.
std::size_t hash_key(std::string_view k) { return std::hash<std::string_view>{}(k); }
}  // namespace

// A function-local static, so all default MValues share one null node for the program's lifetime.
const json::Node& MValue::null_node() {
    static const json::Node n = json::Node::null();
    return n;
}

// Nodes are shared; a built container is copied deeply, so the copy can be edited apart from the
// original.
MValue::MValue(const MValue& other) : node_(other.node_) {
    if (other.built_) built_ = std::make_unique<Built>(*other.built_);
}

MValue& MValue::operator=(const MValue& other) {
    if (this != &other) *this = MValue(other);
    return *this;
}

MValue::~MValue() = default;

MValue MValue::array(MValues items) {
    MValue v;
    v.built_ = std::make_unique<Built>();
    v.built_->values = std::move(items);
    return v;
}

MValue MValue::object() {
    MValue v;
    v.built_ = std::make_unique<Built>();
    v.built_->object = true;
    return v;
}

json::Kind MValue::kind() const {
    if (built_) return built_->object ? json::Kind::Object : json::Kind::Array;
    return node_->kind();
}

std::size_t MValue::size() const { return built_ ? built_->values.size() : node_->size(); }

const json::Node* MValue::find_node(std::string_view key) const {
    if (!built_) return node_->find(key);
    if (!built_->object) return nullptr;
    MValue* v = built_->find(key);
    return v != nullptr ? v->node() : nullptr;
}

bool MValue::key_holds_string(std::string_view key, std::string_view text) const {
    const json::Node* v = find_node(key);
    return v != nullptr && v->is_string() && v->as_string() == text;
}

Built& MValue::edit() {
    if (built_) return *built_;
    const json::Node& n = *node_;
    built_ = std::make_unique<Built>();
    Built& b = *built_;
    // Both branches copy the children as node-backed MValues; only objects set origin, so their
    // keys keep coming from the node and `keys` starts empty.
    b.object = n.is_object();
    if (b.object) {
        b.values.reserve(n.size());
        for (std::size_t i = 0; i < n.size(); ++i) b.values.emplace_back(n.member_value(i));
        b.origin = &n;
    } else {
        b.values.reserve(n.size());
        for (std::size_t i = 0; i < n.size(); ++i) b.values.emplace_back(n.item(i));
    }
    return b;
}

MValue* Built::find(std::string_view key) {
    // Origin members lead `values` in the node's order, so the node's member position is also the
    // index here.
    if (origin != nullptr)
        if (const json::Node* v = origin->find(key)) return &values[origin->member_position(*v)];
    const std::size_t from = origin_size();
    if (index.empty()) {
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return &values[from + i];
        return nullptr;
    }
    std::size_t pos = index.find(hash_key(key), [&](std::size_t i) { return keys[i] == key; });
    return pos == text::PositionIndex::npos ? nullptr : &values[from + pos];
}

void Built::push_member(std::string_view key, MValue value) {
    keys.push_back(key);
    values.push_back(std::move(value));
    const std::size_t added = keys.size();
    // When the index must grow, it is rebuilt at the new size from all added keys; otherwise an
    // index that already exists just gains this entry.
    if (index.grow_needed(added)) {
        index.reset(added);
        for (std::size_t i = 0; i < added; ++i) index.insert(hash_key(keys[i]), i);
    } else if (!index.empty()) {
        index.insert(hash_key(key), added - 1);
    }
}

MValue& Built::set(std::string_view key, MValue value) {
    if (MValue* have = find(key)) {
        *have = std::move(value);
        return *have;
    }
    push_member(key, std::move(value));
    return values.back();
}

template <class Out>
void write_to(Out& out, const MValue& v) {
    if (const json::Node* n = v.node()) {
        json::write_to(out, *n);
        return;
    }
    const Built& b = *v.built();
    out += b.object ? '{' : '[';
    for (std::size_t i = 0; i < b.values.size(); ++i) {
        if (i) out += ',';
        if (b.object) {
            json::write_string(out, b.key(i));
            out += ':';
        }
        write_to(out, b.values[i]);
    }
    out += b.object ? '}' : ']';
}

template void write_to(std::string&, const MValue&);
template void write_to(mem::HugeString&, const MValue&);

}  // namespace kiv::merge
