// Entity types: an open set of texts, each also the name of the directory holding that kind's manifests.
#pragma once

#include <compare>
#include <expected>
#include <string>
#include <string_view>

namespace kiv::model {

// The error of entity-type validation; not a KivError. Holds the rejected text (possibly empty).
struct InvalidEntityType {
    std::string text;
    std::string message() const;
};

class EntityType {
public:
    // Validates `s` and keeps a copy of it.
    static std::expected<EntityType, InvalidEntityType> try_new(std::string_view s);
    // Refuses the empty text, the white space " \t\n\f\r", and '/', '\\', '.'; everything else passes.
    static std::expected<void, InvalidEntityType> validate(std::string_view s);
    // No validation: URI parsing takes the entity-type piece as it stands.
    static EntityType unchecked(std::string s) { return EntityType(std::move(s)); }

    const std::string& str() const { return text_; }
    // The display form, which is also the entity type's directory name.
    const std::string& to_string() const { return text_; }
    bool is_world() const { return text_ == "world"; }

    friend bool operator==(const EntityType&, const EntityType&) = default;
    friend auto operator<=>(const EntityType&, const EntityType&) = default;

private:
    explicit EntityType(std::string s) : text_(std::move(s)) {}
    std::string text_;
};

}  // namespace kiv::model
