// The values a merge hands around and writes: a node of one of the documents being merged (no copy), or
// a container the merge built, whose members and items are again such values. The merged document starts
// as base's root node; writing into it turns the containers on the way into built ones, one level at a
// time, that still point at the untouched parts of base.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/doc.hpp"
#include "core/mem/huge_pages.hpp"
#include "core/text/position_index.hpp"

namespace kiv::merge {

class MValue;
// Members' values or items; a large merged list or object holds millions.
using MValues = mem::HugeVector<MValue>;

// A container built by the merge. Keys are views: into the documents, or into texts the result keeps.
struct Built {
    bool object = false;
    MValues values;  // members' values or items
    // An object made from a node keeps that node's members first, in its order, and finds them and their
    // keys through the node itself; `keys` and `index` then cover only the members added after them.
    const json::Node* origin = nullptr;
    mem::HugeVector<std::string_view> keys;  // objects
    text::PositionIndex index;  // of `keys`, once past the linear limit

    // The key of the member at `i`.
    std::string_view key(std::size_t i) const {
        const std::size_t from = origin_size();
        return i < from ? origin->key(i) : keys[i - from];
    }
    MValue* find(std::string_view key);
    // Sets a key in place, or appends it.
    MValue& set(std::string_view key, MValue value);
    void push_member(std::string_view key, MValue value);

private:
    std::size_t origin_size() const { return origin != nullptr ? origin->size() : 0; }
};

class MValue {
public:
    MValue() : node_(&null_node()) {}
    MValue(const json::Node& n) : node_(&n) {}  // NOLINT: a node is a value
    MValue(MValue&&) noexcept = default;
    MValue& operator=(MValue&&) noexcept = default;
    MValue(const MValue& other);
    MValue& operator=(const MValue& other);
    ~MValue();

    static MValue array(MValues items);
    static MValue object();

    // The node when this is a node of a document, else null.
    const json::Node* node() const { return built_ ? nullptr : node_; }
    json::Kind kind() const;
    bool is_object() const { return kind() == json::Kind::Object; }
    bool is_array() const { return kind() == json::Kind::Array; }

    std::size_t size() const;  // items or members
    // The value of a key of an object as a node, when it is one (null when absent or built).
    const json::Node* find_node(std::string_view key) const;
    // Whether this is an object whose key holds a string equal to `text`.
    bool key_holds_string(std::string_view key, std::string_view text) const;

    // Turns a node container into a built one (members and items still nodes), so it can be changed.
    Built& edit();
    Built* built() { return built_.get(); }
    const Built* built() const { return built_.get(); }

    static const json::Node& null_node();

private:
    const json::Node* node_;
    std::unique_ptr<Built> built_;
};


// `Out` is std::string or mem::HugeString.
template <class Out>
void write_to(Out& out, const MValue& v);

// Texts that keys written by the merge point into, kept as long as the values that use them.
class TextKeeper {
public:
    std::string_view keep(std::string_view text) {
        texts_.push_back(std::make_unique<std::string>(text));
        return *texts_.back();
    }

private:
    std::vector<std::unique_ptr<std::string>> texts_;
};

}  // namespace kiv::merge
