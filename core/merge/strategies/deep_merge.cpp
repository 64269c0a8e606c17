#include "core/merge/strategies/deep_merge.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace kiv::merge::strategies::deep_merge {

namespace {

const json::Value kNull;

const json::Value& child(const json::Value& v, std::string_view key) {
    const json::Value* c = v.find(key);
    return c != nullptr ? *c : kNull;
}

// Merges three objects; conflicts go to `conflicts`, and the returned object is meaningful only when
// none were added.
json::Value merge_objects(const std::string& path, const json::Value& b, const json::Value& c,
                          const json::Value& p, std::vector<conflict::Conflict>& conflicts) {
    std::vector<std::string_view> keys;
    std::unordered_set<std::string_view> seen;
    for (const json::Value* side : {&b, &c, &p})
        for (const auto& m : side->as_object())
            if (seen.insert(m.key).second) keys.push_back(m.key);
    std::sort(keys.begin(), keys.end());

    json::Object out;
    out.reserve(keys.size());
    for (std::string_view k : keys) {
        std::string child_path = path.empty() ? std::string(k) : path + "." + std::string(k);
        const json::Value& bk = child(b, k);
        const json::Value& ck = child(c, k);
        const json::Value& pk = child(p, k);
        if (bk.is_object() && ck.is_object() && pk.is_object()) {
            std::size_t before = conflicts.size();
            json::Value merged = merge_objects(child_path, bk, ck, pk, conflicts);
            if (conflicts.size() == before) out.push_back_unchecked(std::string(k), std::move(merged));
            continue;
        }
        auto r = atomic::apply_rule(child_path, bk, ck, pk, conflict::ConflictType::ValueMismatch);
        if (r) {
            out.push_back_unchecked(std::string(k), std::move(*r));
        } else {
            for (auto& x : r.error()) conflicts.push_back(std::move(x));
        }
    }
    return json::Value(std::move(out));
}

}  // namespace

StrategyResult merge_deep(const std::string& path, const json::Value& base, const json::Value& current,
                          const json::Value& proposed) {
    if (!base.is_object() || !current.is_object() || !proposed.is_object())
        return atomic::apply_rule(path, base, current, proposed, conflict::ConflictType::StructuralConflict);
    std::vector<conflict::Conflict> conflicts;
    json::Value merged = merge_objects(path, base, current, proposed, conflicts);
    if (!conflicts.empty()) return std::unexpected(std::move(conflicts));
    return merged;
}

}  // namespace kiv::merge::strategies::deep_merge
