/*
 * Reads a schema document from JSON text with a pull Decoder: deserialize reads the single schema
 * field, read_body its version, required list and properties, read_property each property's type
 * and merge strategy, and read_strategy the strategy with its optional identity rule. Each record
 * reader passes read_record a field list and a mask, gets back a bit set of the fields given, and
 * then reports the first required field that is missing. Every failure comes back as an Error in
 * the Result, and the first one ends the reading.
 */
#include "core/merge/sdl.hpp"

#include <array>
#include <utility>

namespace kiv::merge::sdl {

namespace {

using json::Decoder;
using json::Error;
using json::Result;

// The index that read_unit_variant returns is cast straight to the enum, so each table's order
// must stay that of its enumerators.
constexpr std::array<std::string_view, 5> kPropertyTypes = {"string", "number", "boolean", "object", "array"};
constexpr std::array<std::string_view, 6> kStrategyTypes = {"replace",        "deep_merge", "atomic",
                                                            "ordered_unique", "set_union",  "edge_list"};
// Index 0 is the primitive-value mode, which read_identity tests by number.
constexpr std::array<std::string_view, 2> kModes = {"primitive_value", "key"};
constexpr std::string_view kIdentityExpecting = "internally tagged enum IdentityRule";

std::string missing(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

// The "mode" tag: a string naming one of the two modes; anything else is not a variant identifier.
Result<std::size_t> read_mode(Decoder& d) {
    // Only a string can name a mode; checking before reading lets the error name what was
    // expected.
    if (d.peek() != Decoder::Next::String) return std::unexpected(d.invalid_type("variant identifier"));
    auto text = d.read_string();
    if (!text) return std::unexpected(text.error());
    // Matching is exact, byte for byte.
    for (std::size_t i = 0; i < kModes.size(); ++i)
        if (*text == kModes[i]) return i;
    return std::unexpected(
        d.error("unknown variant `" + *text + "`, expected " + json::expected_list(kModes)));
}

// The fields of the key mode are checked only once the tag is known, as buffered content; their faults
// have no place of their own and are placed by the enclosing record.
Result<IdentityRule> key_rule_from_fields(const std::vector<json::Member>& fields) {
    std::optional<std::string> key;
    // Only members named key are checked, so a second key is an error while any other field passes
    // unseen.
    for (const auto& m : fields) {
        if (m.key != "key") continue;
        if (key) return std::unexpected(Decoder::record_error("duplicate field `key`"));
        if (!m.value.is_string())
            return std::unexpected(Decoder::record_error("invalid type: " + json::describe_unexpected(m.value) +
                                                         ", expected a string"));
        key = m.value.as_string();
    }
    if (!key) return std::unexpected(Decoder::record_error(missing("key")));
    return IdentityRule{IdentityRule::Key{std::move(*key)}};
}

Result<IdentityRule> key_rule_from_elements(const std::vector<json::Value>& rest) {
    // Checks run in this order: an empty rest, then the first element's type, then extra elements.
    // So ["key", 5, 6] reports the type of 5 rather than the length.
    if (rest.empty())
        return std::unexpected(
            Decoder::record_error("invalid length 0, expected struct variant IdentityRule::Key with 1 element"));
    if (!rest[0].is_string())
        return std::unexpected(Decoder::record_error("invalid type: " + json::describe_unexpected(rest[0]) +
                                                     ", expected a string"));
    if (rest.size() > 1)
        return std::unexpected(Decoder::record_error("invalid length " + std::to_string(rest.size()) +
                                                     ", expected 1 element in sequence"));
    return IdentityRule{IdentityRule::Key{rest[0].as_string()}};
}

Result<std::optional<IdentityRule>> read_identity(Decoder& d) {
    auto next = d.peek();
    // A null identity means the strategy has no rule; the null is consumed so that the record
    // reader continues after it.
    if (next == Decoder::Next::Null) {
        if (auto r = d.read_null_if_present(); !r) return std::unexpected(r.error());
        return std::nullopt;
    }
    std::optional<std::size_t> mode;
    if (next == Decoder::Next::Object) {
        // Other members are buffered, since the tag may come after them and only the tag says
        // which fields count.
        std::vector<json::Member> fields;
        auto r = d.read_map(kIdentityExpecting, [&](std::string&& key) -> Result<void> {
            if (key == "mode") {
                if (mode) {
                    // Placed after the key, before its colon, which the map reader has already passed.
                    Error e = d.error("duplicate field `mode`");
                    // Moves the error one column back, just after the key; at column zero it stays
                    // put.
                    if (e.position && e.position->column > 0) --e.position->column;
                    return std::unexpected(std::move(e));
                }
                auto m = read_mode(d);
                if (!m) return std::unexpected(m.error());
                mode = *m;
                return {};
            }
            auto v = d.read_value();
            if (!v) return std::unexpected(v.error());
            fields.push_back(json::Member{std::move(key), std::move(*v)});
            return {};
        });
        if (!r) return std::unexpected(r.error());
        // An object without mode fails here, after the whole object has been read.
        if (!mode) return std::unexpected(d.error(missing("mode")));
        // The primitive-value mode takes no fields, so any buffered members are dropped.
        if (*mode == 0) return IdentityRule{IdentityRule::PrimitiveValue{}};
        return key_rule_from_fields(fields);
    }
    if (next == Decoder::Next::Array) {
        // The array form carries the tag first, then the variant's fields.
        std::vector<json::Value> rest;
        auto r = d.read_seq(kIdentityExpecting, [&]() -> Result<void> {
            // The first element is the tag; every later one is kept for the key variant.
            if (!mode) {
                auto m = read_mode(d);
                if (!m) return std::unexpected(m.error());
                mode = *m;
                return {};
            }
            auto v = d.read_value();
            if (!v) return std::unexpected(v.error());
            rest.push_back(std::move(*v));
            return {};
        });
        if (!r) return std::unexpected(r.error());
        // An empty array has no tag.
        if (!mode) return std::unexpected(d.error(missing("mode")));
        if (*mode == 0) return IdentityRule{IdentityRule::PrimitiveValue{}};
        return key_rule_from_elements(rest);
    }
    // Anything other than null, an object or an array cannot hold an identity rule.
    return std::unexpected(d.invalid_type(kIdentityExpecting));
}

// In the array form of a record, only the fields without a default must be present (the masks below).
Result<MergeStrategyDef> read_strategy(Decoder& d) {
    // The field positions are the indices f that the callback receives; mask bit 0 marks type as
    // the only field without a default.
    static constexpr std::array<std::string_view, 4> fields = {"type", "identity", "source_key", "target_key"};
    MergeStrategyDef out;
    auto given = d.read_record({"struct MergeStrategyDef", fields, 0b1},
                               [&](std::size_t f) -> Result<void> {
        switch (f) {
            case 0: {
                auto t = d.read_unit_variant(kStrategyTypes);
                if (!t) return std::unexpected(t.error());
                out.type = static_cast<MergeStrategyType>(*t);
                return {};
            }
            case 1: {
                auto id = read_identity(d);
                if (!id) return std::unexpected(id.error());
                out.identity = std::move(*id);
                return {};
            }
            default: {
                auto s = d.read_optional_string();
                if (!s) return std::unexpected(s.error());
                (f == 2 ? out.source_key : out.target_key) = std::move(*s);
                return {};
            }
        }
    });
    if (!given) return std::unexpected(given.error());
    // Bit f of given says that field f was read; type is required.
    if (!(*given & 1u)) return std::unexpected(d.error(missing("type")));
    return out;
}

Result<PropertyDef> read_property(Decoder& d) {
    static constexpr std::array<std::string_view, 2> fields = {"type", "merge"};
    PropertyDef out;
    // Neither type nor merge has a default (mask 0b11).
    auto given = d.read_record({"struct PropertyDef", fields, 0b11}, [&](std::size_t f) -> Result<void> {
        if (f == 0) {
            auto t = d.read_unit_variant(kPropertyTypes);
            if (!t) return std::unexpected(t.error());
            out.type = static_cast<PropertyType>(*t);
            return {};
        }
        auto m = read_strategy(d);
        if (!m) return std::unexpected(m.error());
        out.merge = std::move(*m);
        return {};
    });
    if (!given) return std::unexpected(given.error());
    if (!(*given & 1u)) return std::unexpected(d.error(missing("type")));
    if (!(*given & 2u)) return std::unexpected(d.error(missing("merge")));
    return out;
}

Result<SdlSchemaBody> read_body(Decoder& d) {
    static constexpr std::array<std::string_view, 3> fields = {"version", "required", "properties"};
    SdlSchemaBody out;
    // Mask 0b101 makes version and properties required; required may be left out.
    auto given = d.read_record({"struct SdlSchemaBody", fields, 0b101}, [&](std::size_t f) -> Result<void> {
        switch (f) {
            case 0: {
                auto v = d.read_string();
                if (!v) return std::unexpected(v.error());
                out.version = std::move(*v);
                return {};
            }
            case 1:
                // Clearing first means the field holds only the items read here.
                out.required.clear();
                return d.read_seq("a sequence", [&]() -> Result<void> {
                    auto s = d.read_string();
                    if (!s) return std::unexpected(s.error());
                    out.required.push_back(std::move(*s));
                    return {};
                });
            default:
                out.properties.clear();
                return d.read_map("a map", [&](std::string&& key) -> Result<void> {
                    auto p = read_property(d);
                    if (!p) return std::unexpected(p.error());
                    out.properties.insert_or_assign(std::move(key), std::move(*p));  // the later one wins
                    return {};
                });
        }
    });
    if (!given) return std::unexpected(given.error());
    if (!(*given & 1u)) return std::unexpected(d.error(missing("version")));
    if (!(*given & 4u)) return std::unexpected(d.error(missing("properties")));
    return out;
}

}  // namespace

json::Result<SdlDocument> SdlDocument::deserialize(std::string_view text) {
    static constexpr std::array<std::string_view, 1> fields = {"schema"};
    Decoder d(text);
    SdlDocument out;
    // The record has one field, so the callback ignores its index.
    auto given = d.read_record({"struct SdlDocument", fields, 0b1}, [&](std::size_t) -> Result<void> {
        auto b = read_body(d);
        if (!b) return std::unexpected(b.error());
        out.schema = std::move(*b);
        return {};
    });
    if (!given) return std::unexpected(given.error());
    if (!(*given & 1u)) return std::unexpected(d.error(missing("schema")));
    // The read succeeds only if finish also succeeds once the record is done.
    if (auto end = d.finish(); !end) return std::unexpected(end.error());
    return out;
}

}  // namespace kiv::merge::sdl
