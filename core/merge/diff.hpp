// The place-by-place differences between two JSON documents under a merge schema. A null in the candidate
// counts as absence; objects have no places of their own.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/doc.hpp"
#include "core/merge/sdl.hpp"
#include "core/mem/huge_pages.hpp"

namespace kiv::merge::diff {

enum class ChangeOp : std::uint8_t { Added, Removed, Modified };

// The values point into the two documents, which must outlive the change.
struct Change {
    std::string path;  // "root." followed by the place's path
    ChangeOp op;
    const json::Node* old_value = nullptr;  // removed and modified
    const json::Node* new_value = nullptr;  // added and modified
};

struct DiffResult {
    mem::HugeVector<Change> changes;  // in ascending byte order of the paths

    // {"changes":[{"path":…,"op":…,"old_value":…,"new_value":…},…]}, the values only where present.
    void serialize(mem::HugeString& out) const;
    std::string serialize() const;
};

// With `through_path_maps` the documents' whole path maps are compared, as they are anyway when a path
// text could name two places.
DiffResult diff(const json::Doc& base, const json::Doc& candidate, const sdl::SdlDocument& schema,
                bool through_path_maps = false);

}  // namespace kiv::merge::diff
