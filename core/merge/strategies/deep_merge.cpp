/*
 * Merges three JSON objects member by member, recursing while all three sides hold an object at a
 * key and using the atomic rule everywhere else. Conflicts from the whole tree collect in one
 * vector. A subtree that added any conflict is left out of its parent, since the result is
 * discarded whenever a conflict exists.
 */
#include "core/merge/strategies/deep_merge.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace kiv::merge::strategies::deep_merge {

namespace {

// A key absent from a side reads as the shared null node, so absence compares equal to an explicit
// null. Example: base and proposed lack "x" while current has 5, so the result holds x: 5.
const json::Node& child(const json::Node& v, std::string_view key) {
    const json::Node* c = v.find(key);
    return c != nullptr ? *c : MValue::null_node();
}

// Merges three objects; conflicts go to `conflicts`, and the returned object is meaningful only when
// none were added.
MValue merge_objects(const std::string& path, const json::Node& b, const json::Node& c, const json::Node& p,
                     std::vector<conflict::Conflict>& conflicts) {
    // The union of the three sides' keys, each once. The views point into the nodes' own key
    // texts. Sorting them fixes the member order of the output.
    mem::HugeVector<std::string_view> keys;
    std::unordered_set<std::string_view> seen;
    for (const json::Node* side : {&b, &c, &p})
        for (std::size_t i = 0; i < side->size(); ++i)
            if (seen.insert(side->key(i)).second) keys.push_back(side->key(i));
    std::sort(keys.begin(), keys.end());

    MValue out = MValue::object();
    Built& obj = out.edit();
    obj.keys.reserve(keys.size());
    obj.values.reserve(keys.size());
    for (std::string_view k : keys) {
        std::string child_path = path.empty() ? std::string(k) : path + "." + std::string(k);
        const json::Node& bk = child(b, k);
        const json::Node& ck = child(c, k);
        const json::Node& pk = child(p, k);
        if (bk.is_object() && ck.is_object() && pk.is_object()) {
            std::size_t before = conflicts.size();
            MValue merged = merge_objects(child_path, bk, ck, pk, conflicts);
            if (conflicts.size() == before) obj.push_member(k, std::move(merged));
            continue;
        }
        auto r = atomic::apply_rule(child_path, bk, ck, pk, conflict::ConflictType::ValueMismatch);
        if (r) {
            obj.push_member(k, std::move(*r));
        } else {
            for (auto& x : r.error()) conflicts.push_back(std::move(x));
        }
    }
    return out;
}

}  // namespace

StrategyResult merge_deep(const std::string& path, const json::Node& base, const json::Node& current,
                          const json::Node& proposed) {
    // Only this top-level non-object case reports StructuralConflict; mismatches found below it
    // report ValueMismatch.
    if (!base.is_object() || !current.is_object() || !proposed.is_object())
        return atomic::apply_rule(path, base, current, proposed, conflict::ConflictType::StructuralConflict);
    std::vector<conflict::Conflict> conflicts;
    MValue merged = merge_objects(path, base, current, proposed, conflicts);
    if (!conflicts.empty()) return std::unexpected(std::move(conflicts));
    return merged;
}

}  // namespace kiv::merge::strategies::deep_merge
