#include "core/merge/strategies/ordered_unique.hpp"

#include <algorithm>

#include "core/json/writer.hpp"

namespace kiv::merge::strategies::ordered_unique {

namespace {

void number_text(std::string& out, const json::Node& v) {
    if (v.kind() == json::Kind::UInt) json::write_uint(out, v.as_uint());
    else if (v.kind() == json::Kind::NegInt) json::write_int(out, v.as_negint());
    else json::write_float(out, v.as_float());
}

}  // namespace

std::string_view identity_view(const json::Node& item, const sdl::IdentityRule& rule, std::string& scratch) {
    if (rule.is_key()) {
        const json::Node* v = item.find(rule.key_name());
        if (v != nullptr && v->is_string()) return v->as_string();
        if (v == nullptr || !v->is_number()) return "unknown";
        scratch.clear();
        number_text(scratch, *v);
        return scratch;
    }
    switch (item.kind()) {
        case json::Kind::Null: return "null";
        case json::Kind::Bool: return item.as_bool() ? "true" : "false";
        case json::Kind::String: return item.as_string();
        case json::Kind::UInt:
        case json::Kind::NegInt:
        case json::Kind::Float:
            scratch.clear();
            number_text(scratch, item);
            return scratch;
        default:
            scratch.clear();
            json::write_to(scratch, item);
            return scratch;
    }
}

std::string extract_identity(const json::Node& item, const sdl::IdentityRule& rule) {
    std::string scratch;
    return std::string(identity_view(item, rule, scratch));
}

IdentityIndex::IdentityIndex(const json::Node& list, const sdl::IdentityRule& rule) {
    if (!list.is_array()) return;
    sorted_.reserve(list.size());
    std::string scratch;
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::string_view id = identity_view(list.item(i), rule, scratch);
        if (id.data() == scratch.data()) id = store_.emplace_back(scratch);
        sorted_.emplace_back(id, &list.item(i));
    }
    // Items sit in list order in memory, so their addresses order the ties as the list does.
    std::sort(sorted_.begin(), sorted_.end());
    std::size_t out = 0;
    for (std::size_t i = 0; i < sorted_.size(); ++i) {
        if (i + 1 < sorted_.size() && sorted_[i + 1].first == sorted_[i].first) continue;  // the last one stays
        sorted_[out++] = sorted_[i];
    }
    sorted_.resize(out);
}

std::size_t IdentityIndex::position(std::string_view id) const {
    auto it = std::lower_bound(sorted_.begin(), sorted_.end(), id,
                               [](const auto& e, std::string_view k) { return e.first < k; });
    return it != sorted_.end() && it->first == id ? static_cast<std::size_t>(it - sorted_.begin()) : npos;
}

const json::Node* IdentityIndex::find(std::string_view id) const {
    std::size_t at = position(id);
    return at == npos ? nullptr : sorted_[at].second;
}

std::vector<conflict::Conflict> detect_conflicts(const std::string& path, const IdentityIndex& b,
                                                 const IdentityIndex& c, const IdentityIndex& p) {
    std::vector<conflict::Conflict> out;
    // All three are sorted: walk B and P along C.
    const auto& bs = b.sorted();
    const auto& ps = p.sorted();
    std::size_t bi = 0, pi = 0;
    for (const auto& [id, citem] : c.sorted()) {
        while (pi < ps.size() && ps[pi].first < id) ++pi;
        if (pi == ps.size() || ps[pi].first != id) continue;
        const json::Node* pitem = ps[pi].second;
        if (*citem == *pitem) continue;
        while (bi < bs.size() && bs[bi].first < id) ++bi;
        const json::Node* bitem = bi < bs.size() && bs[bi].first == id ? bs[bi].second : nullptr;
        if (bitem != nullptr && (*bitem == *citem || *bitem == *pitem)) continue;
        out.push_back(conflict::Conflict::value_mismatch(path + "[" + std::string(id) + "]",
                                                         bitem != nullptr ? MValue(*bitem) : MValue(), *citem,
                                                         *pitem));
    }
    return out;
}

StrategyResult merge_ordered_unique(const std::string& path, const json::Node& base, const json::Node& current,
                                    const json::Node& proposed, const sdl::IdentityRule& rule) {
    IdentityIndex b(base, rule), c(current, rule), p(proposed, rule);
    if (auto conflicts = detect_conflicts(path, b, c, p); !conflicts.empty()) return std::unexpected(std::move(conflicts));

    // Each identity is placed once, at its first item: base's, then current's new ones, then proposed's.
    std::vector<MValue> out;
    out.reserve(b.sorted().size() + c.sorted().size() + p.sorted().size());
    constexpr std::uint32_t kUnplaced = UINT32_MAX;
    std::vector<std::uint32_t> base_place(b.sorted().size(), kUnplaced);  // by entry of b
    std::vector<bool> c_placed(c.sorted().size()), p_placed(p.sorted().size());
    std::string scratch;
    auto id_of = [&](const json::Node& item) { return identity_view(item, rule, scratch); };
    if (base.is_array())
        for (std::size_t i = 0; i < base.size(); ++i) {
            std::uint32_t& place = base_place[b.position(id_of(base.item(i)))];
            if (place != kUnplaced) continue;
            place = static_cast<std::uint32_t>(out.size());
            out.emplace_back(base.item(i));
        }
    if (current.is_array())
        for (std::size_t i = 0; i < current.size(); ++i) {
            std::string_view id = id_of(current.item(i));
            if (b.position(id) != IdentityIndex::npos) continue;
            auto placed = c_placed[c.position(id)];
            if (placed) continue;
            placed = true;
            out.emplace_back(current.item(i));
        }
    if (proposed.is_array())
        for (std::size_t i = 0; i < proposed.size(); ++i) {
            std::string_view id = id_of(proposed.item(i));
            if (b.position(id) != IdentityIndex::npos || c.position(id) != IdentityIndex::npos) continue;
            auto placed = p_placed[p.position(id)];
            if (placed) continue;
            placed = true;
            out.emplace_back(proposed.item(i));
        }

    if (base.is_array())
        for (std::size_t i = 0; i < base.size(); ++i) {
            const json::Node& item = base.item(i);
            std::string_view id = id_of(item);
            MValue& entry = out[base_place[b.position(id)]];
            const json::Node* citem = c.find(id);
            if (citem != nullptr && !(*citem == item)) entry = MValue(*citem);
            const json::Node* pitem = p.find(id);
            if (pitem != nullptr && citem == nullptr && !(*pitem == *entry.node())) entry = MValue(*pitem);
        }
    return MValue::array(std::move(out));
}

}  // namespace kiv::merge::strategies::ordered_unique
