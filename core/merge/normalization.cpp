/*
 * Copies into a target every object key of the reference that it lacks, recursing only where both
 * sides hold objects at the same key; existing values and lists are never changed.
 */
#include "core/merge/normalization.hpp"

namespace kiv::merge::normalization {

void merge_missing_into(const json::Value& reference, json::Value& target) {
    if (!reference.is_object() || !target.is_object()) return;
    json::Object& out = target.as_object();
    for (const auto& m : reference.as_object()) {
        // A present key is recursed into, which does nothing unless both values are objects; a
        // missing key is appended with a copy of the reference's value.
        if (json::Value* have = out.find(m.key)) merge_missing_into(m.value, *have);
        else out.push_back_unchecked(m.key, m.value);
    }
}

json::Value merge_missing(const json::Value& reference, const json::Value& target) {
    // Works on a copy, so the caller's target stays as it was.
    json::Value out = target;
    merge_missing_into(reference, out);
    return out;
}

}  // namespace kiv::merge::normalization
