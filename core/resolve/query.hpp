// Dot-path queries into a manifest's value tree: "name", "properties.traits", "properties.traits.0".
// A path is split at every "." with no escaping and no trimming, so a key holding "." cannot be reached.
#pragma once

#include <expected>
#include <string_view>

#include "core/model/error.hpp"
#include "core/yaml/value.hpp"

namespace kiv::resolve {

using model::KivError;

class ManifestQuery {
public:
    // A copy of the value at `path` inside `value` (a whole subtree for a mapping or a sequence).
    // `manifest_id` only names the manifest in messages and events.
    static std::expected<yaml::Value, KivError> query(const yaml::Value& value, std::string_view path,
                                                      std::string_view manifest_id);
    // The same walk without the copy: the selected value inside `value`, which must outlive the result.
    static std::expected<const yaml::Value*, KivError> select(const yaml::Value& value, std::string_view path,
                                                              std::string_view manifest_id);
};

}  // namespace kiv::resolve
