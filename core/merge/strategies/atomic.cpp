#include "core/merge/strategies/atomic.hpp"

namespace kiv::merge::strategies::atomic {

StrategyResult apply_rule(const std::string& path, const json::Value& base, const json::Value& current,
                          const json::Value& proposed, conflict::ConflictType kind) {
    const bool current_same = current == base;
    const bool proposed_same = proposed == base;
    if (current_same && proposed_same) return base;
    if (current_same) return proposed;
    if (proposed_same) return current;
    if (current == proposed) return current;
    std::vector<conflict::Conflict> out;
    out.push_back(conflict::Conflict{path, kind, base, current, proposed});
    return std::unexpected(std::move(out));
}

StrategyResult merge_atomic(const std::string& path, const json::Value& base, const json::Value& current,
                            const json::Value& proposed) {
    return apply_rule(path, base, current, proposed, conflict::ConflictType::ValueMismatch);
}

}  // namespace kiv::merge::strategies::atomic
