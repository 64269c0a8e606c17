/*
 * Edge lists go through the set-union walk with the identity rule passed in, so the output is
 * ordered by identity rather than by list position.
 */
#include "core/merge/strategies/edge_list.hpp"

namespace kiv::merge::strategies::edge_list {

StrategyResult merge_edge_list(const std::string& path, const json::Node& base, const json::Node& current,
                               const json::Node& proposed, const sdl::IdentityRule& rule) {
    return set_union::merge_set_union(path, base, current, proposed, rule);
}

}  // namespace kiv::merge::strategies::edge_list
