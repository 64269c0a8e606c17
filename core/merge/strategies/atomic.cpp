/*
 * Applies the three-way rule by node equality with base: an unchanged side yields to the other,
 * two equal changes agree, and two different changes become one conflict of the caller's kind.
 */
#include "core/merge/strategies/atomic.hpp"

namespace kiv::merge::strategies::atomic {

StrategyResult apply_rule(const std::string& path, const json::Node& base, const json::Node& current,
                          const json::Node& proposed, conflict::ConflictType kind) {
    const bool current_same = current == base;
    const bool proposed_same = proposed == base;
    // Example: base 1, current 1, proposed 2 gives 2; base 1, current 2, proposed 2 gives 2 with
    // no conflict.
    if (current_same && proposed_same) return MValue(base);
    if (current_same) return MValue(proposed);
    if (proposed_same) return MValue(current);
    if (current == proposed) return MValue(current);
    std::vector<conflict::Conflict> out;
    out.push_back(conflict::Conflict{path, kind, base, current, proposed});
    return std::unexpected(std::move(out));
}

StrategyResult merge_atomic(const std::string& path, const json::Node& base, const json::Node& current,
                            const json::Node& proposed) {
    return apply_rule(path, base, current, proposed, conflict::ConflictType::ValueMismatch);
}

}  // namespace kiv::merge::strategies::atomic
