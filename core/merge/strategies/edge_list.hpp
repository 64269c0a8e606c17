// Edge list: merged exactly as a set union; only the default identity rule the engine passes differs
// (the key "id").
#pragma once

#include "core/merge/strategies/set_union.hpp"

namespace kiv::merge::strategies::edge_list {

StrategyResult merge_edge_list(const std::string& path, const json::Node& base, const json::Node& current,
                               const json::Node& proposed, const sdl::IdentityRule& rule);

}  // namespace kiv::merge::strategies::edge_list
