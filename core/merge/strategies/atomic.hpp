// The atomic rule: a side's change wins when the other side left the value as it was; two different
// changes are a conflict. Paths without a property are merged by it too.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/json/doc.hpp"
#include "core/merge/conflict.hpp"

namespace kiv::merge::strategies {

// The merged value, or the conflicts (at least one).
using StrategyResult = std::expected<MValue, std::vector<conflict::Conflict>>;

}  // namespace kiv::merge::strategies

namespace kiv::merge::strategies::atomic {

// The rule with the kind of conflict to report when both sides changed the value differently.
StrategyResult apply_rule(const std::string& path, const json::Node& base, const json::Node& current,
                          const json::Node& proposed, conflict::ConflictType kind);

StrategyResult merge_atomic(const std::string& path, const json::Node& base, const json::Node& current,
                            const json::Node& proposed);

}  // namespace kiv::merge::strategies::atomic
