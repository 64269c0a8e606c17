// The places where two or three documents differ, in path order: what the diff reports and what the merge
// hands to its strategies. Equivalent to comparing the documents' path maps entry by entry, but found by
// walking the documents side by side, so that nothing is kept for the places that are equal. Documents whose
// path texts could name two places at once (a key that is empty or holds "." or "[", an identity text that
// holds "]", two keyed list items with one identity) are compared through their path maps instead.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/doc.hpp"
#include "core/merge/path.hpp"
#include "core/merge/sdl.hpp"
#include "core/mem/huge_pages.hpp"

namespace kiv::merge::places {

inline constexpr std::size_t kMaxSides = 3;

struct Place {
    std::string_view path;
    std::span<const path::Step> steps;
    // Each side's entry at the place; null where the side has none.
    std::array<const json::Node*, kMaxSides> value{};
    // Merge only: a positionally addressed list whose versions differ in a way only the whole list can
    // carry; the values are then the lists (or what stands at the place), and nothing inside it is a place.
    bool whole_list = false;
};

enum class Mode : std::uint8_t {
    Diff,   // two sides; every entry that differs
    Merge,  // three sides; sides 1 and 2 take base's value for object keys they leave out; whole lists
};

class Places {
public:
    Places() = default;
    Places(const Places&) = delete;
    Places& operator=(const Places&) = delete;
    Places(Places&&) = default;
    Places& operator=(Places&&) = default;

    // The differing places, ascending by the bytes of their paths.
    std::span<const Place> list() const { return list_; }

private:
    friend class Finder;
    mem::HugeVector<Place> list_;
    // Storage the places point into.
    mem::HugeVector<char> text_;  // moves without moving its bytes
    mem::HugeVector<path::Step> steps_;
    std::vector<path::PathMap> maps_;
};

// The places where the sides differ (the sides' roots, base first). `odd_keys` says whether any of the
// documents holds a key that is empty or holds "." or "[" (see Doc); `force_maps` compares through the
// path maps whatever the documents hold.
Places find(Mode mode, std::span<const json::Node* const> sides, const sdl::SdlDocument& schema, bool odd_keys,
            bool force_maps = false);

}  // namespace kiv::merge::places
