/*
 * Turns YAML text into values in two passes: compose drives libyaml's event parser and builds a
 * flat vector of nodes, and a Walker then turns nodes into Values. Each node is appended to the
 * vector and linked to the innermost collection still open, and anchors map names to node indices,
 * so an alias only stores the index of its target. A fault during composing does not discard the
 * tree: the collections still open are marked truncated and the fault is stored, so the walk meets
 * it only where the reading reaches the cut. read_value runs compose, walks the root, then reports
 * any stored fault or a second document, and value_from_text falls back to the raw text whenever
 * that fails.
 */
#include "core/yaml/reader.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include <yaml.h>

#include "core/text/number_text.hpp"
#include "core/text/plain_scalar.hpp"
#include "core/text/unicode.hpp"
#include "core/yaml/emitter.hpp"

namespace kiv::yaml {

namespace {

// Shared by compose (collections open at once) and Walker::enter (levels entered, aliases
// included).
constexpr std::size_t kDepthLimit = 128;
// The walk may copy at most this many times the document's parse events through aliases; for
// example, a text of 10 events allows 1000.
constexpr std::size_t kRepetitionFactor = 100;

// Full tag forms as the parser resolves "!!null" and the like; resolve_scalar and is_null compare
// Node::tag against them.
constexpr std::string_view kTagNull = "tag:yaml.org,2002:null";
constexpr std::string_view kTagBool = "tag:yaml.org,2002:bool";
constexpr std::string_view kTagInt = "tag:yaml.org,2002:int";
constexpr std::string_view kTagFloat = "tag:yaml.org,2002:float";

std::string place(const Mark& m) {
    return "line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
}

bool at_start(const Mark& m) { return m.line == 0 && m.column == 0; }

}  // namespace

// ---- ReadError ------------------------------------------------------------------------------------

ReadError ReadError::syntax(std::string full_text) { return ReadError(Kind::Syntax, {}, std::move(full_text), {}); }
ReadError ReadError::message_at(std::string path, std::string text, std::optional<Mark> mark) {
    return ReadError(Kind::Message, std::move(path), std::move(text), mark);
}
ReadError ReadError::more_than_one_document() {
    return ReadError(Kind::MoreThanOneDocument, {},
                     "deserializing from YAML containing more than one document is not supported", {});
}
ReadError ReadError::recursion_limit(Mark mark) {
    return ReadError(Kind::RecursionLimit, {}, "recursion limit exceeded", mark);
}
ReadError ReadError::repetition_limit() { return ReadError(Kind::RepetitionLimit, {}, "repetition limit exceeded", {}); }
ReadError ReadError::unknown_anchor(Mark mark) { return ReadError(Kind::UnknownAnchor, {}, "unknown anchor", mark); }

std::string ReadError::message() const {
    std::string out;
    if (!path_.empty()) out = path_ + ": ";
    out += text_;
    if (mark_ && !at_start(*mark_)) out += " at " + place(*mark_);
    return out;
}

// ---- composing ------------------------------------------------------------------------------------

namespace {

// Owns one libyaml parser for the life of compose; copying is deleted so the parser is deleted
// exactly once.
struct Parser {
    yaml_parser_t p;
    explicit Parser(std::string_view text) {
        yaml_parser_initialize(&p);
        // libyaml asserts on a null input even of no bytes, which an empty view may hold.
        const char* bytes = text.data() != nullptr ? text.data() : "";
        yaml_parser_set_input_string(&p, reinterpret_cast<const unsigned char*>(bytes), text.size());
    }
    ~Parser() { yaml_parser_delete(&p); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
};

// Starts zeroed (type YAML_NO_EVENT), so the destructor has nothing to free when parsing failed
// before filling it.
struct Event {
    yaml_event_t e;
    Event() { std::memset(&e, 0, sizeof e); }
    ~Event() { yaml_event_delete(&e); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
};

Mark mark_of(const yaml_mark_t& m) { return Mark{m.line, m.column}; }

// The place of a byte offset (the reader reports offsets, not lines): columns count characters.
Mark mark_at_offset(std::string_view text, std::size_t offset) {
    // Lines advance at '\n' only. UTF-8 continuation bytes (10xxxxxx) add no column, so "é" (two
    // bytes) counts as one column. An offset past the end stops at the text's end.
    Mark m;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++m.line;
            m.column = 0;
        } else if ((c & 0xc0) != 0x80) {
            ++m.column;
        }
    }
    return m;
}

// Builds "problem at L C, context at L C". Only reader errors carry a byte offset instead of a
// mark, so that offset is turned into a line and column. The context's place is left out when it
// is the start of the text or the same as the problem's place.
ReadError syntax_error(const yaml_parser_t& p, std::string_view text) {
    std::string out = p.problem != nullptr ? p.problem : "unknown YAML parser error";
    Mark problem = p.error == YAML_READER_ERROR ? mark_at_offset(text, p.problem_offset) : mark_of(p.problem_mark);
    if (!at_start(problem)) out += " at " + place(problem);
    if (p.context != nullptr) {
        out += ", ";
        out += p.context;
        Mark context = mark_of(p.context_mark);
        if (!at_start(context) && !(context == problem)) out += " at " + place(context);
    }
    return ReadError::syntax(std::move(out));
}

// A null tag pointer becomes the empty tag, which means the node has no tag.
std::string tag_text(const yaml_char_t* tag) { return tag != nullptr ? reinterpret_cast<const char*>(tag) : ""; }

}  // namespace

// Only the first document is composed; parsing stops at the first event after its end.
std::expected<Document, ReadError> compose(std::string_view text) {
    Document doc;
    Parser parser(text);
    std::unordered_map<std::string, std::uint32_t> anchors;
    std::vector<std::uint32_t> open;  // collections not yet closed, outermost first
    enum class Stage { BeforeDocument, InDocument, AfterDocument } stage = Stage::BeforeDocument;

    // The node's id is its index before the push. A redefined anchor name points later aliases at
    // the newer node. A node added while no collection is open is the root.
    auto add = [&](Node node, const yaml_char_t* anchor) -> std::uint32_t {
        auto id = static_cast<std::uint32_t>(doc.nodes_.size());
        doc.nodes_.push_back(std::move(node));
        if (anchor != nullptr) anchors[reinterpret_cast<const char*>(anchor)] = id;
        if (open.empty()) {
            doc.root_ = id;
            doc.has_root_ = true;
        } else {
            doc.nodes_[open.back()].children.push_back(id);
        }
        return id;
    };

    // The fault ends the document where it stands; the collections still open are cut off there.
    auto cut = [&](ReadError fault) -> std::expected<Document, ReadError> {
        for (std::uint32_t id : open) doc.nodes_[id].truncated = true;
        doc.fault_ = std::move(fault);
        doc.count_subtree_events();
        return doc;
    };

    // Each iteration owns one event, which is freed at the end of that iteration.
    for (;;) {
        Event ev;
        // A parse failure after the first document has ended is taken as the start of another
        // document, not as a syntax error, so faults past the first document are never reported.
        if (!yaml_parser_parse(&parser.p, &ev.e)) {
            if (stage == Stage::AfterDocument) {
                doc.more_documents_ = true;
                doc.count_subtree_events();
                return doc;
            }
            return cut(syntax_error(parser.p, text));
        }
        const yaml_event_t& e = ev.e;
        // One event after the document's end decides the matter: the stream's end means a single
        // document, and anything else means more documents.
        if (stage == Stage::AfterDocument) {
            if (e.type != YAML_STREAM_END_EVENT) doc.more_documents_ = true;
            doc.count_subtree_events();
            return doc;
        }
        switch (e.type) {
            case YAML_STREAM_START_EVENT:
            case YAML_NO_EVENT:
                break;
            // Reached without any document for an empty text, leaving has_root false.
            case YAML_STREAM_END_EVENT:
                doc.count_subtree_events();
                return doc;
            case YAML_DOCUMENT_START_EVENT:
                stage = Stage::InDocument;
                break;
            case YAML_DOCUMENT_END_EVENT:
                stage = Stage::AfterDocument;
                break;
            // The anchor must already be defined, that is, must come earlier in the text. The
            // alias is recursive when its target is still open, as in "&a [*a]".
            case YAML_ALIAS_EVENT: {
                ++doc.events_;
                auto it = anchors.find(reinterpret_cast<const char*>(e.data.alias.anchor));
                if (it == anchors.end()) return cut(ReadError::unknown_anchor(mark_of(e.start_mark)));
                Node n;
                n.kind = NodeKind::Alias;
                n.mark = mark_of(e.start_mark);
                n.target = it->second;
                n.recursive_alias = std::find(open.begin(), open.end(), it->second) != open.end();
                add(std::move(n), nullptr);
                break;
            }
            case YAML_SCALAR_EVENT: {
                ++doc.events_;
                Node n;
                n.kind = NodeKind::Scalar;
                n.mark = mark_of(e.start_mark);
                n.tag = tag_text(e.data.scalar.tag);
                // The text is copied by its length, so embedded NUL bytes are kept.
                n.text.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
                switch (e.data.scalar.style) {
                    case YAML_SINGLE_QUOTED_SCALAR_STYLE: n.style = ScalarStyle::SingleQuoted; break;
                    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: n.style = ScalarStyle::DoubleQuoted; break;
                    case YAML_LITERAL_SCALAR_STYLE: n.style = ScalarStyle::Literal; break;
                    case YAML_FOLDED_SCALAR_STYLE: n.style = ScalarStyle::Folded; break;
                    // Any other style, plain or unspecified, counts as plain.
                    default: n.style = ScalarStyle::Plain; break;
                }
                add(std::move(n), e.data.scalar.anchor);
                break;
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                ++doc.events_;
                // Checked before adding: with 128 collections open, the 129th is refused and the
                // fault cuts the document at that point.
                if (open.size() >= kDepthLimit) return cut(ReadError::recursion_limit(mark_of(e.start_mark)));
                Node n;
                bool seq = e.type == YAML_SEQUENCE_START_EVENT;
                n.kind = seq ? NodeKind::Sequence : NodeKind::Mapping;
                n.mark = mark_of(e.start_mark);
                n.tag = tag_text(seq ? e.data.sequence_start.tag : e.data.mapping_start.tag);
                // Added first, so it becomes a child of its parent, and only then opened, so its
                // own children attach to it.
                auto id = add(std::move(n), seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor);
                open.push_back(id);
                break;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                ++doc.events_;
                // Closes the innermost collection; the emptiness guard means a stray end event
                // never pops past the top.
                if (!open.empty()) open.pop_back();
                break;
        }
    }
}

// Scalars and aliases keep the default of 1. Collections count 2 (start and end) plus their
// children's counts: [a, [b]] gives the inner list 2+1 = 3 and the outer list 2+1+3 = 6.
void Document::count_subtree_events() {
    // Children always come after their parent, so one pass from the end sees every child first.
    for (std::size_t i = nodes_.size(); i-- > 0;) {
        Node& n = nodes_[i];
        if (n.kind != NodeKind::Sequence && n.kind != NodeKind::Mapping) continue;
        std::uint64_t total = 2;
        for (std::uint32_t c : n.children) total += nodes_[c].subtree_events;
        n.subtree_events = total;
    }
}

// ---- walking --------------------------------------------------------------------------------------

std::expected<const Node*, ReadError> Walker::deref(std::uint32_t id) {
    // jumps_ lives as long as the Walker, so the limit applies to the sum over every alias
    // followed in the whole walk, not to each alias separately.
    const Node* n = &doc_.node(id);
    while (n->kind == NodeKind::Alias) {
        // Counted before anything is copied, and by what the alias copies rather than by one per alias, so
        // that neither nested aliases nor many aliases of one large node can build a value much larger
        // than the text.
        jumps_ += n->recursive_alias ? 1 : doc_.node(n->target).subtree_events;
        if (jumps_ > doc_.event_count() * kRepetitionFactor) return std::unexpected(ReadError::repetition_limit());
        n = &doc_.node(n->target);
    }
    return n;
}

std::size_t Walker::push_key_text(std::string_view key) {
    // Returns the old length for restore. The dot is added only when the path is not empty: ""
    // then "a" gives "a", then "b" gives "a.b".
    std::size_t len = path_.size();
    if (!path_.empty()) path_ += '.';
    path_ += key;
    return len;
}

std::size_t Walker::push_key(const Node& key_node) {
    // Only a key written as a scalar names its place; other keys (and aliases) show as "?".
    return push_key_text(key_node.kind == NodeKind::Scalar ? std::string_view(key_node.text) : std::string_view("?"));
}

// Appends without a dot: "a" becomes "a[1]".
std::size_t Walker::push_index(std::size_t index) {
    std::size_t len = path_.size();
    path_ += '[';
    path_ += std::to_string(index);
    path_ += ']';
    return len;
}

// Kept apart from compose's limit because following aliases can nest deeper than the text itself
// does.
std::expected<void, ReadError> Walker::enter(const Node& n) {
    if (depth_ >= kDepthLimit) return std::unexpected(ReadError::recursion_limit(n.mark));
    ++depth_;
    return {};
}

ReadError Walker::error_at(const Node& n, std::string text) const {
    return ReadError::message_at(path_, std::move(text), n.mark);
}

// An explicit tag that has not yet been taken forces its kind whatever the style, so "!!int '5'"
// is an integer and "!!bool yes" must pass text::bool_word. Local "!" tags on plain text resolve
// like untagged plain text. Without a tag, or once tagged is set, only plain style is resolved.
std::expected<Scalar, ReadError> Walker::resolve_scalar(const Node& n, bool tagged) const {
    const std::string& v = n.text;
    if (!tagged && !n.tag.empty()) {
        std::string_view tag = n.tag;
        auto invalid = [&](std::string_view expected) {
            return std::unexpected(error_at(n, "invalid value: string " + text::quote_in_message(v) + ", expected " +
                                                   std::string(expected)));
        };
        if (tag == kTagBool) {
            auto b = text::bool_word(v);
            if (!b) return invalid("a boolean");
            Scalar s;
            s.kind = Scalar::Kind::Bool;
            s.b = *b;
            return s;
        }
        if (tag == kTagInt) {
            auto i = text::integer_scalar(v);
            if (!i) return invalid("an integer");
            return *i;
        }
        if (tag == kTagFloat) {
            auto f = text::float_scalar(v);
            if (!f) return invalid("a float");
            Scalar s;
            s.kind = Scalar::Kind::Float;
            s.f = *f;
            return s;
        }
        if (tag == kTagNull) {
            // An empty text also counts as null under the null tag.
            if (!v.empty() && !text::is_null_word(v)) return invalid("null");
            Scalar s;
            s.kind = Scalar::Kind::Null;
            return s;
        }
        if (tag.starts_with('!') && n.style == ScalarStyle::Plain) return text::resolve_plain(v);
        return Scalar{};  // other tags ("!!str", verbatim tags, quoted local tags): the text
    }
    if (n.style == ScalarStyle::Plain) return text::resolve_plain(v);
    return Scalar{};
}

// Only plain scalars can be null, so '' and "~" quoted are not. A plain scalar with any other tag
// is never null.
std::expected<bool, ReadError> Walker::is_null(const Node& n) const {
    if (n.kind != NodeKind::Scalar || n.style != ScalarStyle::Plain) return false;
    if (!n.tag.empty()) {
        if (n.tag != kTagNull) return false;
        if (n.text.empty() || text::is_null_word(n.text)) return true;
        return std::unexpected(error_at(n, "invalid value: string " + text::quote_in_message(n.text) + ", expected null"));
    }
    return n.text.empty() || text::is_null_word(n.text);
}

// Collections are named by their kind and scalars by what they resolve to; a resolution error is
// returned in place of a name.
std::expected<std::string, ReadError> Walker::describe(const Node& n) const {
    switch (n.kind) {
        case NodeKind::Sequence: return "sequence";
        case NodeKind::Mapping: return "map";
        case NodeKind::Alias: return "alias";
        case NodeKind::Scalar: break;
    }
    auto s = resolve_scalar(n);
    if (!s) return std::unexpected(s.error());
    switch (s->kind) {
        case Scalar::Kind::Null: return "unit value";
        case Scalar::Kind::Bool: return std::string("boolean `") + (s->b ? "true" : "false") + "`";
        case Scalar::Kind::UInt: return "integer `" + std::to_string(s->u) + "`";
        case Scalar::Kind::NegInt: return "integer `" + std::to_string(s->i) + "`";
        case Scalar::Kind::BigUInt: return "integer `" + s->big + "` as u128";
        case Scalar::Kind::BigNegInt: return "integer `" + s->big + "` as i128";
        case Scalar::Kind::Float: return "floating point `" + text::float_in_message(s->f) + "`";
        case Scalar::Kind::String: break;
    }
    return "string " + text::quote_in_message(n.text);
}

// When naming the node fails, that error is returned instead of the type message.
ReadError Walker::invalid_type(const Node& n, std::string_view expected) const {
    auto d = describe(n);
    if (!d) return d.error();
    return error_at(n, "invalid type: " + *d + ", expected " + std::string(expected));
}

// The alias is followed first, so value_of always receives a node that is not an alias.
std::expected<Value, ReadError> Walker::to_value(std::uint32_t id) {
    auto n = deref(id);
    if (!n) return std::unexpected(n.error());
    return value_of(**n, false);
}

namespace {

// Float keys are laid out as the emitter writes them; keys of any other kind get the general
// message.
std::string duplicate_entry(const Value& key) {
    switch (key.kind()) {
        case Kind::Null: return "duplicate entry with null key";
        case Kind::Bool: return std::string("duplicate entry with key `") + (key.as_bool() ? "true" : "false") + "`";
        case Kind::UInt: return "duplicate entry with key " + std::to_string(key.as_uint());
        case Kind::NegInt: return "duplicate entry with key " + std::to_string(key.as_negint());
        case Kind::Float: {
            std::string out = "duplicate entry with key ";
            write_yaml_float(out, key.as_float());
            return out;
        }
        case Kind::String: return "duplicate entry with key " + text::quote_in_message(key.as_string());
        default: return "duplicate entry in YAML map";
    }
}

}  // namespace

// A "!" tag wraps the value in Tagged, and the inner value is computed with tagged set so the tag
// is not applied twice. Standard tags begin with "tag:", so resolve_scalar handles them instead.
std::expected<Value, ReadError> Walker::value_of(const Node& n, bool tagged) {
    if (!tagged && n.kind != NodeKind::Alias && n.tag.starts_with('!')) {
        auto inner = value_of(n, true);
        if (!inner) return inner;
        return Value(Tagged{n.tag, std::move(*inner)});
    }
    switch (n.kind) {
        case NodeKind::Alias: return to_value(n.target);  // not reached: callers pass dereferenced nodes
        case NodeKind::Scalar: {
            auto s = resolve_scalar(n, tagged);
            if (!s) return std::unexpected(s.error());
            switch (s->kind) {
                case Scalar::Kind::Null: return Value();
                case Scalar::Kind::Bool: return Value(s->b);
                case Scalar::Kind::UInt: return Value(s->u);
                case Scalar::Kind::NegInt: return Value(s->i);
                case Scalar::Kind::Float: return Value(s->f);
                case Scalar::Kind::String: return Value(n.text);
                // Value holds no integer wider than 64 bits, so such a scalar fails with, for
                // example, "invalid type: integer `…` as u128, expected any YAML value".
                case Scalar::Kind::BigUInt:
                case Scalar::Kind::BigNegInt: {
                    auto d = describe(n);
                    return std::unexpected(error_at(n, "invalid type: " + (d ? *d : std::string()) +
                                                           ", expected any YAML value"));
                }
            }
            return Value();
        }
        case NodeKind::Sequence: {
            if (auto r = enter(n); !r) return std::unexpected(r.error());
            Sequence seq;
            seq.reserve(n.children.size());
            for (std::size_t i = 0; i < n.children.size(); ++i) {
                // The path is restored before the result is checked; an error already carries the
                // path it was made with.
                std::size_t len = push_index(i);
                auto item = to_value(n.children[i]);
                restore(len);
                if (!item) return item;
                seq.push_back(std::move(*item));
            }
            // Checked after the children, so an error inside a child that was read wins over the
            // cut.
            if (auto r = past_last(n); !r) return std::unexpected(r.error());
            leave();
            return Value(std::move(seq));
        }
        case NodeKind::Mapping: {
            if (auto r = enter(n); !r) return std::unexpected(r.error());
            Mapping map;
            map.reserve(n.children.size() / 2);
            for (std::size_t i = 0; i < n.children.size(); i += 2) {
                // Keys are read at the mapping's own path, and a duplicate is reported at the
                // mapping's node, with duplicates judged by Value equality through map.find.
                auto key = to_value(n.children[i]);
                if (!key) return key;
                if (map.find(*key) != nullptr) return std::unexpected(error_at(n, duplicate_entry(*key)));
                if (i + 1 == n.children.size()) break;  // a key whose value the text's fault cut off
                // Uses the key node as written, not dereferenced, so an alias key appears as "?".
                std::size_t len = push_key(doc_.node(n.children[i]));
                auto value = to_value(n.children[i + 1]);
                restore(len);
                if (!value) return value;
                map.insert_new(std::move(*key), std::move(*value));
            }
            if (auto r = past_last(n); !r) return std::unexpected(r.error());
            leave();
            return Value(std::move(map));
        }
    }
    return Value();
}

// The order of checks sets which error wins: no root with a fault, then errors from the walk, then
// the stored fault, then a second document. An empty text yields the null Value.
std::expected<Value, ReadError> read_value(std::string_view text) {
    auto doc = compose(text);
    if (!doc) return std::unexpected(doc.error());
    Value v;
    // A fault before any node, such as a syntax error at the first token, leaves nothing to walk.
    if (!doc->has_root() && doc->fault()) return std::unexpected(*doc->fault());
    if (doc->has_root()) {
        Walker w(*doc);
        auto r = w.to_value(doc->root());
        if (!r) return r;
        v = std::move(*r);
    }
    if (doc->fault()) return std::unexpected(*doc->fault());
    if (doc->more_documents()) return std::unexpected(ReadError::more_than_one_document());
    return v;
}

namespace {

// Whether the parser reads `text` as one plain scalar with exactly that text: a word of letters, digits,
// "_", ".", "-" and "+" that starts with a letter, a digit or "_", or with a sign or a point before a
// digit (a lone "-" starts a sequence, "---" and "..." mark documents).
bool plain_word(std::string_view text) {
    // ASCII letters and digits only, so any non-ASCII byte sends the text to the parser.
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (text.empty()) return false;
    const char first = text.front();
    // "-5", "+1" and ".5" pass; "-", "-x" and ".inf" do not and go to the parser instead.
    if (!alnum(first) && first != '_') {
        if ((first != '-' && first != '+' && first != '.') || text.size() < 2 || text[1] < '0' || text[1] > '9')
            return false;
    }
    return std::all_of(text.begin(), text.end(),
                       [&](char c) { return alnum(c) || c == '_' || c == '.' || c == '-' || c == '+'; });
}

}  // namespace

// For example, "42" becomes an integer here, and a 30-digit number or "abc" stays text. "[1" fails
// to parse and so also becomes the string "[1".
Value value_from_text(std::string_view text) {
    // One plain scalar reads as what it resolves to, without a parser; what the parser refuses (an integer
    // beyond 64 bits) is the text itself.
    if (plain_word(text)) {
        const text::PlainScalar s = text::resolve_plain(text);
        switch (s.kind) {
            case text::PlainScalar::Kind::Null: return Value();
            case text::PlainScalar::Kind::Bool: return Value(s.b);
            case text::PlainScalar::Kind::UInt: return Value(s.u);
            case text::PlainScalar::Kind::NegInt: return Value(s.i);
            case text::PlainScalar::Kind::Float: return Value(s.f);
            case text::PlainScalar::Kind::BigUInt:
            case text::PlainScalar::Kind::BigNegInt:
            case text::PlainScalar::Kind::String: return Value(std::string(text));
        }
    }
    // Any error from reading, including a second document, falls through to the unchanged text.
    auto v = read_value(text);
    if (v) return std::move(*v);
    return Value(std::string(text));
}

}  // namespace kiv::yaml
