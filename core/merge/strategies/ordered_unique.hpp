// Ordered unique: list items told apart by their identity text; base order first, then new items of
// current, then new items of proposed. Also the identity texts and indexes the list strategies share.
#pragma once

#include <deque>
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
std::string extract_identity(const json::Node& item, const sdl::IdentityRule& rule);
// The same as a view: into the item when the text is a string of it, a constant text, or else the text
// written into `scratch`.
std::string_view identity_view(const json::Node& item, const sdl::IdentityRule& rule, std::string& scratch);

// An index from identity text to list item (of items sharing an identity the last one), in ascending
// byte order of the texts.
class IdentityIndex {
public:
    IdentityIndex(const json::Node& list, const sdl::IdentityRule& rule);  // a non-list is the empty list
    IdentityIndex(const IdentityIndex&) = delete;
    IdentityIndex& operator=(const IdentityIndex&) = delete;

    // Entries: (identity, item), sorted, unique.
    const std::vector<std::pair<std::string_view, const json::Node*>>& sorted() const { return sorted_; }
    // The entry's position in sorted(), or npos.
    std::size_t position(std::string_view id) const;
    const json::Node* find(std::string_view id) const;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    std::deque<std::string> store_;  // identity texts that are not strings of the items
    std::vector<std::pair<std::string_view, const json::Node*>> sorted_;
};

// The first phase of every list strategy: an identity that both sides changed differently is a
// value_mismatch at path[id]. Empty when there is none.
std::vector<conflict::Conflict> detect_conflicts(const std::string& path, const IdentityIndex& b,
                                                 const IdentityIndex& c, const IdentityIndex& p);

StrategyResult merge_ordered_unique(const std::string& path, const json::Node& base, const json::Node& current,
                                    const json::Node& proposed, const sdl::IdentityRule& rule);

}  // namespace kiv::merge::strategies::ordered_unique
