// Conflicts: places where the three versions of a document cannot be merged. A conflict is a result, not
// an error; a merge gives either the merged document or its conflicts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/value.hpp"

namespace kiv::merge::conflict {

enum class ConflictType : std::uint8_t { ValueMismatch, TypeMismatch, StructuralConflict, IdentityMutation };

std::string_view to_text(ConflictType t);

struct Conflict {
    std::string path;  // always begins with "root."
    ConflictType conflict_type;
    json::Value base;      // null where a side has no value
    json::Value current;
    json::Value proposed;

    static Conflict value_mismatch(std::string path, json::Value base, json::Value current, json::Value proposed);
    static Conflict structural(std::string path, json::Value base, json::Value current, json::Value proposed);

    // {"path":…,"conflict_type":…,"base":…,"current":…,"proposed":…}, compact.
    void serialize(std::string& out) const;
};

struct MergeResult {
    struct Merged {
        json::Value document;
    };
    struct Conflicts {
        std::vector<Conflict> conflicts;  // never empty
    };
    std::variant<Merged, Conflicts> outcome;

    bool merged() const { return std::holds_alternative<Merged>(outcome); }
    // {"Merged":document} or {"Conflicts":[…]}, compact.
    void serialize(std::string& out) const;
    std::string serialize() const;
};

}  // namespace kiv::merge::conflict
