// The place-by-place differences between two JSON documents under a merge schema. A null in the candidate
// counts as absence; objects have no places of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/merge/sdl.hpp"

namespace kiv::merge::diff {

enum class ChangeOp : std::uint8_t { Added, Removed, Modified };

struct Change {
    std::string path;  // "root." followed by the place's path
    ChangeOp op;
    std::optional<json::Value> old_value;  // removed and modified
    std::optional<json::Value> new_value;  // added and modified
};

struct DiffResult {
    std::vector<Change> changes;  // in ascending byte order of the paths

    // {"changes":[{"path":…,"op":…,"old_value":…,"new_value":…},…]}, the values only where present.
    void serialize(std::string& out) const;
    std::string serialize() const;
};

DiffResult diff(const json::Value& base, const json::Value& candidate, const sdl::SdlDocument& schema);

}  // namespace kiv::merge::diff
