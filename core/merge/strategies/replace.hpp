// "replace" merges exactly as the atomic rule does.
#pragma once

#include "core/merge/strategies/atomic.hpp"

namespace kiv::merge::strategies::replace {

StrategyResult merge_replace(const std::string& path, const json::Node& base, const json::Node& current,
                             const json::Node& proposed);

}  // namespace kiv::merge::strategies::replace
