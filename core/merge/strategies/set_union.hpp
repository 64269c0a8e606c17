// Set union: every identity of any side once, in ascending byte order of the identity texts; current's
// version of an item wins, proposed's only where current no longer holds it.
#pragma once

#include "core/merge/strategies/ordered_unique.hpp"

namespace kiv::merge::strategies::set_union {

StrategyResult merge_set_union(const std::string& path, const json::Node& base, const json::Node& current,
                               const json::Node& proposed, const sdl::IdentityRule& rule);

}  // namespace kiv::merge::strategies::set_union
