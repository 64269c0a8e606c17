#include "core/merge/strategies/ordered_unique.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "core/json/writer.hpp"

namespace kiv::merge::strategies::ordered_unique {

namespace {

std::string number_text(const json::Value& v) {
    std::string out;
    if (v.is_uint()) json::write_uint(out, v.as_uint());
    else if (v.is_negint()) json::write_int(out, v.as_negint());
    else json::write_float(out, v.as_float());
    return out;
}

}  // namespace

std::string extract_identity(const json::Value& item, const sdl::IdentityRule& rule) {
    if (rule.is_key()) {
        const json::Value* v = item.find(rule.key_name());
        if (v != nullptr && v->is_number()) return number_text(*v);
        if (v != nullptr && v->is_string()) return v->as_string();
        return "unknown";
    }
    switch (item.kind()) {
        case json::Kind::Null: return "null";
        case json::Kind::Bool: return item.as_bool() ? "true" : "false";
        case json::Kind::String: return item.as_string();
        case json::Kind::UInt:
        case json::Kind::NegInt:
        case json::Kind::Float: return number_text(item);
        default: return json::write(item);
    }
}

IdentityIndex::IdentityIndex(const json::Value& list, const sdl::IdentityRule& rule) {
    if (!list.is_array()) return;
    const auto& arr = list.as_array();
    items_.reserve(arr.size());
    ids_.reserve(arr.size());
    for (const auto& item : arr) {
        items_.push_back(&item);
        ids_.push_back(extract_identity(item, rule));
    }
    sorted_.reserve(arr.size());
    for (std::size_t i = 0; i < arr.size(); ++i) sorted_.emplace_back(ids_[i], items_[i]);
    // Equal identities stay in list order: the items lie in one array, so their addresses tell the order.
    std::sort(sorted_.begin(), sorted_.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : std::less<const json::Value*>()(a.second, b.second);
    });
    std::size_t out = 0;
    for (std::size_t i = 0; i < sorted_.size(); ++i) {
        if (i + 1 < sorted_.size() && sorted_[i + 1].first == sorted_[i].first) continue;  // the last one stays
        sorted_[out++] = sorted_[i];
    }
    sorted_.resize(out);
}

const json::Value* IdentityIndex::find(std::string_view id) const {
    auto it = std::lower_bound(sorted_.begin(), sorted_.end(), id,
                               [](const auto& e, std::string_view k) { return e.first < k; });
    return it != sorted_.end() && it->first == id ? it->second : nullptr;
}

std::vector<conflict::Conflict> detect_conflicts(const std::string& path, const IdentityIndex& b,
                                                 const IdentityIndex& c, const IdentityIndex& p) {
    std::vector<conflict::Conflict> out;
    for (const auto& [id, citem] : c.sorted()) {
        const json::Value* pitem = p.find(id);
        if (pitem == nullptr || *citem == *pitem) continue;
        const json::Value* bitem = b.find(id);
        if (bitem != nullptr && (*bitem == *citem || *bitem == *pitem)) continue;
        out.push_back(conflict::Conflict::value_mismatch(path + "[" + std::string(id) + "]",
                                                         bitem != nullptr ? *bitem : json::Value(), *citem, *pitem));
    }
    return out;
}

StrategyResult merge_ordered_unique(const std::string& path, const json::Value& base, const json::Value& current,
                                    const json::Value& proposed, const sdl::IdentityRule& rule) {
    IdentityIndex b(base, rule), c(current, rule), p(proposed, rule);
    if (auto conflicts = detect_conflicts(path, b, c, p); !conflicts.empty()) return std::unexpected(std::move(conflicts));

    json::Array out;
    std::unordered_map<std::string_view, std::size_t> emitted;  // identity -> its place in out
    emitted.reserve(b.size() + c.size() + p.size());
    auto add = [&](const IdentityIndex& list, std::size_t i) {
        if (emitted.try_emplace(list.id(i), out.size()).second) out.push_back(list.item(i));
    };
    for (std::size_t i = 0; i < b.size(); ++i) add(b, i);
    for (std::size_t i = 0; i < c.size(); ++i)
        if (b.find(c.id(i)) == nullptr) add(c, i);
    for (std::size_t i = 0; i < p.size(); ++i)
        if (b.find(p.id(i)) == nullptr && c.find(p.id(i)) == nullptr) add(p, i);

    for (std::size_t i = 0; i < b.size(); ++i) {
        const std::string& id = b.id(i);
        json::Value& entry = out[emitted.at(id)];
        const json::Value* citem = c.find(id);
        if (citem != nullptr && *citem != b.item(i)) entry = *citem;
        const json::Value* pitem = p.find(id);
        if (pitem != nullptr && *pitem != entry && citem == nullptr) entry = *pitem;
    }
    return json::Value(std::move(out));
}

}  // namespace kiv::merge::strategies::ordered_unique
