// The JSON forms of manifests: the text written straight from the record, the text read into a record
// whose open values (inside properties, references and metadata) are kept as YAML values, as their
// compact JSON text, or not at all, and the JSON value forms (the whole one and the outline the schema
// checks).
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/json/writer.hpp"
#include "core/model/error.hpp"
#include "core/model/manifest.hpp"
#include "core/model/manifest_keys.hpp"
#include "core/text/number_text.hpp"
#include "core/text/unicode.hpp"

namespace kiv::model {

namespace json = kiv::json;
namespace yaml = kiv::yaml;

namespace {

// ---------------------------------------------------------------------------------------------------
// Conversions of YAML values

json::Error writer_error(std::string text) { return json::Error{std::move(text), std::nullopt}; }

// Why a YAML mapping key cannot be a JSON key, if it cannot.
std::optional<json::Error> json_key_error(const yaml::Value& k) {
    // Strings, bools and both integer kinds always give a key text, and floats do only when
    // finite. Every other kind (null, sequence, mapping, tagged) fails.
    switch (k.kind()) {
        case yaml::Kind::String:
        case yaml::Kind::Bool:
        case yaml::Kind::UInt:
        case yaml::Kind::NegInt: return std::nullopt;
        case yaml::Kind::Float:
            if (!std::isfinite(k.as_float())) return writer_error("float key must be finite (got NaN or +/-inf)");
            return std::nullopt;
        default: return writer_error("key must be a string");
    }
}

// The first key, in the order the JSON form is written, that cannot be a JSON key.
std::optional<json::Error> first_json_key_error(const yaml::Value& v) {
    // Walks depth-first in the order write_open_value and yaml_to_json_value use: sequence items
    // in order, and each mapping key checked before its value. A tagged value is unwrapped, and
    // scalars hold no keys. Key conversion is the only way yaml_to_json_value fails, so this finds
    // the same first error without building anything.
    switch (v.kind()) {
        case yaml::Kind::Sequence:
            for (const auto& item : v.as_sequence())
                if (auto e = first_json_key_error(item)) return e;
            return std::nullopt;
        case yaml::Kind::Mapping:
            for (const auto& e : v.as_mapping()) {
                if (auto k = json_key_error(e.key)) return k;
                if (auto inner = first_json_key_error(e.value)) return inner;
            }
            return std::nullopt;
        case yaml::Kind::Tagged: return first_json_key_error(v.as_tagged().value);
        default: return std::nullopt;
    }
}

// Strings pass unchanged and bools become "true" or "false". Integers go through the JSON number
// writer and finite floats through the YAML float layout of append_float, so a float key reads as
// it would in YAML.
std::expected<std::string, json::Error> json_key(const yaml::Value& k) {
    std::string out;
    if (auto e = json_key_error(k)) return std::unexpected(std::move(*e));
    switch (k.kind()) {
        case yaml::Kind::String: return k.as_string();
        case yaml::Kind::Bool: return std::string(k.as_bool() ? "true" : "false");
        case yaml::Kind::UInt: json::write_uint(out, k.as_uint()); return out;
        case yaml::Kind::NegInt: json::write_int(out, k.as_negint()); return out;
        case yaml::Kind::Float:
            if (!std::isfinite(k.as_float()))
                return std::unexpected(writer_error("float key must be finite (got NaN or +/-inf)"));
            text::append_float(out, k.as_float(), text::FloatLayout::Yaml);
            return out;
        default: return std::unexpected(writer_error("key must be a string"));
    }
}

}  // namespace

// Recursive conversion that stops at the first key error. Null stays null, non-finite floats
// become null, and a tagged value becomes a one-member object whose key is the tag. Apart from
// keys nothing fails, so a value whose keys are all convertible always converts.
std::expected<json::Value, json::Error> yaml_to_json_value(const yaml::Value& v) {
    switch (v.kind()) {
        case yaml::Kind::Null: return json::Value();
        case yaml::Kind::Bool: return json::Value(v.as_bool());
        case yaml::Kind::UInt: return json::Value(v.as_uint());
        case yaml::Kind::NegInt: return json::Value(v.as_negint());
        case yaml::Kind::Float:
            // JSON has no infinities or NaN.
            if (!std::isfinite(v.as_float())) return json::Value();
            return json::Value(v.as_float());
        case yaml::Kind::String: return json::Value(v.as_string());
        case yaml::Kind::Sequence: {
            json::Array a;
            a.reserve(v.as_sequence().size());
            for (const auto& item : v.as_sequence()) {
                auto j = yaml_to_json_value(item);
                if (!j) return j;
                a.push_back(std::move(*j));
            }
            return json::Value(std::move(a));
        }
        case yaml::Kind::Mapping: {
            json::Object o;
            o.reserve(v.as_mapping().size());
            for (const auto& e : v.as_mapping()) {
                // The key is converted before the value, matching the order first_json_key_error
                // checks, so both report the same first failure.
                auto k = json_key(e.key);
                if (!k) return std::unexpected(std::move(k.error()));
                auto j = yaml_to_json_value(e.value);
                if (!j) return j;
                // Distinct YAML keys can share a JSON text (1 and "1"): the later one replaces.
                o.insert_or_assign(std::move(*k), std::move(*j));
            }
            return json::Value(std::move(o));
        }
        case yaml::Kind::Tagged: {
            const yaml::Tagged& t = v.as_tagged();
            auto inner = yaml_to_json_value(t.value);
            if (!inner) return inner;
            json::Object o;
            // A fresh object receives a single member, so no duplicate check is needed.
            o.push_back_unchecked(t.tag, std::move(*inner));
            return json::Value(std::move(o));
        }
    }
    // Reached only for a kind the switch does not list; such a value becomes null.
    return json::Value();
}

// The reverse conversion never fails. Object keys become string keys, and insert_or_assign keeps
// the last value when an object repeats a key. A tagged value that was written as a one-member
// object comes back as a mapping, not as a tag.
yaml::Value json_to_yaml_value(const json::Value& v) {
    switch (v.kind()) {
        case json::Kind::Null: return yaml::Value();
        case json::Kind::Bool: return yaml::Value(v.as_bool());
        case json::Kind::UInt: return yaml::Value(v.as_uint());
        case json::Kind::NegInt: return yaml::Value(v.as_negint());
        case json::Kind::Float: return yaml::Value(v.as_float());
        case json::Kind::String: return yaml::Value(v.as_string());
        case json::Kind::Array: {
            yaml::Sequence s;
            s.reserve(v.as_array().size());
            for (const auto& item : v.as_array()) s.push_back(json_to_yaml_value(item));
            return yaml::Value(std::move(s));
        }
        case json::Kind::Object: {
            yaml::Mapping m;
            m.reserve(v.as_object().size());
            for (const auto& member : v.as_object())
                m.insert_or_assign(yaml::Value(member.key), json_to_yaml_value(member.value));
            return yaml::Value(std::move(m));
        }
    }
    return yaml::Value();
}

namespace {

// ---------------------------------------------------------------------------------------------------
// JSON value forms

json::Value json_text_list(const std::vector<std::string>& items) {
    // Each text becomes one JSON string, in the list's order.
    json::Array a;
    a.reserve(items.size());
    for (const auto& x : items) a.emplace_back(x);
    return json::Value(std::move(a));
}

// With `open` false, the map's values are left out: an empty object, once they were found convertible
// (the first key, in the order the JSON form is written, that cannot be a JSON key fails).
std::expected<json::Value, json::Error> json_map(const ValueMap& m, bool open) {
    // Every value is still walked for a key that cannot be written, since that is the only failure
    // a full conversion could meet. The outline therefore fails exactly when the whole value form
    // would.
    if (!open) {
        for (const auto& [k, v] : m)
            if (auto e = first_json_key_error(v)) return std::unexpected(std::move(*e));
        return json::Value(json::Object());
    }
    json::Object o;
    o.reserve(m.size());
    for (const auto& [k, v] : m) {
        auto jv = yaml_to_json_value(v);
        if (!jv) return std::unexpected(std::move(jv.error()));
        // The map's keys are distinct, as each reader fills it with insert_or_assign, so members
        // are appended without a check.
        o.push_back_unchecked(k, std::move(*jv));
    }
    return json::Value(std::move(o));
}

// Values read from JSON can always be written as JSON.
std::expected<json::Value, json::Error> json_map(const CheckedValues&, bool) { return json::Value(json::Object()); }

// With `open_maps` false, the values of properties, references and metadata are left out (see
// manifest_json_outline).
template <class Values>
std::expected<json::Value, json::Error> manifest_json_value(const ManifestFields<Values>& m, bool open_maps) {
    // Members go in a fixed order: id, name, entity_type, version, principals, properties,
    // representations, references, provenance, metadata. That makes ten at most, hence
    // reserve(10). write_manifest must keep the same order and omissions.
    json::Object root;
    root.reserve(10);
    root.push_back_unchecked("id", m.id);
    root.push_back_unchecked("name", m.name);
    root.push_back_unchecked("entity_type", m.entity_type);
    root.push_back_unchecked("version", json::Value(m.version));
    if (m.principals) {
        const Principal& p = *m.principals;
        json::Object pm;
        // owners is always written, even when empty; maintainers and publishers only when they
        // hold at least one name.
        pm.push_back_unchecked("owners", json_text_list(p.owners));
        if (!p.maintainers.empty()) pm.push_back_unchecked("maintainers", json_text_list(p.maintainers));
        if (!p.publishers.empty()) pm.push_back_unchecked("publishers", json_text_list(p.publishers));
        root.push_back_unchecked("principals", json::Value(std::move(pm)));
    }
    // properties and references are always present, even as empty objects, while metadata appears
    // only when it holds entries.
    auto props = json_map(m.properties, open_maps);
    if (!props) return std::unexpected(std::move(props.error()));
    root.push_back_unchecked("properties", std::move(*props));
    {
        json::Object reps;
        reps.reserve(m.representations.size());
        for (const auto& [label, r] : m.representations) {
            json::Object rm;
            rm.push_back_unchecked("hash", r.hash);
            rm.push_back_unchecked("format", r.format);
            // uri and tier appear only when set, so an absent one is left out rather than written
            // as null.
            if (r.uri) rm.push_back_unchecked("uri", *r.uri);
            if (r.tier) rm.push_back_unchecked("tier", *r.tier);
            reps.push_back_unchecked(label, json::Value(std::move(rm)));
        }
        root.push_back_unchecked("representations", json::Value(std::move(reps)));
    }
    auto refs = json_map(m.references, open_maps);
    if (!refs) return std::unexpected(std::move(refs.error()));
    root.push_back_unchecked("references", std::move(*refs));
    if (m.provenance) {
        const Provenance& p = *m.provenance;
        json::Object pm;
        if (p.model) pm.push_back_unchecked("model", *p.model);
        if (p.prompt_hash) pm.push_back_unchecked("prompt_hash", *p.prompt_hash);
        if (p.seed) pm.push_back_unchecked("seed", *p.seed);
        if (!p.parameters.empty()) {
            json::Object params;
            for (const auto& [k, v] : p.parameters) params.push_back_unchecked(k, v);
            pm.push_back_unchecked("parameters", json::Value(std::move(params)));
        }
        if (p.derived_from) pm.push_back_unchecked("derived_from", *p.derived_from);
        // The timestamp is written in the RFC 3339 UTC form that read_provenance parses back with
        // parse_rfc3339.
        if (p.created_at) pm.push_back_unchecked("created_at", format_rfc3339_z(*p.created_at));
        root.push_back_unchecked("provenance", json::Value(std::move(pm)));
    }
    if (!m.metadata.empty()) {
        auto meta = json_map(m.metadata, open_maps);
        if (!meta) return std::unexpected(std::move(meta.error()));
        root.push_back_unchecked("metadata", std::move(*meta));
    }
    return json::Value(std::move(root));
}

// ---------------------------------------------------------------------------------------------------
// JSON text, written from the record

// A YAML value as the JSON text of yaml_to_json_value.
std::expected<void, json::Error> write_open_value(std::string& out, const yaml::Value& v) {
    // Writes text directly rather than building a JSON value for each open value. Scalars,
    // sequences and string-keyed mappings are streamed, and a tagged value is written as
    // {"tag":value}, matching yaml_to_json_value. Output already appended stays in `out` when an
    // error is returned.
    switch (v.kind()) {
        case yaml::Kind::Null: out += "null"; return {};
        case yaml::Kind::Bool: out += v.as_bool() ? "true" : "false"; return {};
        case yaml::Kind::UInt: json::write_uint(out, v.as_uint()); return {};
        case yaml::Kind::NegInt: json::write_int(out, v.as_negint()); return {};
        case yaml::Kind::Float: json::write_float(out, v.as_float()); return {};
        case yaml::Kind::String: json::write_string(out, v.as_string()); return {};
        case yaml::Kind::Sequence: {
            out += '[';
            bool first = true;
            for (const auto& item : v.as_sequence()) {
                if (!first) out += ',';
                first = false;
                if (auto r = write_open_value(out, item); !r) return r;
            }
            out += ']';
            return {};
        }
        case yaml::Kind::Mapping: {
            const yaml::Mapping& map = v.as_mapping();
            // This scan only looks for a key that is not a string. The first such key hands the
            // whole mapping to the value form and json::write_to. For example, {1: a, "1": b} ends
            // up with the single value "b" under "1". Any key error comes from that conversion.
            for (const auto& e : map) {
                if (e.key.kind() == yaml::Kind::String) continue;
                // Keys of other kinds become texts that may meet another key's: the value form settles
                // which value stays where.
                auto j = yaml_to_json_value(v);
                if (!j) return std::unexpected(std::move(j.error()));
                json::write_to(out, *j);
                return {};
            }
            // Every key here is a string, and the keys are distinct within the mapping, so they
            // are written in mapping order with no merging.
            out += '{';
            bool first = true;
            for (const auto& e : map) {
                if (!first) out += ',';
                first = false;
                json::write_string(out, e.key.as_string());
                out += ':';
                if (auto r = write_open_value(out, e.value); !r) return r;
            }
            out += '}';
            return {};
        }
        case yaml::Kind::Tagged: {
            const yaml::Tagged& t = v.as_tagged();
            out += '{';
            json::write_string(out, t.tag);
            out += ':';
            if (auto r = write_open_value(out, t.value); !r) return r;
            out += '}';
            return {};
        }
    }
    return {};
}

// Each object being written has its own `first` flag. Every member except the first is preceded by
// a comma, and the key is escaped by write_string.
void write_key(std::string& out, bool& first, std::string_view key) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, key);
    out += ':';
}

void write_text_member(std::string& out, bool& first, std::string_view key, std::string_view text) {
    write_key(out, first, key);
    json::write_string(out, text);
}

void write_optional_text_member(std::string& out, bool& first, std::string_view key,
                                const std::optional<std::string>& text) {
    if (text) write_text_member(out, first, key, *text);
}

// A list is written as a JSON array of escaped strings, with no white space between items.
void write_text_list(std::string& out, const std::vector<std::string>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        json::write_string(out, items[i]);
    }
    out += ']';
}

// The map's keys are escaped, and each value goes through write_open_value, whose error stops the
// write.
std::expected<void, json::Error> write_value_map(std::string& out, const ValueMap& m) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : m) {
        write_key(out, first, k);
        if (auto r = write_open_value(out, v); !r) return r;
    }
    out += '}';
    return {};
}

// Each entry's text is already compact JSON and is copied verbatim. A key that is not plain goes
// through write_string to be escaped. This writer never fails, which is why manifest_to_json for a
// JsonManifest discards the result.
std::expected<void, json::Error> write_value_map(std::string& out, const KeptValues& m) {
    out += '{';
    bool first = true;
    for (std::size_t i = 0; i < m.size(); ++i) {
        const KeptValues::Entry e = m.entry(i);
        if (!e.plain_key) {
            write_key(out, first, e.key);
            out += e.text;
            continue;
        }
        // The member in one step: [,]"key":text
        const std::size_t comma = first ? 0 : 1;
        first = false;
        const std::size_t at = out.size();
        out.resize(at + comma + e.key.size() + 3 + e.text.size());
        char* w = out.data() + at;
        if (comma) *w++ = ',';
        *w++ = '"';
        std::memcpy(w, e.key.data(), e.key.size());
        w += e.key.size();
        *w++ = '"';
        *w++ = ':';
        std::memcpy(w, e.text.data(), e.text.size());
    }
    out += '}';
    return {};
}

// The keys, order and omissions of manifest_json_value.
template <class Values>
std::expected<void, json::Error> write_manifest(std::string& out, const ManifestFields<Values>& m) {
    // Builds the text in one pass. Only the open-value maps can fail; on failure `out` is left
    // holding a partial text.
    bool first = true;
    out += '{';
    write_text_member(out, first, "id", m.id);
    write_text_member(out, first, "name", m.name);
    write_text_member(out, first, "entity_type", m.entity_type);
    write_key(out, first, "version");
    // The version is always written as an unsigned integer, matching read_u64 on the way back.
    json::write_uint(out, m.version);
    if (m.principals) {
        const Principal& p = *m.principals;
        write_key(out, first, "principals");
        bool inner = true;
        out += '{';
        write_key(out, inner, "owners");
        write_text_list(out, p.owners);
        if (!p.maintainers.empty()) {
            write_key(out, inner, "maintainers");
            write_text_list(out, p.maintainers);
        }
        if (!p.publishers.empty()) {
            write_key(out, inner, "publishers");
            write_text_list(out, p.publishers);
        }
        out += '}';
    }
    // properties, representations and references are always written, even when empty, so the JSON
    // form always has these three keys.
    write_key(out, first, "properties");
    if (auto r = write_value_map(out, m.properties); !r) return r;
    write_key(out, first, "representations");
    out += '{';
    bool first_rep = true;
    for (const auto& [label, r] : m.representations) {
        write_key(out, first_rep, label);
        bool inner = true;
        out += '{';
        write_text_member(out, inner, "hash", r.hash);
        write_text_member(out, inner, "format", r.format);
        write_optional_text_member(out, inner, "uri", r.uri);
        write_optional_text_member(out, inner, "tier", r.tier);
        out += '}';
    }
    out += '}';
    write_key(out, first, "references");
    if (auto r = write_value_map(out, m.references); !r) return r;
    // provenance is written only when present, and within it each text field only when set, as in
    // manifest_json_value.
    if (m.provenance) {
        const Provenance& p = *m.provenance;
        write_key(out, first, "provenance");
        bool inner = true;
        out += '{';
        write_optional_text_member(out, inner, "model", p.model);
        write_optional_text_member(out, inner, "prompt_hash", p.prompt_hash);
        write_optional_text_member(out, inner, "seed", p.seed);
        if (!p.parameters.empty()) {
            write_key(out, inner, "parameters");
            bool first_param = true;
            out += '{';
            for (const auto& [k, v] : p.parameters) write_text_member(out, first_param, k, v);
            out += '}';
        }
        write_optional_text_member(out, inner, "derived_from", p.derived_from);
        if (p.created_at) write_text_member(out, inner, "created_at", format_rfc3339_z(*p.created_at));
        out += '}';
    }
    // metadata is left out when empty. An empty map therefore reads back as the default and does
    // not add an empty object to the text.
    if (!m.metadata.empty()) {
        write_key(out, first, "metadata");
        if (auto r = write_value_map(out, m.metadata); !r) return r;
    }
    out += '}';
    return {};
}

// ---------------------------------------------------------------------------------------------------
// JSON text reader

using json::Decoder;
template <class T>
using JResult = json::Result<T>;

// Place just before the colon of the entry whose value the decoder is about to read: a duplicate key is
// found before the colon is read, once the white space after the key was passed (as for a duplicate
// field), and the decoder already passed the colon.
json::Position key_end_position(std::string_view text, json::Position after_colon) {
    // Finds the byte offset of the reported place; line is counted from 1 and column in bytes from
    // 0. A place past the end of the text is returned unchanged. One colon directly before the
    // place is stepped back over, and the position is then recounted from the start of the text.
    // For {"a":1,"a":2}, the second colon is passed at column 11, and the result is column 10.
    std::size_t offset = 0;
    for (std::size_t line = 1; line < after_colon.line && offset < text.size(); ++offset)
        if (text[offset] == '\n') ++line;
    offset += after_colon.column;
    if (offset > text.size()) return after_colon;
    std::size_t i = offset;
    if (i > 0 && text[i - 1] == ':') --i;
    json::Position p;
    for (std::size_t k = 0; k < i; ++k) {
        if (text[k] == '\n') {
            ++p.line;
            p.column = 0;
        } else {
            ++p.column;
        }
    }
    return p;
}

// json_to_yaml_value takes a const value and would copy the string, so strings are moved out here
// instead.
yaml::Value scalar_to_yaml(json::Value&& v) {
    // A text is moved rather than copied; everything else converts as usual.
    if (v.is_string()) return yaml::Value(std::move(v.as_string()));
    return json_to_yaml_value(v);
}

// Objects become mappings with string keys and arrays become sequences, each nested value read
// recursively. Any other JSON value is read whole and converted. Inside such open values a
// repeated key is an error, unlike at the top level of a map field.
JResult<yaml::Value> read_yaml_value(Decoder& d, std::string_view text) {
    switch (d.peek()) {
        case Decoder::Next::Object: {
            yaml::Mapping m;
            auto r = d.read_map("any YAML value", [&](std::string&& key) -> JResult<void> {
                yaml::Value k(std::move(key));
                // Checked before the value is read, so the error points at the key rather than
                // past its value.
                if (m.find(k)) {
                    return std::unexpected(json::Error{"duplicate entry with key " + text::quote_in_message(k.as_string()),
                                                       key_end_position(text, d.position())});
                }
                auto v = read_yaml_value(d, text);
                if (!v) return std::unexpected(std::move(v.error()));
                m.insert_new(std::move(k), std::move(*v));
                return {};
            });
            if (!r) return std::unexpected(std::move(r.error()));
            return yaml::Value(std::move(m));
        }
        case Decoder::Next::Array: {
            yaml::Sequence s;
            auto r = d.read_seq("any YAML value", [&]() -> JResult<void> {
                auto v = read_yaml_value(d, text);
                if (!v) return std::unexpected(std::move(v.error()));
                s.push_back(std::move(*v));
                return {};
            });
            if (!r) return std::unexpected(std::move(r.error()));
            return yaml::Value(std::move(s));
        }
        default: {
            auto v = d.read_value();
            if (!v) return std::unexpected(std::move(v.error()));
            return scalar_to_yaml(std::move(*v));
        }
    }
}

// A map field: later entries under the same key replace earlier ones.
JResult<void> read_value_map(Decoder& d, std::string_view text, ValueMap& out) {
    // Starts empty. At this level a repeated key keeps its last value, while nested objects reject
    // repeats through read_yaml_value.
    out.clear();
    return d.read_map("a map", [&](std::string&& key) -> JResult<void> {
        auto v = read_yaml_value(d, text);
        if (!v) return std::unexpected(std::move(v.error()));
        out.insert_or_assign(std::move(key), std::move(*v));
        return {};
    });
}

// The decoder's quick compact-map read is tried first, adding each entry with a plain key and its
// raw value text. If that read returns false, the entries it added are dropped and the general
// path runs. The general path writes each value's compact text into the entry begun for its key.
// settle runs on both paths, even when the general read fails.
JResult<void> read_value_map(Decoder& d, std::string_view, KeptValues& out) {
    out.clear();
    if (d.read_compact_map_quickly([&](std::string_view key, std::string_view text) { out.add_plain(key, text); })) {
        out.settle();
        return {};
    }
    out.clear();
    auto r = d.read_map_view("a map", [&](std::string_view key) -> JResult<void> {
        // end_entry runs whether or not the value was read, so the entry begun for the key is
        // always closed before any error is returned.
        auto value = d.read_compact(&out.begin_entry(key));
        out.end_entry();
        return value;
    });
    out.settle();
    return r;
}

// Only marks each entry; the values are checked by read_compact with no buffer, so no text is
// kept. The quick path is tried first, as for KeptValues, and the marks are cleared again before
// the general read.
JResult<void> read_value_map(Decoder& d, std::string_view, CheckedValues& out) {
    out.clear();
    if (d.read_compact_map_quickly([&](std::string_view, std::string_view) { out.mark(); })) return {};
    out.clear();
    return d.read_map_view("a map", [&](std::string_view) -> JResult<void> {
        out.mark();
        return d.read_compact(nullptr);
    });
}

// Replaces the list, and the first item that is not a string stops the read with the decoder's
// error.
JResult<void> read_text_list(Decoder& d, std::vector<std::string>& out) {
    out.clear();
    return d.read_seq("a sequence", [&]() -> JResult<void> {
        auto s = d.read_string("a string");
        if (!s) return std::unexpected(std::move(s.error()));
        out.push_back(std::move(*s));
        return {};
    });
}

// `out` takes whatever read_optional_string returns, absent values included, so a previous value
// never survives.
JResult<void> read_optional_text(Decoder& d, std::optional<std::string>& out) {
    auto s = d.read_optional_string("a string");
    if (!s) return std::unexpected(std::move(s.error()));
    out = std::move(*s);
    return {};
}

JResult<void> read_text(Decoder& d, std::string& out) {
    auto s = d.read_string("a string");
    if (!s) return std::unexpected(std::move(s.error()));
    out = std::move(*s);
    return {};
}

// An optional record: null (or a missing key) leaves it absent.
template <class T, class Read>
JResult<void> read_optional_record(Decoder& d, std::optional<T>& out, Read read) {
    // A null value resets the record. Otherwise the record is read with `read`, and a read error
    // leaves `out` unchanged.
    auto null = d.read_null_if_present();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) {
        out.reset();
        return {};
    }
    auto r = read(d);
    if (!r) return std::unexpected(std::move(r.error()));
    out = std::move(*r);
    return {};
}

JResult<Principal> read_principal(Decoder& d) {
    Principal p;
    // The field index is its position in kPrincipalFields, so the cases must follow that order;
    // the default case takes the third name. No field is required, so an empty object gives an
    // empty Principal.
    auto seen = d.read_record({"struct Principal", kPrincipalFields, 0}, [&](std::size_t f) -> JResult<void> {
        switch (f) {
            case 0: return read_text_list(d, p.owners);
            case 1: return read_text_list(d, p.maintainers);
            default: return read_text_list(d, p.publishers);
        }
    });
    if (!seen) return std::unexpected(std::move(seen.error()));
    return p;
}

JResult<Representation> read_representation(Decoder& d) {
    Representation r;
    // seen has bit f set for each field f that was read; hash (bit 0) and format (bit 1) must both
    // be present, and hash is reported first when both are missing.
    auto seen = d.read_record({"struct Representation", kRepresentationFields, 0b11},
                              [&](std::size_t f) -> JResult<void> {
                                  switch (f) {
                                      case 0: return read_text(d, r.hash);
                                      case 1: return read_text(d, r.format);
                                      case 2: return read_optional_text(d, r.uri);
                                      default: return read_optional_text(d, r.tier);
                                  }
                              });
    if (!seen) return std::unexpected(std::move(seen.error()));
    if (!(*seen & 1)) return std::unexpected(d.error("missing field `hash`"));
    if (!(*seen & 2)) return std::unexpected(d.error("missing field `format`"));
    return r;
}

JResult<Provenance> read_provenance(Decoder& d) {
    Provenance p;
    // All six fields are optional, and the default case takes the sixth name in kProvenanceFields,
    // created_at.
    auto seen = d.read_record({"struct Provenance", kProvenanceFields, 0}, [&](std::size_t f) -> JResult<void> {
        switch (f) {
            case 0: return read_optional_text(d, p.model);
            case 1: return read_optional_text(d, p.prompt_hash);
            case 2: return read_optional_text(d, p.seed);
            case 3:
                p.parameters.clear();
                // The parameters must all be strings. A repeated key keeps its last value.
                return d.read_map("a map", [&](std::string&& key) -> JResult<void> {
                    auto v = d.read_string("a string");
                    if (!v) return std::unexpected(std::move(v.error()));
                    p.parameters.insert_or_assign(std::move(key), std::move(*v));
                    return {};
                });
            case 4: return read_optional_text(d, p.derived_from);
            default: {
                // A null created_at clears it. Otherwise the string must parse as RFC 3339, and
                // the parser's message is reported at the decoder's position.
                auto null = d.read_null_if_present();
                if (!null) return std::unexpected(std::move(null.error()));
                if (*null) {
                    p.created_at.reset();
                    return {};
                }
                auto s = d.read_string("an RFC 3339 formatted date and time string");
                if (!s) return std::unexpected(std::move(s.error()));
                auto t = parse_rfc3339(*s);
                if (!t) return std::unexpected(d.error(std::move(t.error())));
                p.created_at = *t;
                return {};
            }
        }
    });
    if (!seen) return std::unexpected(std::move(seen.error()));
    return p;
}

template <class Values>
JResult<ManifestFields<Values>> read_manifest(Decoder& d, std::string_view text) {
    ManifestFields<Values> m;
    // Field indexes follow kManifestFields, with metadata taking the default case after the ninth.
    // Properties, references and metadata are read by the read_value_map overload for the record's
    // value type.
    auto seen = d.read_record({"struct Manifest", kManifestFields, 0b111}, [&](std::size_t f) -> JResult<void> {
        switch (f) {
            case 0: return read_text(d, m.id);
            case 1: return read_text(d, m.name);
            case 2: return read_text(d, m.entity_type);
            case 3: {
                // The version must fit in an unsigned 64-bit integer.
                auto v = d.read_u64("u64");
                if (!v) return std::unexpected(std::move(v.error()));
                m.version = *v;
                return {};
            }
            case 4: return read_optional_record(d, m.principals, read_principal);
            case 5: return read_value_map(d, text, m.properties);
            case 6:
                // A repeated representation label keeps its last record.
                m.representations.clear();
                return d.read_map("a map", [&](std::string&& key) -> JResult<void> {
                    auto r = read_representation(d);
                    if (!r) return std::unexpected(std::move(r.error()));
                    m.representations.insert_or_assign(std::move(key), std::move(*r));
                    return {};
                });
            case 7: return read_value_map(d, text, m.references);
            case 8: return read_optional_record(d, m.provenance, read_provenance);
            default: return read_value_map(d, text, m.metadata);
        }
    });
    if (!seen) return std::unexpected(std::move(seen.error()));
    // Bits 0 to 2 are id, name and entity_type. The first of these that is missing is reported, in
    // that order.
    for (std::size_t i = 0; i < 3; ++i)
        if (!(*seen & (std::uint64_t{1} << i)))
            return std::unexpected(d.error("missing field `" + std::string(kManifestFields[i]) + "`"));
    return m;
}

template <class Values>
json::Result<ManifestFields<Values>> fields_from_json(std::string_view text) {
    // One manifest is read, then the decoder's finish decides whether the rest of the text is
    // accepted; its error replaces the record.
    Decoder d(text);
    auto m = read_manifest<Values>(d, text);
    if (!m) return m;
    if (auto e = d.finish(); !e) return std::unexpected(std::move(e.error()));
    return m;
}

}  // namespace

// Fails only when an open value holds a key that cannot become a JSON key.
std::expected<std::string, json::Error> manifest_to_json(const Manifest& m) {
    std::string out;
    if (auto r = write_manifest(out, m); !r) return std::unexpected(std::move(r.error()));
    return out;
}

// Gives one open value's compact JSON, the form a ManifestEdit entry carries.
std::expected<std::string, json::Error> open_value_json(const yaml::Value& v) {
    std::string out;
    if (auto r = write_open_value(out, v); !r) return std::unexpected(std::move(r.error()));
    return out;
}

std::string manifest_to_json(const JsonManifest& m) {
    std::string out;
    // The open values make up most of the text; each entry adds its quotes, colon and comma.
    out.reserve(512 + m.properties.bytes() + m.references.bytes() + m.metadata.bytes() +
                4 * (m.properties.size() + m.references.size() + m.metadata.size()));
    (void)write_manifest(out, m);
    return out;
}

// The fields are read with full YAML values, then moved into the Manifest's base part.
json::Result<Manifest> manifest_from_json(std::string_view text) {
    auto fields = fields_from_json<ValueMap>(text);
    if (!fields) return std::unexpected(std::move(fields.error()));
    Manifest m;
    static_cast<ManifestFields<ValueMap>&>(m) = std::move(*fields);
    return m;
}

// Keeps each open value as its compact JSON text, so writing it back copies those texts.
json::Result<JsonManifest> json_manifest_from_json(std::string_view text) { return fields_from_json<KeptValues>(text); }

// Keeps only the marks for the open values, not the values themselves.
json::Result<CheckedManifest> checked_manifest_from_json(std::string_view text) {
    return fields_from_json<CheckedValues>(text);
}

// The full value form. A key that cannot become a JSON key is reported as a validation error with
// the converter's message.
std::expected<json::Value, KivError> Manifest::to_json_value() const {
    auto v = manifest_json_value(*this, true);
    if (!v) return std::unexpected(KivError::manifest_validation(v.error().message()));
    return std::move(*v);
}

// The open values are left out but still checked, so this fails exactly when to_json_value would.
std::expected<json::Value, KivError> manifest_json_outline(const Manifest& m) {
    auto v = manifest_json_value(m, false);
    if (!v) return std::unexpected(KivError::manifest_validation(v.error().message()));
    return std::move(*v);
}

// json_map for CheckedValues never fails, so this outline always has a value.
std::expected<json::Value, KivError> manifest_json_outline(const CheckedManifest& m) {
    auto v = manifest_json_value(m, false);
    if (!v) return std::unexpected(KivError::manifest_validation(v.error().message()));
    return std::move(*v);
}

}  // namespace kiv::model
