// Deep merge: objects are merged key by key, recursively; anything else by the atomic rule, where two
// different changes are a structural conflict.
#pragma once

#include "core/merge/strategies/atomic.hpp"

namespace kiv::merge::strategies::deep_merge {

// The merged object has its keys in ascending byte order; all conflicts of the tree come at once.
StrategyResult merge_deep(const std::string& path, const json::Node& base, const json::Node& current,
                          const json::Node& proposed);

}  // namespace kiv::merge::strategies::deep_merge
