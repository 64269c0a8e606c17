// Conflicts: places where the three versions of a document cannot be merged. A conflict is a result, not
// an error; a merge gives either the merged document or its conflicts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/doc.hpp"
#include "core/merge/value.hpp"
#include "core/mem/huge_pages.hpp"

namespace kiv::merge::conflict {

enum class ConflictType : std::uint8_t { ValueMismatch, TypeMismatch, StructuralConflict, IdentityMutation };

std::string_view to_text(ConflictType t);

struct Conflict {
    std::string path;  // always begins with "root."
    ConflictType conflict_type;
    MValue base;  // null where a side has no value
    MValue current;
    MValue proposed;

    static Conflict value_mismatch(std::string path, MValue base, MValue current, MValue proposed);
    static Conflict structural(std::string path, MValue base, MValue current, MValue proposed);

    // {"path":…,"conflict_type":…,"base":…,"current":…,"proposed":…}, compact.
    void serialize(mem::HugeString& out) const;
};

// The values of a result point into the documents that were merged, which must outlive it (or be kept by
// it, see `keep`).
struct MergeResult {
    struct Merged {
        MValue document;
    };
    struct Conflicts {
        std::vector<Conflict> conflicts;  // never empty
    };
    std::variant<Merged, Conflicts> outcome;
    // Texts and documents the values may point into.
    TextKeeper texts;
    std::vector<std::shared_ptr<const json::Doc>> keep;

    bool merged() const { return std::holds_alternative<Merged>(outcome); }
    // {"Merged":document} or {"Conflicts":[…]}, compact.
    void serialize(mem::HugeString& out) const;
    std::string serialize() const;
};

}  // namespace kiv::merge::conflict
