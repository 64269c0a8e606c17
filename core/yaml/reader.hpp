// YAML reading over libyaml's event parser. The text is composed into a small node tree that keeps every
// scalar as written (text, style, tag, place); aliases stay references to their anchored node until a walk
// follows them, so expansions are counted before anything is copied. A `Walker` then turns nodes into
// values (or lets a record reader take them apart), keeping the path of the place it is at for messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/plain_scalar.hpp"
#include "core/yaml/value.hpp"

namespace kiv::yaml {

// A place in the text, counted from 0 as the parser gives it (the message shows both plus 1).
struct Mark {
    std::size_t line = 0;
    std::size_t column = 0;
    friend bool operator==(const Mark&, const Mark&) = default;
};

class ReadError {
public:
    enum class Kind : std::uint8_t {
        Syntax,               // the parser's own problem text, its place and context already laid out
        Message,              // a fault below or at a node: "{path}: {text} at line L column C"
        MoreThanOneDocument,
        RecursionLimit,
        RepetitionLimit,
        UnknownAnchor,
    };

    static ReadError syntax(std::string full_text);
    // `mark` absent means no place is shown; a place at the very start of the text is not shown either.
    static ReadError message_at(std::string path, std::string text, std::optional<Mark> mark);
    static ReadError more_than_one_document();
    static ReadError recursion_limit(Mark mark);
    static ReadError repetition_limit();
    static ReadError unknown_anchor(Mark mark);

    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    const std::string& text() const { return text_; }  // the description, without path or place
    const std::optional<Mark>& mark() const { return mark_; }

    // The complete message, as a caller shows it.
    std::string message() const;

    friend bool operator==(const ReadError&, const ReadError&) = default;

private:
    ReadError(Kind k, std::string path, std::string text, std::optional<Mark> mark)
        : kind_(k), path_(std::move(path)), text_(std::move(text)), mark_(mark) {}
    Kind kind_;
    std::string path_;
    std::string text_;
    std::optional<Mark> mark_;
};

enum class NodeKind : std::uint8_t { Scalar, Sequence, Mapping, Alias };
enum class ScalarStyle : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

// One node of a composed document. Children are node indices: a sequence's items in order, a mapping's
// key and value alternately. An alias names the node of its anchor.
struct Node {
    NodeKind kind = NodeKind::Scalar;
    ScalarStyle style = ScalarStyle::Plain;
    Mark mark;
    std::string tag;   // as the parser resolved it ("!ref", "tag:yaml.org,2002:int"); empty when none
    std::string text;  // a scalar's text as written
    std::vector<std::uint32_t> children;
    std::uint32_t target = 0;  // alias only
    // Parse events of this node's own subtree (an alias inside counts as one): what following an alias to
    // this node copies before its nested aliases are followed in turn.
    std::uint64_t subtree_events = 1;
    // An alias to a node that encloses it: following it never ends, and the nesting limit stops it.
    bool recursive_alias = false;
    // A collection that the text's fault cut off: reading past its last child meets that fault.
    bool truncated = false;

    bool is_plain_empty() const { return kind == NodeKind::Scalar && style == ScalarStyle::Plain && text.empty(); }
};

// The first document of a text, composed. `root` is absent for a text without any document.
class Document {
public:
    const Node& node(std::uint32_t id) const { return nodes_[id]; }
    bool has_root() const { return has_root_; }
    std::uint32_t root() const { return root_; }
    std::size_t event_count() const { return events_; }
    // A second document follows. Reported only after the first one was read without fault, so that a
    // fault inside the first document wins.
    bool more_documents() const { return more_documents_; }
    // The fault that ended the first document early (a syntax error, an unknown anchor, nesting too deep).
    // What was read before it is kept, so that a fault earlier in the text is met first; a reader that
    // reaches the cut (an absent root, or the end of a truncated collection) reports this fault.
    const std::optional<ReadError>& fault() const { return fault_; }

private:
    friend std::expected<Document, ReadError> compose(std::string_view text);
    void count_subtree_events();
    std::vector<Node> nodes_;
    std::uint32_t root_ = 0;
    bool has_root_ = false;
    std::size_t events_ = 0;
    bool more_documents_ = false;
    std::optional<ReadError> fault_;
};

// Parses the text and composes its first document. A syntax error, an alias whose anchor was not defined
// before it ("unknown anchor") and nesting deeper than 128 ("recursion limit exceeded") end the document
// there: see Document::fault.
std::expected<Document, ReadError> compose(std::string_view text);

// Result of resolving one scalar by the core schema (plain scalars; the standard tags force their kind).
using Scalar = text::PlainScalar;

// Walks a composed document. Each followed alias counts against the repetition limit (100 times the
// document's event count); nesting is counted through aliases too.
class Walker {
public:
    explicit Walker(const Document& doc) : doc_(doc) {}

    const Document& document() const { return doc_; }

    // The node itself, or the anchored node an alias names (following chains of aliases).
    std::expected<const Node*, ReadError> deref(std::uint32_t id);

    // The node as a YAML value.
    std::expected<Value, ReadError> to_value(std::uint32_t id);

    // Resolution of a scalar node; `tagged` is set when a "!name" tag was already taken as a tagged value.
    std::expected<Scalar, ReadError> resolve_scalar(const Node& n, bool tagged = false) const;

    // A plain scalar that reads as null for an optional place ("", "~", "null", "Null", "NULL"; with the
    // standard null tag anything else is an error).
    std::expected<bool, ReadError> is_null(const Node& n) const;

    // Path of the current place: "a.b[1]"; empty at the top.
    const std::string& path() const { return path_; }
    std::size_t push_key(const Node& key_node);  // returns the length to restore
    std::size_t push_key_text(std::string_view key);
    std::size_t push_index(std::size_t index);
    void restore(std::size_t len) { path_.resize(len); }

    // Counts one collection level; fails past 128.
    std::expected<void, ReadError> enter(const Node& n);
    void leave() { --depth_; }
    // After the last child of a collection: the document's fault when the collection was cut off there.
    std::expected<void, ReadError> past_last(const Node& n) const {
        if (n.truncated) return std::unexpected(*doc_.fault());
        return {};
    }

    // "invalid type: {found}, expected {expected}" for the node, at its place and the current path.
    ReadError invalid_type(const Node& n, std::string_view expected) const;
    ReadError error_at(const Node& n, std::string text) const;
    // How a node is named in "invalid type" messages ("string \"x\"", "integer `5`", "sequence", ...).
    std::expected<std::string, ReadError> describe(const Node& n) const;

private:
    std::expected<Value, ReadError> value_of(const Node& n, bool tagged);

    const Document& doc_;
    std::string path_;
    std::size_t jumps_ = 0;
    std::size_t depth_ = 0;
};

// Reads any YAML value from a text holding one document; a text without a document is null.
std::expected<Value, ReadError> read_value(std::string_view text);

// A value text as an editing call takes it: the YAML value it reads as, or, when it cannot be read for any
// reason, the text itself unchanged.
Value value_from_text(std::string_view text);

}  // namespace kiv::yaml
