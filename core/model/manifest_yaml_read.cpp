/*
 * Reads a manifest from YAML text: the text is composed into a node document, and a reader walks
 * that document into a Manifest with its nested principal, representation and provenance records.
 * A single Walker carries the current path, so each error names where it arose. Each step that
 * extends the path restores the old length before it checks its own result. Known keys may appear
 * at most once per record and unknown keys are skipped. The composer's fault and any extra
 * documents are reported only after the first document has been read without error.
 */
#include "core/model/manifest_yaml_read.hpp"

#include <array>
#include <optional>
#include <span>

#include "core/model/timestamp.hpp"

namespace kiv::model {

namespace {

using kiv::yaml::Mark;
using kiv::yaml::Node;
using kiv::yaml::NodeKind;
using kiv::yaml::ReadError;
using kiv::yaml::Scalar;
using kiv::yaml::Walker;

// Res carries a value or a ReadError; Status carries only success or a ReadError.
template <class T>
using Res = std::expected<T, ReadError>;
using Status = std::expected<void, ReadError>;

// Evaluates expr once and, on failure, returns its ReadError from the enclosing function. It works
// with any expected whose error is a ReadError, and do/while makes it act as one statement after
// an if.
#define KIV_TRY(expr)                                          \
    do {                                                       \
        if (auto kiv_try_r = (expr); !kiv_try_r)               \
            return std::unexpected(std::move(kiv_try_r).error()); \
    } while (0)

// Wraps one Walker; every helper shares its path and nesting state, so enter/leave and
// push/restore must stay paired.
class ManifestReader {
public:
    explicit ManifestReader(const kiv::yaml::Document& doc) : w_(doc) {}

    // A document with no root and no fault is read as an empty record, so it fails with "missing
    // field `id`" and no mark.
    Res<Manifest> read() {
        const auto& doc = w_.document();
        Manifest m;
        if (!doc.has_root()) {
            if (doc.fault()) return std::unexpected(*doc.fault());
            KIV_TRY(manifest_fields(nullptr, m, std::nullopt));
            return m;
        }
        // The root is dereferenced before its kind is checked, and a failed dereference is
        // returned as is.
        auto root = w_.deref(doc.root());
        if (!root) return std::unexpected(root.error());
        // An empty document reads as an empty mapping; its faults have no place to point at.
        if ((*root)->is_plain_empty()) {
            KIV_TRY(manifest_fields(nullptr, m, std::nullopt));
            return m;
        }
        // Any other root, such as a sequence or a non-empty scalar, fails as an invalid type for
        // "struct Manifest".
        if ((*root)->kind != NodeKind::Mapping) return std::unexpected(w_.invalid_type(**root, "struct Manifest"));
        // The root's mark is passed down so that duplicate and missing-field errors point at the
        // top mapping.
        KIV_TRY(manifest_fields(*root, m, (*root)->mark));
        return m;
    }

private:
    // Visits the entries of a record's place (a mapping; an empty plain scalar has none). `fields` names
    // the record's fields, for the duplicate check; `on_entry` gets the field's index (or -1 for an
    // unknown key) and the value's node id, with the path already extended by the key.
    template <std::size_t N, class F>
    Status record(const Node* n, const std::array<std::string_view, N>& fields, std::optional<Mark> mark, F&& on_entry) {
        // A null node or an empty plain scalar yields no entries, and its caller's required-field
        // checks then fail as missing fields.
        if (n == nullptr || n->kind != NodeKind::Mapping) return {};
        KIV_TRY(w_.enter(*n));
        // There is one flag per known field, so only known keys are checked for duplicates; an
        // unknown key may repeat freely.
        std::array<bool, N> seen{};
        for (std::size_t i = 0; i < n->children.size(); i += 2) {
            auto key = w_.deref(n->children[i]);
            if (!key) return std::unexpected(key.error());
            // Only scalar keys are matched; a mapping or sequence used as a key fails here.
            if ((*key)->kind != NodeKind::Scalar) return std::unexpected(w_.invalid_type(**key, "field identifier"));
            int index = -1;
            for (std::size_t f = 0; f < N; ++f)
                if (fields[f] == (*key)->text) index = static_cast<int>(f);
            if (index < 0) continue;  // unknown keys are skipped with their values
            // The duplicate error uses the record's path and mark, not the repeated key's. For
            // example, "id: a" followed by "id: b" fails as duplicate field `id` at the mapping.
            if (seen[static_cast<std::size_t>(index)])
                return std::unexpected(ReadError::message_at(
                    w_.path(), "duplicate field `" + std::string(fields[static_cast<std::size_t>(index)]) + "`", mark));
            // The key is marked seen before the cut-off check, but its callback never runs, so a
            // cut-off required field is later reported missing.
            seen[static_cast<std::size_t>(index)] = true;
            if (i + 1 == n->children.size()) break;  // a key whose value the text's fault cut off
            // push_key returns the earlier path length, which is restored before the callback's
            // result is checked, so the path is reset on both success and failure.
            std::size_t len = w_.push_key(w_.document().node(n->children[i]));
            Status r = on_entry(index, n->children[i + 1]);
            w_.restore(len);
            if (!r) return r;
        }
        // past_last runs only after every entry is read, and leave pairs with the enter above.
        KIV_TRY(w_.past_last(*n));
        w_.leave();
        return {};
    }

    // This is called after the record walk has restored its path, so the error names the record
    // and not a field.
    ReadError missing(std::string_view field, std::optional<Mark> mark) const {
        return ReadError::message_at(w_.path(), "missing field `" + std::string(field) + "`", mark);
    }

    // The record's place after dereferencing: a mapping or an empty plain scalar, else an error.
    Res<const Node*> record_place(std::uint32_t id, std::string_view struct_name) {
        // Unlike optional_record, no null check is made, so each representation value must be a
        // mapping or an empty plain scalar.
        auto n = w_.deref(id);
        if (!n) return n;
        if ((*n)->kind == NodeKind::Mapping || (*n)->is_plain_empty()) return n;
        return std::unexpected(w_.invalid_type(**n, struct_name));
    }

    // Text fields take any scalar as written.
    Res<std::string> text_of(const Node& n) {
        // The scalar is not resolved, so `name: 42` reads as the text "42".
        if (n.kind == NodeKind::Scalar) return n.text;
        return std::unexpected(w_.invalid_type(n, "a string"));
    }

    Res<std::string> text(std::uint32_t id) {
        auto n = w_.deref(id);
        if (!n) return std::unexpected(n.error());
        return text_of(**n);
    }

    Res<std::optional<std::string>> optional_text(std::uint32_t id) {
        auto n = w_.deref(id);
        if (!n) return std::unexpected(n.error());
        // The null check comes first: a null value gives an empty optional, and any other value
        // must be a scalar.
        auto null = w_.is_null(**n);
        if (!null) return std::unexpected(null.error());
        if (*null) return std::optional<std::string>();
        auto t = text_of(**n);
        if (!t) return std::unexpected(t.error());
        return std::optional<std::string>(std::move(*t));
    }

    Res<std::uint64_t> unsigned64(std::uint32_t id) {
        auto n = w_.deref(id);
        if (!n) return std::unexpected(n.error());
        const Node& node = **n;
        if (node.kind == NodeKind::Scalar) {
            // The scalar is resolved so its integer kind is known. Only an unsigned value that
            // fits is accepted; `version: -1` fails with "invalid value: integer `-1`, expected
            // u64".
            auto s = w_.resolve_scalar(node);
            if (!s) return std::unexpected(s.error());
            switch (s->kind) {
                case Scalar::Kind::UInt: return s->u;
                case Scalar::Kind::NegInt:
                    return std::unexpected(
                        w_.error_at(node, "invalid value: integer `" + std::to_string(s->i) + "`, expected u64"));
                case Scalar::Kind::BigUInt: return std::unexpected(w_.error_at(node, "invalid value: u128, expected u64"));
                case Scalar::Kind::BigNegInt:
                    return std::unexpected(w_.error_at(node, "invalid value: i128, expected u64"));
                // Floats, booleans, strings and other kinds fall through to the generic "u64" type
                // error.
                default: break;
            }
        }
        return std::unexpected(w_.invalid_type(node, "u64"));
    }

    Status text_list(std::uint32_t id, std::vector<std::string>& out) {
        auto n = w_.deref(id);
        if (!n) return std::unexpected(n.error());
        const Node& node = **n;
        // An empty plain scalar adds no items. Items are appended, so out keeps anything it held
        // before.
        if (node.is_plain_empty()) return {};
        if (node.kind != NodeKind::Sequence) return std::unexpected(w_.invalid_type(node, "a sequence"));
        KIV_TRY(w_.enter(node));
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            // Each item's path is extended by its index, so an error inside a list names the
            // item's position.
            std::size_t len = w_.push_index(i);
            auto t = text(node.children[i]);
            w_.restore(len);
            if (!t) return std::unexpected(t.error());
            out.push_back(std::move(*t));
        }
        KIV_TRY(w_.past_last(node));
        w_.leave();
        return {};
    }

    // A map field: text keys as written; a repeated key keeps the later value.
    template <class V, class F>
    Status map_field(std::uint32_t id, std::map<std::string, V>& out, F&& read_value) {
        auto n = w_.deref(id);
        if (!n) return std::unexpected(n.error());
        const Node& node = **n;
        if (node.is_plain_empty()) return {};
        if (node.kind != NodeKind::Mapping) return std::unexpected(w_.invalid_type(node, "a map"));
        KIV_TRY(w_.enter(node));
        for (std::size_t i = 0; i < node.children.size(); i += 2) {
            // The key is read, and must be a scalar, before the cut-off check, so a bad last key
            // still fails.
            auto key = text(node.children[i]);
            if (!key) return std::unexpected(key.error());
            if (i + 1 == node.children.size()) break;  // a key whose value the text's fault cut off
            std::size_t len = w_.push_key(w_.document().node(node.children[i]));
            auto value = read_value(node.children[i + 1]);
            w_.restore(len);
            if (!value) return std::unexpected(value.error());
            // insert_or_assign lets a repeated key keep its later value, e.g. "a: 1" then "a: 2"
            // leaves 2.
            out.insert_or_assign(std::move(*key), std::move(*value));
        }
        KIV_TRY(w_.past_last(node));
        w_.leave();
        return {};
    }

    Status value_map(std::uint32_t id, std::map<std::string, kiv::yaml::Value>& out) {
        // Values of any shape are converted to generic values by the walker.
        return map_field(id, out, [&](std::uint32_t v) { return w_.to_value(v); });
    }

    Status manifest_fields(const Node* n, Manifest& m, std::optional<Mark> mark) {
        // The switch below depends on this order, which matches kManifestFields; reordering one
        // without the others would assign values to the wrong members.
        static constexpr std::array<std::string_view, 10> fields = {
            "id", "name", "entity_type", "version", "principals", "properties", "representations", "references",
            "provenance", "metadata"};
        // Flags for the three required text fields, at indices 0 to 2.
        std::array<bool, 3> have{};
        KIV_TRY(record(n, fields, mark, [&](int f, std::uint32_t v) -> Status {
            switch (f) {
                case 0:
                case 1:
                case 2: {
                    auto t = text(v);
                    if (!t) return std::unexpected(t.error());
                    (f == 0 ? m.id : f == 1 ? m.name : m.entity_type) = std::move(*t);
                    have[static_cast<std::size_t>(f)] = true;
                    return {};
                }
                case 3: {
                    auto u = unsigned64(v);
                    if (!u) return std::unexpected(u.error());
                    m.version = *u;
                    return {};
                }
                case 4: return optional_record(v, m.principals, "struct Principal", &ManifestReader::principal_fields);
                case 5: return value_map(v, m.properties);
                case 6:
                    // Each representation value is read into a fresh Representation, which must
                    // carry hash and format.
                    return map_field(v, m.representations, [&](std::uint32_t r) -> Res<Representation> {
                        auto place = record_place(r, "struct Representation");
                        if (!place) return std::unexpected(place.error());
                        Representation rep;
                        KIV_TRY(representation_fields(*place, rep));
                        return rep;
                    });
                case 7: return value_map(v, m.references);
                case 8: return optional_record(v, m.provenance, "struct Provenance", &ManifestReader::provenance_fields);
                case 9: return value_map(v, m.metadata);
            }
            return {};
        }));
        static constexpr std::string_view required[] = {"id", "name", "entity_type"};
        // They are checked in order, so when id and name are both absent only id is reported.
        for (std::size_t i = 0; i < 3; ++i)
            if (!have[i]) return std::unexpected(missing(required[i], mark));
        return {};
    }

    // Reads a nullable nested record through a member-function pointer, so principal and
    // provenance share the null and type checks.
    template <class R>
    Status optional_record(std::uint32_t id, std::optional<R>& out, std::string_view struct_name,
                           Status (ManifestReader::*fields)(const Node*, R&)) {
        auto n = w_.deref(id);
        if (!n) return std::unexpected(n.error());
        auto null = w_.is_null(**n);
        if (!null) return std::unexpected(null.error());
        // An explicit null clears the field, even if an earlier step had set it.
        if (*null) {
            out.reset();
            return {};
        }
        if ((*n)->kind != NodeKind::Mapping && !(*n)->is_plain_empty())
            return std::unexpected(w_.invalid_type(**n, struct_name));
        // The record is built apart from out and moved in only on success.
        R record_value;
        KIV_TRY((this->*fields)(*n, record_value));
        out = std::move(record_value);
        return {};
    }

    Status principal_fields(const Node* n, Principal& p) {
        static constexpr std::array<std::string_view, 3> fields = {"owners", "maintainers", "publishers"};
        // n->mark is read here, so callers must pass a dereferenced node, never null; absent lists
        // stay empty.
        return record(n, fields, n->mark, [&](int f, std::uint32_t v) -> Status {
            return text_list(v, f == 0 ? p.owners : f == 1 ? p.maintainers : p.publishers);
        });
    }

    Status representation_fields(const Node* n, Representation& rep) {
        static constexpr std::array<std::string_view, 4> fields = {"hash", "format", "uri", "tier"};
        std::array<bool, 2> have{};
        KIV_TRY(record(n, fields, n->mark, [&](int f, std::uint32_t v) -> Status {
            // Indices 0 and 1 (hash, format) are required text; 2 and 3 (uri, tier) are nullable
            // text.
            if (f < 2) {
                auto t = text(v);
                if (!t) return std::unexpected(t.error());
                (f == 0 ? rep.hash : rep.format) = std::move(*t);
                have[static_cast<std::size_t>(f)] = true;
                return {};
            }
            auto t = optional_text(v);
            if (!t) return std::unexpected(t.error());
            (f == 2 ? rep.uri : rep.tier) = std::move(*t);
            return {};
        }));
        if (!have[0]) return std::unexpected(missing("hash", n->mark));
        if (!have[1]) return std::unexpected(missing("format", n->mark));
        return {};
    }

    Status provenance_fields(const Node* n, Provenance& p) {
        static constexpr std::array<std::string_view, 6> fields = {"model",        "prompt_hash", "seed",
                                                                    "parameters",   "derived_from", "created_at"};
        // Every provenance field is optional; parameters is a text-to-text map and created_at is a
        // timestamp.
        return record(n, fields, n->mark, [&](int f, std::uint32_t v) -> Status {
            switch (f) {
                case 3: return map_field(v, p.parameters, [&](std::uint32_t t) { return text(t); });
                case 5: return created_at(v, p.created_at);
                default: {
                    auto t = optional_text(v);
                    if (!t) return std::unexpected(t.error());
                    (f == 0 ? p.model : f == 1 ? p.prompt_hash : f == 2 ? p.seed : p.derived_from) = std::move(*t);
                    return {};
                }
            }
        });
    }

    Status created_at(std::uint32_t id, std::optional<Timestamp>& out) {
        auto n = w_.deref(id);
        if (!n) return std::unexpected(n.error());
        const Node& node = **n;
        // Null clears the timestamp; any other value must be a scalar that parses as RFC 3339.
        auto null = w_.is_null(node);
        if (!null) return std::unexpected(null.error());
        if (*null) {
            out.reset();
            return {};
        }
        if (node.kind != NodeKind::Scalar) return std::unexpected(w_.invalid_type(node, "an RFC 3339 formatted date and time string"));
        auto t = parse_rfc3339(node.text);
        // The parser's message is reported at the node, so the error carries the node's place.
        if (!t) return std::unexpected(w_.error_at(node, std::move(t.error())));
        out = *t;
        return {};
    }

    // Holds the document reference and the current path for every helper.
    Walker w_;
};

#undef KIV_TRY

}  // namespace

// Composes the text, reads the first document, and then rejects faults and extra documents, in
// that order.
std::expected<Manifest, kiv::yaml::ReadError> manifest_from_yaml_text(std::string_view text) {
    auto doc = kiv::yaml::compose(text);
    if (!doc) return std::unexpected(doc.error());
    ManifestReader reader(*doc);
    auto m = reader.read();
    // A read error wins over any composition fault, so the reported error points at the field that
    // failed.
    if (!m) return m;
    // A text whose readable part formed a valid manifest still fails if composing hit a fault.
    if (doc->fault()) return std::unexpected(*doc->fault());
    // A second document is rejected even when the first one read cleanly.
    if (doc->more_documents()) return std::unexpected(ReadError::more_than_one_document());
    return m;
}

}  // namespace kiv::model
