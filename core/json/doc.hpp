// A read-only JSON document in compact form, for work over large documents (the merge and the diff): one
// 16-byte node per value and per object key, the nodes of a container side by side, texts without escapes
// pointing into the JSON text itself. Reading it gives exactly the values, messages and places that
// `json::parse` gives; the document borrows the text, which must outlive it (unless it owns it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/mem/huge_pages.hpp"

namespace kiv::json {

// One value. A container's children live next to each other: an array's items, an object's members as
// key node then value node. Objects past a few members carry a hash index of their keys right after them.
class Node {
public:
    Node() : Node(Kind::Null, 0) {}
    Kind kind() const { return static_cast<Kind>(head_ & 0xff); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_number() const { return kind() == Kind::UInt || kind() == Kind::NegInt || kind() == Kind::Float; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }
    bool is_container() const { return is_array() || is_object(); }

    bool as_bool() const { return u_.u != 0; }
    std::uint64_t as_uint() const { return u_.u; }
    std::int64_t as_negint() const { return u_.i; }
    double as_float() const { return u_.f; }
    std::string_view as_string() const { return {u_.s, count()}; }

    // Items of an array, members of an object.
    std::size_t size() const { return is_container() ? count() : 0; }
    const Node& item(std::size_t i) const { return u_.children[i]; }
    std::string_view key(std::size_t i) const { return u_.children[2 * i].as_string(); }
    const Node& member_value(std::size_t i) const { return u_.children[2 * i + 1]; }
    // The value of a key of an object; null when this is not an object or lacks the key.
    const Node* find(std::string_view key) const;
    // The position of a member of this object, given its value node.
    std::size_t member_position(const Node& value) const {
        return static_cast<std::size_t>(&value - u_.children - 1) / 2;
    }

    // JSON value equality: same kind and value; objects whatever the order of their keys.
    friend bool operator==(const Node& a, const Node& b);

    static Node null() { return Node(Kind::Null, 0); }
    static Node boolean(bool b) { Node n(Kind::Bool, 0); n.u_.u = b; return n; }
    static Node uint(std::uint64_t u) { Node n(Kind::UInt, 0); n.u_.u = u; return n; }
    static Node negint(std::int64_t i) { Node n(Kind::NegInt, 0); n.u_.i = i; return n; }
    static Node floating(double f) { Node n(Kind::Float, 0); n.u_.f = f; return n; }
    static Node string(std::string_view s) { Node n(Kind::String, s.size()); n.u_.s = s.data(); return n; }
    static Node container(Kind k, const Node* children, std::size_t count) {
        Node n(k, count);
        n.u_.children = children;
        return n;
    }

private:
    Node(Kind k, std::uint64_t count) : head_(static_cast<std::uint64_t>(k) | (count << 8)) { u_.u = 0; }
    std::size_t count() const { return static_cast<std::size_t>(head_ >> 8); }
    const std::uint32_t* index_slots(std::size_t& mask) const;

    std::uint64_t head_;  // kind in the low byte, length or child count above it
    union {
        std::uint64_t u;
        std::int64_t i;
        double f;
        const char* s;
        const Node* children;
    } u_;
};

static_assert(sizeof(Node) == 16);

// Members of objects with more than this many keys are found through a hash index.
inline constexpr std::size_t kNodeLinearLimit = 8;

// The slots an object of `members` members keeps after its member nodes (power of two, at most half
// full), and how many nodes they take up; 0 for small objects.
std::size_t node_index_slots(std::size_t members);
std::size_t node_index_nodes(std::size_t members);
// Fills the index of an object whose members (and room for the index) are laid out at `children`.
void node_build_index(Node* children, std::size_t members);
std::size_t node_key_hash(std::string_view key);

class Doc {
public:
    Doc();
    Doc(Doc&&) noexcept;
    Doc& operator=(Doc&&) noexcept;
    Doc(const Doc&) = delete;
    Doc& operator=(const Doc&) = delete;
    ~Doc();

    const Node& root() const { return root_; }
    // Whether some object key is empty or holds "." or "[": such keys make path texts ambiguous.
    bool odd_keys() const { return odd_keys_; }
    void mark_odd_keys() { odd_keys_ = true; }

    // Storage while a reader fills the document: node blocks and texts that never move.
    Node* allocate_nodes(std::size_t n);
    std::string_view keep_text(std::string_view s);
    void set_root(const Node& n) { root_ = n; }
    // Keeps a text alive with the document (the nodes may point into it).
    std::string_view own_text(std::string text);
    void own_text_from(Doc&& other) { owned_text_ = std::move(other.owned_text_); }

private:
    std::vector<std::unique_ptr<std::uint64_t[]>> blocks_;
    std::vector<mem::HugeArray<std::uint64_t>> huge_blocks_;  // blocks of a few MiB and more
    std::uint64_t* free_ = nullptr;
    std::size_t free_words_ = 0;
    std::unique_ptr<std::string> owned_text_;
    Node root_ = Node::null();
    bool odd_keys_ = false;
    std::uint64_t* words(std::size_t n);
    std::uint64_t* new_block(std::size_t words);
};

// A Value's compact JSON text, from a node; `Out` is std::string or mem::HugeString.
template <class Out>
void write_to(Out& out, const Node& n);
std::string write(const Node& n);

}  // namespace kiv::json
