// Three-way merge of a JSON document (base, current, proposed) under a merge schema: place by place,
// with the strategy the schema names, into a copy of base; disagreements become conflicts.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/merge/conflict.hpp"
#include "core/merge/path.hpp"
#include "core/merge/sdl.hpp"

namespace kiv::merge::merge_engine {

class MergeEngine {
public:
    explicit MergeEngine(sdl::SdlDocument schema) : schema_(std::move(schema)) {}

    // The merged document, or every conflict found (and no document).
    conflict::MergeResult merge(json::Value base, json::Value current, json::Value proposed) const;

    // Whether a place is left to an enclosing list: the items of a list-strategy list (reached through
    // the whole list), and any place of two or more steps that ends in a list item.
    bool is_identity_array_subpath(std::string_view path, std::span<const path::Step> steps) const;

    const sdl::SdlDocument& schema() const { return schema_; }

private:
    sdl::SdlDocument schema_;
};

// Writes value at the place the steps (taken from a path map entry with this path text) lead to: a key
// sets that one key (appending missing objects on the way), a position the item there, an identity the
// item with that identity; no steps, the whole document. The error text says where it stopped.
std::expected<void, std::string> set_value_at_path(json::Value& document, std::string_view path,
                                                   std::span<const path::Step> steps, json::Value value);

// The item of a list that a step names: the item at a position, or the first item with the identity (its
// key field holding that string, or its identity text being it); null when there is none or value is no list.
json::Value* find_item_by_identity(json::Value& value, std::string_view path, const path::Step& step);

}  // namespace kiv::merge::merge_engine
