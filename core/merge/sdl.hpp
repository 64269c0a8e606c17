// The merge schema document: for chosen property paths, which strategy merges their values and how list
// items are told apart. Read from JSON text on every merge or diff call; never written.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/reader.hpp"

namespace kiv::merge::sdl {

enum class PropertyType : std::uint8_t { String, Number, Boolean, Object, Array };

enum class MergeStrategyType : std::uint8_t { Replace, DeepMerge, Atomic, OrderedUnique, SetUnion, EdgeList };

// The list strategies address list items by identity.
constexpr bool is_list_strategy(MergeStrategyType t) {
    return t == MergeStrategyType::OrderedUnique || t == MergeStrategyType::SetUnion ||
           t == MergeStrategyType::EdgeList;
}

struct IdentityRule {
    struct PrimitiveValue {
        friend bool operator==(const PrimitiveValue&, const PrimitiveValue&) = default;
    };
    struct Key {
        std::string key;
        friend bool operator==(const Key&, const Key&) = default;
    };
    std::variant<PrimitiveValue, Key> rule;

    bool is_key() const { return std::holds_alternative<Key>(rule); }
    // The field name of a key rule; the caller checked is_key().
    const std::string& key_name() const { return std::get<Key>(rule).key; }
    friend bool operator==(const IdentityRule&, const IdentityRule&) = default;
};

struct MergeStrategyDef {
    MergeStrategyType type = MergeStrategyType::Atomic;
    std::optional<IdentityRule> identity;
    std::optional<std::string> source_key;
    std::optional<std::string> target_key;
};

struct PropertyDef {
    PropertyType type = PropertyType::String;
    MergeStrategyDef merge;
};

struct SdlSchemaBody {
    std::string version;
    std::vector<std::string> required;
    // Ordered by the bytes of the path texts; looked up by exact text.
    std::map<std::string, PropertyDef, std::less<>> properties;
};

struct SdlDocument {
    SdlSchemaBody schema;

    // Reads the document; the error is the JSON reader's, with its place.
    static json::Result<SdlDocument> deserialize(std::string_view text);

    // The property defined for exactly this path text, or null.
    const PropertyDef* property(std::string_view path) const {
        auto it = schema.properties.find(path);
        return it == schema.properties.end() ? nullptr : &it->second;
    }
};

}  // namespace kiv::merge::sdl
