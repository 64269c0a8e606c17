/*
 * Forwards unchanged to the atomic rule, so a replace property conflicts exactly where an atomic
 * one would.
 */
#include "core/merge/strategies/replace.hpp"

namespace kiv::merge::strategies::replace {

StrategyResult merge_replace(const std::string& path, const json::Node& base, const json::Node& current,
                             const json::Node& proposed) {
    return atomic::merge_atomic(path, base, current, proposed);
}

}  // namespace kiv::merge::strategies::replace
