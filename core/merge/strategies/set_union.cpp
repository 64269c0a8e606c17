#include "core/merge/strategies/set_union.hpp"

#include <algorithm>

namespace kiv::merge::strategies::set_union {

StrategyResult merge_set_union(const std::string& path, const json::Node& base, const json::Node& current,
                               const json::Node& proposed, const sdl::IdentityRule& rule) {
    using ordered_unique::IdentityIndex;
    IdentityIndex b(base, rule), c(current, rule), p(proposed, rule);
    const auto bs = b.sorted();
    const auto cs = c.sorted();
    const auto ps = p.sorted();
    if (auto conflicts = ordered_unique::detect_conflicts_sorted(path, bs, cs, ps); !conflicts.empty())
        return std::unexpected(std::move(conflicts));

    // The three are sorted: walk them together.
    std::vector<MValue> out;
    out.reserve(std::max({bs.size(), cs.size(), ps.size()}));
    std::size_t i = 0, j = 0, k = 0;
    while (i < bs.size() || j < cs.size() || k < ps.size()) {
        std::string_view least;
        bool have = false;
        for (auto [v, pos] : {std::pair{&bs, i}, std::pair{&cs, j}, std::pair{&ps, k}})
            if (pos < v->size() && (!have || (*v)[pos].first < least)) {
                least = (*v)[pos].first;
                have = true;
            }
        const json::Node* bi = i < bs.size() && bs[i].first == least ? bs[i++].second : nullptr;
        const json::Node* ci = j < cs.size() && cs[j].first == least ? cs[j++].second : nullptr;
        const json::Node* pi = k < ps.size() && ps[k].first == least ? ps[k++].second : nullptr;
        out.emplace_back(ci != nullptr ? *ci : pi != nullptr ? *pi : *bi);
    }
    return MValue::array(std::move(out));
}

}  // namespace kiv::merge::strategies::set_union
