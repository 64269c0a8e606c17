// Three-way merge of a JSON document (base, current, proposed) under a merge schema: place by place,
// with the strategy the schema names, into base's document; disagreements become conflicts.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/json/doc.hpp"
#include "core/merge/conflict.hpp"
#include "core/merge/path.hpp"
#include "core/merge/sdl.hpp"

namespace kiv::merge::merge_engine {

class MergeEngine {
public:
    explicit MergeEngine(sdl::SdlDocument schema) : schema_(std::move(schema)) {}

    // The merged document, or every conflict found (and no document). The result points into the three
    // documents, which must outlive it. With `through_path_maps` the places are found by comparing the
    // documents' whole path maps, as they are anyway when a path text could name two places.
    conflict::MergeResult merge(const json::Doc& base, const json::Doc& current, const json::Doc& proposed,
                                bool through_path_maps = false) const;

    // Whether a place is left to an enclosing list: the items of a list-strategy list (reached through
    // the whole list), and any place of two or more steps that ends in a list item.
    bool is_identity_array_subpath(std::string_view path, std::span<const path::Step> steps) const;

    const sdl::SdlDocument& schema() const { return schema_; }

private:
    sdl::SdlDocument schema_;
};

// Writes value at the place the steps (taken from a path map entry with this path text) lead to: a key
// sets that one key (appending missing objects on the way), a position the item there, an identity the
// item with that identity; no steps, the whole document. New keys are kept in `keys`. The error text says
// where it stopped.
std::expected<void, std::string> set_value_at_path(MValue& document, std::string_view path,
                                                   std::span<const path::Step> steps, MValue value,
                                                   TextKeeper& keys);

// The item of a list that a step names: the item at a position, or the first item with the identity (its
// key field holding that string, or its identity text being it); null when there is none or value is no list.
MValue* find_item_by_identity(MValue& value, std::string_view path, const path::Step& step);

}  // namespace kiv::merge::merge_engine
