// Reading JSON text into a compact document (Doc).
#include <algorithm>
#include <cstring>
#include <memory>

#include "core/json/decode.hpp"
#include "core/json/tagged_slots.hpp"
#include "core/mem/huge_pages.hpp"

namespace kiv::json {

namespace {

// The nodes of the open containers, outer ones first, in blocks that never move: a large document's stack
// grows without copying what it holds, and touches no more memory than it holds at its highest. Past the
// first few MiB the blocks are larger, huge-page regions (reused by the next document of a call) rather
// than ever more malloc blocks faulted in page by page.
class NodeStack {
public:
    std::size_t size() const { return size_; }
    void push_back(const Node& n) {
        if (size_ == end_) [[unlikely]] enter();
        top_[size_ - start_] = n;
        ++size_;
    }
    // Drops the nodes from `at` on.
    void truncate(std::size_t at) {
        size_ = at;
        if (at == 0) {
            start_ = end_ = 0;
            return;
        }
        // The block of the last node kept: the next push lands in it, or enters the next one.
        const Place p = place(at - 1);
        top_ = block(p.block);
        start_ = p.start;
        end_ = p.end;
    }
    // Copies the nodes from `at` on to `out`.
    void copy_out(std::size_t at, Node* out) const {
        while (at < size_) {
            const Place p = place(at);
            const std::size_t in_block = std::min(p.end, size_) - at;
            std::memcpy(static_cast<void*>(out), block(p.block) + (at - p.start), in_block * sizeof(Node));
            out += in_block;
            at += in_block;
        }
    }

private:
    static constexpr std::size_t kShift = 14;
    static constexpr std::size_t kSmall = std::size_t{1} << kShift;  // nodes: 256 KiB
    static constexpr std::size_t kSmallBlocks = 16;
    static constexpr std::size_t kLarge = kSmall * kSmallBlocks;  // 4 MiB: a huge-page region
    static_assert(kLarge * sizeof(Node) == mem::kHugeThreshold, "the size of a document's largest blocks");

    // kSmallBlocks blocks of kSmall nodes, then blocks of kLarge nodes.
    struct Place {
        std::size_t block, start, end;  // the block holding a position, and the positions it holds
    };
    static Place place(std::size_t at) {
        if (at < kLarge) {
            const std::size_t b = at >> kShift;
            return {b, b << kShift, (b + 1) << kShift};
        }
        const std::size_t j = at / kLarge;
        return {kSmallBlocks - 1 + j, j * kLarge, (j + 1) * kLarge};
    }

    Node* block(std::size_t i) const { return reinterpret_cast<Node*>(blocks_[i].get()); }
    [[gnu::noinline]] void enter() {
        const Place p = place(size_);
        while (blocks_.size() <= p.block) {
            blocks_.emplace_back(2 * (blocks_.size() < kSmallBlocks ? kSmall : kLarge));
        }
        top_ = block(p.block);
        start_ = p.start;
        end_ = p.end;
    }

    std::vector<mem::HugeArray<std::uint64_t>> blocks_;  // storage for Nodes, as the Doc keeps its own
    std::size_t size_ = 0;
    Node* top_ = nullptr;     // the block the top of the stack is in
    std::size_t start_ = 0;   // the positions that block holds
    std::size_t end_ = 0;
};

// Builds a Doc: the nodes of open containers sit on the stack (an object's as key, value, key, value) and
// are copied into the document, side by side, when the container closes.
class DocSink {
public:
    struct Mark {
        std::size_t at;
        bool object;
    };
    DocSink(Doc& doc, std::string_view text) : doc_(doc), text_(text) {}

    void null() { put(Node::null()); }
    void boolean(bool b) { put(Node::boolean(b)); }
    void number(const Number& n) {
        switch (n.kind) {
            case Kind::UInt: put(Node::uint(n.u)); return;
            case Kind::NegInt: put(Node::negint(n.i)); return;
            default: put(Node::floating(n.f));
        }
    }
    void string(std::string_view s) { put(Node::string(stable(s))); }
    Mark open(bool object) {
        ++open_;
        return {stack_.size(), object};
    }
    void key(std::string_view k) {
        bool odd = k.empty();
        for (char c : k) odd |= c == '.' || c == '[';
        if (odd) doc_.mark_odd_keys();
        stack_.push_back(Node::string(stable(k)));
    }
    void close(Mark m) {
        --open_;
        const std::size_t n = stack_.size() - m.at;
        if (!m.object) {
            Node* out = n == 0 ? nullptr : doc_.allocate_nodes(n);
            stack_.copy_out(m.at, out);
            stack_.truncate(m.at);
            put(Node::container(Kind::Array, out, n));
            return;
        }
        const std::size_t members = n / 2;
        if (members <= kNodeLinearLimit) {
            // Folded where they land (the nodes of repeats, rare, stay unused).
            Node* out = members == 0 ? nullptr : doc_.allocate_nodes(2 * members);
            stack_.copy_out(m.at, out);
            stack_.truncate(m.at);
            put(Node::container(Kind::Object, out, dedupe_small(out, members)));
            return;
        }
        // Indexed where they land; a repeated key keeps its first place and takes the later value (the
        // members move down over the repeats as they go).
        Node* out = doc_.allocate_nodes(2 * members + node_index_nodes(members));
        stack_.copy_out(m.at, out);
        stack_.truncate(m.at);
        const std::size_t mask = node_index_slots(members) - 1;
        auto* table = reinterpret_cast<std::uint32_t*>(out + 2 * members);
        std::memset(table, 0, node_index_nodes(members) * sizeof(Node));
        const SlotTags tags(members);
        std::size_t kept = 0;
        visit_prefetched(
            members, table, mask, [&](std::size_t i) { return node_key_hash(out[2 * i].as_string()); },
            [&](std::size_t i, std::uint64_t h) {
                const std::string_view k = out[2 * i].as_string();
                const std::size_t s = tags.probe(table, mask, h, [&](std::size_t e) { return out[2 * e].as_string() == k; });
                if (table[s] != 0) {
                    out[2 * tags.entry(table[s]) + 1] = out[2 * i + 1];
                    return;
                }
                out[2 * kept] = out[2 * i];
                out[2 * kept + 1] = out[2 * i + 1];
                table[s] = tags.slot(kept++, h);
            });
        if (kept != members) {
            // The index sits after the members it indexes: lay the object out again at its real size.
            Node* again = doc_.allocate_nodes(2 * kept + node_index_nodes(kept));
            std::memcpy(static_cast<void*>(again), out, 2 * kept * sizeof(Node));
            node_build_index(again, kept);
            out = again;
        }
        put(Node::container(Kind::Object, out, kept));
    }
    void finish() { doc_.set_root(root_); }

private:
    std::string_view stable(std::string_view s) {
        if (s.data() >= text_.data() && s.data() + s.size() <= text_.data() + text_.size()) return s;
        return doc_.keep_text(s);
    }
    void put(const Node& n) {
        if (open_ == 0) root_ = n;
        else stack_.push_back(n);
    }
    // Folds repeated keys of a small object in place; returns the members left.
    static std::size_t dedupe_small(Node* m, std::size_t members) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < members; ++i) {
            std::size_t j = 0;
            while (j < kept && m[2 * j].as_string() != m[2 * i].as_string()) ++j;
            if (j < kept) {
                m[2 * j + 1] = m[2 * i + 1];
                continue;
            }
            m[2 * kept] = m[2 * i];
            m[2 * kept + 1] = m[2 * i + 1];
            ++kept;
        }
        return kept;
    }

    Doc& doc_;
    std::string_view text_;
    NodeStack stack_;
    std::size_t open_ = 0;
    Node root_ = Node::null();
};

}  // namespace

Result<Doc> parse_doc(std::string_view text) {
    Decoder d(text);
    Doc doc;
    DocSink sink(doc, text);
    if (auto r = DecoderImpl(d).value(sink); !r) return std::unexpected(r.error());
    if (auto e = d.finish(); !e) return std::unexpected(e.error());
    sink.finish();
    return doc;
}

Result<Doc> parse_doc_owned(std::string text) {
    Doc holder;
    std::string_view kept = holder.own_text(std::move(text));
    auto doc = parse_doc(kept);
    if (!doc) return doc;
    doc->own_text_from(std::move(holder));
    return doc;
}

}  // namespace kiv::json
