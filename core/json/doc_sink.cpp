// Reading JSON text into a compact document (Doc).
#include <cstring>

#include "core/json/decode.hpp"

namespace kiv::json {

namespace {

// Builds a Doc: the nodes of open containers sit on one stack (an object's as key, value, key, value) and
// move into the document, side by side, when the container closes.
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
        const Node* first = stack_.data() + m.at;
        if (!m.object) {
            put_children(Kind::Array, first, n, n);
            return;
        }
        const std::size_t members = n / 2;
        if (members <= kNodeLinearLimit) {
            const std::size_t nodes = dedupe_small(m.at, members);
            put_children(Kind::Object, first, nodes / 2, nodes);
            return;
        }
        // Hashed while copied; a repeated key keeps its first place and takes the later value.
        Node* out = doc_.allocate_nodes(2 * members + node_index_nodes(members));
        const std::size_t slots = node_index_slots(members);
        auto* table = reinterpret_cast<std::uint32_t*>(out + 2 * members);
        std::memset(table, 0, node_index_nodes(members) * sizeof(Node));
        std::size_t kept = 0;
        for (std::size_t i = 0; i < members; ++i) {
            std::string_view k = first[2 * i].as_string();
            std::size_t slot = node_key_hash(k) & (slots - 1);
            for (; table[slot] != 0; slot = (slot + 1) & (slots - 1))
                if (out[2 * (table[slot] - 1)].as_string() == k) break;
            if (table[slot] != 0) {
                out[2 * (table[slot] - 1) + 1] = first[2 * i + 1];
                continue;
            }
            out[2 * kept] = first[2 * i];
            out[2 * kept + 1] = first[2 * i + 1];
            table[slot] = static_cast<std::uint32_t>(++kept);
        }
        if (kept != members) {
            // The index sits after the members it indexes: lay the object out again at its real size.
            Node* again = doc_.allocate_nodes(2 * kept + node_index_nodes(kept));
            std::memcpy(static_cast<void*>(again), out, 2 * kept * sizeof(Node));
            node_build_index(again, kept);
            out = again;
        }
        stack_.resize(m.at);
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
    // Moves the last `nodes` stack nodes into the document as one container of `count` children.
    void put_children(Kind kind, const Node* first, std::size_t count, std::size_t nodes) {
        Node* out = nodes == 0 ? nullptr : doc_.allocate_nodes(nodes);
        if (nodes != 0) std::memcpy(static_cast<void*>(out), first, nodes * sizeof(Node));
        stack_.resize(static_cast<std::size_t>(first - stack_.data()));
        put(Node::container(kind, out, count));
    }
    // Folds repeated keys of a small object on the stack; returns the nodes left.
    std::size_t dedupe_small(std::size_t at, std::size_t members) {
        Node* m = stack_.data() + at;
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
        // put_children takes the count of members and the nodes to move.
        return 2 * kept;
    }

    Doc& doc_;
    std::string_view text_;
    std::vector<Node> stack_;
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
