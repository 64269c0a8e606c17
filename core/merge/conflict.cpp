/*
 * Turns conflicts and merge results into compact JSON text. A Conflict writes its path, its type's
 * text and its three values. A MergeResult writes either its merged document or the array of its
 * conflicts, each through Conflict::serialize. The two factories fix the conflict type, so callers
 * give only the path and the three values.
 */
#include "core/merge/conflict.hpp"

#include <utility>

#include "core/json/writer.hpp"

namespace kiv::merge::conflict {

std::string_view to_text(ConflictType t) {
    switch (t) {
        case ConflictType::ValueMismatch: return "value_mismatch";
        case ConflictType::TypeMismatch: return "type_mismatch";
        case ConflictType::StructuralConflict: return "structural_conflict";
        case ConflictType::IdentityMutation: return "identity_mutation";
    }
    // Reached only for a value outside the four named enumerators, which then reads as
    // "value_mismatch".
    return "value_mismatch";
}

Conflict Conflict::value_mismatch(std::string path, MValue base, MValue current, MValue proposed) {
    return Conflict{std::move(path), ConflictType::ValueMismatch, std::move(base), std::move(current),
                    std::move(proposed)};
}

Conflict Conflict::structural(std::string path, MValue base, MValue current, MValue proposed) {
    return Conflict{std::move(path), ConflictType::StructuralConflict, std::move(base), std::move(current),
                    std::move(proposed)};
}

void Conflict::serialize(mem::HugeString& out) const {
    out += "{\"path\":";
    json::write_string(out, path);
    out += ",\"conflict_type\":";
    json::write_string(out, to_text(conflict_type));
    out += ",\"base\":";
    write_to(out, base);
    out += ",\"current\":";
    write_to(out, current);
    out += ",\"proposed\":";
    write_to(out, proposed);
    out += '}';
}

void MergeResult::serialize(mem::HugeString& out) const {
    // The variant has two alternatives, so when it does not hold Merged, the std::get below reads
    // Conflicts.
    if (const auto* m = std::get_if<Merged>(&outcome)) {
        out += "{\"Merged\":";
        write_to(out, m->document);
        out += '}';
        return;
    }
    out += "{\"Conflicts\":[";
    // The flag puts a comma before every item but the first, so three conflicts give "[a,b,c]".
    bool first = true;
    for (const auto& c : std::get<Conflicts>(outcome).conflicts) {
        if (!first) out += ',';
        first = false;
        c.serialize(out);
    }
    out += "]}";
}

// Builds the text through json::serialized applied to this result.
std::string MergeResult::serialize() const { return json::serialized(*this); }

}  // namespace kiv::merge::conflict
