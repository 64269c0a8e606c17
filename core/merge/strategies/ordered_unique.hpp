// Ordered unique: list items told apart by their identity text; base order first, then new items of
// current, then new items of proposed. Also the identity texts and indexes the list strategies share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/merge/sdl.hpp"
#include "core/merge/strategies/atomic.hpp"

namespace kiv::merge::strategies::ordered_unique {

// The text naming a list item under the rule: a scalar's JSON text (a string without quotes), a container's
// compact JSON; under a key rule the field's string or number, and "unknown" for anything else.
std::string extract_identity(const json::Value& item, const sdl::IdentityRule& rule);

// A list's items with their identity texts, computed once, and an index from identity to item (of items
// sharing an identity the last one) in ascending byte order of the texts.
class IdentityIndex {
public:
    IdentityIndex(const json::Value& list, const sdl::IdentityRule& rule);  // a non-list is the empty list
    IdentityIndex(const IdentityIndex&) = delete;
    IdentityIndex& operator=(const IdentityIndex&) = delete;

    std::size_t size() const { return items_.size(); }
    const json::Value& item(std::size_t i) const { return *items_[i]; }
    const std::string& id(std::size_t i) const { return ids_[i]; }
    // Index entries: (identity, item), sorted, unique.
    const std::vector<std::pair<std::string_view, const json::Value*>>& sorted() const { return sorted_; }
    const json::Value* find(std::string_view id) const;

private:
    std::vector<const json::Value*> items_;
    std::vector<std::string> ids_;
    std::vector<std::pair<std::string_view, const json::Value*>> sorted_;
};

// The first phase of every list strategy: an identity that both sides changed differently is a
// value_mismatch at path[id]. Empty when there is none.
std::vector<conflict::Conflict> detect_conflicts(const std::string& path, const IdentityIndex& b,
                                                 const IdentityIndex& c, const IdentityIndex& p);

StrategyResult merge_ordered_unique(const std::string& path, const json::Value& base, const json::Value& current,
                                    const json::Value& proposed, const sdl::IdentityRule& rule);

}  // namespace kiv::merge::strategies::ordered_unique
