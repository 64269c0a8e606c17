/*
 * Merges three lists as a set keyed by identity. Each list is sorted and deduplicated, then
 * checked for conflicts per identity. The three are then walked together, so every identity found
 * in any of them yields one item, in ascending identity order regardless of the lists' original
 * order.
 */
#include "core/merge/strategies/set_union.hpp"

#include <algorithm>
#include <array>

namespace kiv::merge::strategies::set_union {

StrategyResult merge_set_union(const std::string& path, const json::Node& base, const json::Node& current,
                               const json::Node& proposed, const sdl::IdentityRule& rule) {
    using ordered_unique::identity_view;
    const auto bs = ordered_unique::sort_by_identity(base, rule);
    const auto cs = ordered_unique::sort_by_identity(current, rule);
    const auto ps = ordered_unique::sort_by_identity(proposed, rule);
    if (auto conflicts = ordered_unique::detect_conflicts_sorted(path, rule, bs, cs, ps); !conflicts.empty())
        return std::unexpected(std::move(conflicts));

    // The three are sorted: walk them together, each identity once.
    const std::array<const mem::HugeVector<const json::Node*>*, 3> lists = {&bs.items, &cs.items, &ps.items};
    std::array<std::size_t, 3> next{};
    std::array<std::string, 3> scratch;
    std::array<std::string_view, 3> head;
    // Each list has its own scratch string because all three heads are held at once. An exhausted
    // list keeps a stale head, which the next[k] checks ignore.
    auto load = [&](std::size_t k) {
        if (next[k] < lists[k]->size()) head[k] = identity_view(*(*lists[k])[next[k]], rule, scratch[k]);
    };
    for (std::size_t k = 0; k < 3; ++k) load(k);
    MValues out;
    // The union has at least as many items as the largest list.
    out.reserve(std::max({bs.items.size(), cs.items.size(), ps.items.size()}));
    for (;;) {
        std::string_view least;
        bool have = false;
        // The least head among the unexhausted lists is the next identity; every list whose head
        // equals it contributes its item.
        for (std::size_t k = 0; k < 3; ++k)
            if (next[k] < lists[k]->size() && (!have || head[k] < least)) {
                least = head[k];
                have = true;
            }
        if (!have) break;
        // `least` may view a scratch text that loading the next head rewrites: compare before advancing.
        std::array<const json::Node*, 3> at{};
        for (std::size_t k = 0; k < 3; ++k)
            if (next[k] < lists[k]->size() && head[k] == least) at[k] = (*lists[k])[next[k]];
        for (std::size_t k = 0; k < 3; ++k)
            if (at[k] != nullptr) {
                ++next[k];
                load(k);
            }
        out.emplace_back(at[1] != nullptr ? *at[1] : at[2] != nullptr ? *at[2] : *at[0]);
    }
    return MValue::array(std::move(out));
}

}  // namespace kiv::merge::strategies::set_union
