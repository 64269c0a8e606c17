// Ordered unique: list items told apart by their identity text; base order first, then new items of
// current, then new items of proposed. Also the identity texts and indexes the list strategies share.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/tagged_slots.hpp"
#include "core/merge/sdl.hpp"
#include "core/merge/strategies/atomic.hpp"
#include "core/mem/huge_pages.hpp"

namespace kiv::merge::strategies::ordered_unique {

// The text naming a list item under the rule: a scalar's JSON text (a string without quotes), a container's
// compact JSON; under a key rule the field's string or number, and "unknown" for anything else.
std::string extract_identity(const json::Node& item, const sdl::IdentityRule& rule);
// The same as a view: into the item when the text is a string of it, a constant text, or else the text
// written into `scratch`.
std::string_view identity_view(const json::Node& item, const sdl::IdentityRule& rule, std::string& scratch);

// The items of a list that carry an identity, each once (of items sharing an identity the last one),
// ascending by the bytes of their identity texts. With `key_strings_only`, a key rule names only the items
// whose key holds a string (as the path maps do). A non-list gives none. `named` counts the items that
// carry an identity, repeats included.
struct SortedItems {
    mem::HugeVector<const json::Node*> items;
    std::size_t named = 0;
};
SortedItems sort_by_identity(const json::Node& list, const sdl::IdentityRule& rule, bool key_strings_only = false);

// A list's items with their identity texts, and a hashed index from identity to item (of items sharing an
// identity the last one).
class IdentityIndex {
public:
    IdentityIndex(const json::Node& list, const sdl::IdentityRule& rule);  // a non-list is the empty list
    IdentityIndex(const IdentityIndex&) = delete;
    IdentityIndex& operator=(const IdentityIndex&) = delete;

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // The items, in list order.
    std::size_t size() const { return ids_.size(); }
    const json::Node& item(std::size_t i) const { return list_->item(i); }
    std::string_view id(std::size_t i) const { return ids_[i]; }
    // The distinct identities, in the order they first appear; each names the last item holding it.
    std::size_t distinct() const { return last_.size(); }
    std::size_t entry_of(std::size_t i) const { return entry_of_[i]; }
    std::string_view entry_id(std::size_t e) const { return ids_[last_[e]]; }
    const json::Node& entry_item(std::size_t e) const { return item(last_[e]); }
    // The entry of an identity, or npos.
    std::size_t position(std::string_view id) const;
    // The same, trying first whether the item at `guess` holds the identity: lists that share runs of
    // items are then looked up without hashing. `guess` moves past the item found.
    std::size_t position(std::string_view id, std::size_t& guess) const;
    const json::Node* find(std::string_view id) const {
        std::size_t e = position(id);
        return e == npos ? nullptr : &entry_item(e);
    }

private:
    const json::Node* list_ = nullptr;
    std::deque<std::string> store_;  // identity texts that are not strings of the items
    mem::HugeVector<std::string_view> ids_;
    mem::HugeVector<std::uint32_t> entry_of_;  // by item
    mem::HugeVector<std::uint32_t> last_;      // by entry: the item
    mem::HugeVector<std::uint32_t> slots_;     // open addressing, tagged: see json::SlotTags
    json::SlotTags tags_{0};
};

// The first phase of every list strategy: an identity that both sides changed differently is a
// value_mismatch at path[id]. Empty when there is none.
std::vector<conflict::Conflict> detect_conflicts(const std::string& path, const IdentityIndex& b,
                                                 const IdentityIndex& c, const IdentityIndex& p);
// The same over the sorted items of the three lists.
std::vector<conflict::Conflict> detect_conflicts_sorted(const std::string& path, const sdl::IdentityRule& rule,
                                                        const SortedItems& b, const SortedItems& c,
                                                        const SortedItems& p);

StrategyResult merge_ordered_unique(const std::string& path, const json::Node& base, const json::Node& current,
                                    const json::Node& proposed, const sdl::IdentityRule& rule);

}  // namespace kiv::merge::strategies::ordered_unique
