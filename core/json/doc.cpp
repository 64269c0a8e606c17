#include "core/json/doc.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#include "core/json/tagged_slots.hpp"
#include "core/json/writer.hpp"

namespace kiv::json {

std::size_t node_key_hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

std::size_t node_index_slots(std::size_t members) {
    if (members <= kNodeLinearLimit) return 0;
    return std::bit_ceil(members * 2);
}

std::size_t node_index_nodes(std::size_t members) {
    return (node_index_slots(members) * sizeof(std::uint32_t) + sizeof(Node) - 1) / sizeof(Node);
}

void node_build_index(Node* children, std::size_t members) {
    const std::size_t slots = node_index_slots(members);
    if (slots == 0) return;
    auto* table = reinterpret_cast<std::uint32_t*>(children + 2 * members);
    std::memset(table, 0, node_index_nodes(members) * sizeof(Node));
    const std::size_t mask = slots - 1;
    const SlotTags tags(members);
    visit_prefetched(
        members, table, mask, [&](std::size_t i) { return node_key_hash(children[2 * i].as_string()); },
        [&](std::size_t i, std::uint64_t h) { table[tags.probe(table, mask, h, [](std::size_t) { return false; })] = tags.slot(i, h); });
}

const std::uint32_t* Node::index_slots(std::size_t& mask) const {
    mask = node_index_slots(count()) - 1;
    return reinterpret_cast<const std::uint32_t*>(u_.children + 2 * count());
}

const Node* Node::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    const std::size_t n = count();
    if (n <= kNodeLinearLimit) {
        for (std::size_t i = 0; i < n; ++i)
            if (this->key(i) == key) return &member_value(i);
        return nullptr;
    }
    std::size_t mask = 0;
    const std::uint32_t* table = index_slots(mask);
    const SlotTags tags(n);
    const std::size_t s = tags.probe(table, mask, node_key_hash(key), [&](std::size_t e) { return this->key(e) == key; });
    return table[s] != 0 ? &member_value(tags.entry(table[s])) : nullptr;
}

bool operator==(const Node& a, const Node& b) {
    if (&a == &b) return true;
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Kind::Null: return true;
        case Kind::Bool:
        case Kind::UInt: return a.u_.u == b.u_.u;
        case Kind::NegInt: return a.u_.i == b.u_.i;
        case Kind::Float: return a.u_.f == b.u_.f;
        case Kind::String: return a.as_string() == b.as_string();
        case Kind::Array: {
            if (a.count() != b.count()) return false;
            for (std::size_t i = 0; i < a.count(); ++i)
                if (!(a.item(i) == b.item(i))) return false;
            return true;
        }
        case Kind::Object: {
            if (a.count() != b.count()) return false;
            // Same sizes and keys unique: every key of a found in b with an equal value means equal sets.
            for (std::size_t i = 0; i < a.count(); ++i) {
                // Members in the same order are the common case: try the same position first.
                const Node* v = b.key(i) == a.key(i) ? &b.member_value(i) : b.find(a.key(i));
                if (v == nullptr || !(*v == a.member_value(i))) return false;
            }
            return true;
        }
    }
    return false;
}

// ---- Doc ----

namespace {
constexpr std::size_t kFirstBlockWords = 512;
// The smallest huge-page region, the size of the reader's stack regions too: the blocks of one document
// and the stack regions that the one read before it freed then serve each other.
constexpr std::size_t kLargestBlockWords = mem::kHugeThreshold / sizeof(std::uint64_t);
}  // namespace

Doc::Doc() = default;
Doc::Doc(Doc&&) noexcept = default;
Doc& Doc::operator=(Doc&&) noexcept = default;
Doc::~Doc() = default;

std::uint64_t* Doc::words(std::size_t n) {
    if (n > free_words_) {
        // A large request gets a block of its own, and the free rest of the current block stays in use.
        if (n >= kLargestBlockWords / 4) {
            return new_block(n);
        }
        const std::size_t made = blocks_.size() + huge_blocks_.size();
        std::size_t size = std::min(kLargestBlockWords, kFirstBlockWords << std::min<std::size_t>(made, 16));
        size = std::max(size, n);
        free_ = new_block(size);
        free_words_ = size;
    }
    std::uint64_t* out = free_;
    free_ += n;
    free_words_ -= n;
    return out;
}

// Blocks of a few MiB and more are huge-page regions; smaller ones stay plain malloc blocks, as before.
std::uint64_t* Doc::new_block(std::size_t words) {
    if (mem::is_huge_request(words * sizeof(std::uint64_t))) return huge_blocks_.emplace_back(words).get();
    return blocks_.emplace_back(std::make_unique_for_overwrite<std::uint64_t[]>(words)).get();
}

Node* Doc::allocate_nodes(std::size_t n) {
    static_assert(sizeof(Node) == 2 * sizeof(std::uint64_t));
    return reinterpret_cast<Node*>(words(2 * n));
}

std::string_view Doc::keep_text(std::string_view s) {
    if (s.empty()) return {};
    char* at = reinterpret_cast<char*>(words((s.size() + 7) / 8));
    std::memcpy(at, s.data(), s.size());
    return {at, s.size()};
}

std::string_view Doc::own_text(std::string text) {
    owned_text_ = std::make_unique<std::string>(std::move(text));
    return *owned_text_;
}

// ---- writing ----

template <class Out>
void write_to(Out& out, const Node& n) {
    switch (n.kind()) {
        case Kind::Null: out += "null"; return;
        case Kind::Bool: out += n.as_bool() ? "true" : "false"; return;
        case Kind::UInt: write_uint(out, n.as_uint()); return;
        case Kind::NegInt: write_int(out, n.as_negint()); return;
        case Kind::Float: write_float(out, n.as_float()); return;
        case Kind::String: write_string(out, n.as_string()); return;
        case Kind::Array:
            out += '[';
            for (std::size_t i = 0; i < n.size(); ++i) {
                if (i) out += ',';
                write_to(out, n.item(i));
            }
            out += ']';
            return;
        case Kind::Object:
            out += '{';
            for (std::size_t i = 0; i < n.size(); ++i) {
                if (i) out += ',';
                write_string(out, n.key(i));
                out += ':';
                write_to(out, n.member_value(i));
            }
            out += '}';
            return;
    }
}

template void write_to(std::string&, const Node&);
template void write_to(mem::HugeString&, const Node&);

std::string write(const Node& n) {
    std::string out;
    write_to(out, n);
    return out;
}

}  // namespace kiv::json
