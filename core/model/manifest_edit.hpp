// One small change to a manifest given in its JSON form, written back as the form's compact text.
//
// Most manifests arrive as the JSON writer wrote them, or as another writer laid the same record out with
// white space between tokens, escapes or its own number layout. For those the result is mostly the text
// itself, less that white space, with the one entry or number changed: the quick way checks the whole text
// as the full reading would (so it takes only what that reading takes) and copies what the writer would
// write the same, writing again only what it would write otherwise, without building the record. Anything
// else (fields left out, null for a record, unknown keys, the array form, faults) goes the full way: read,
// change, write.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"

namespace kiv::model {

struct ManifestEdit {
    enum class Kind {
        SetProperty,   // `key` under properties holds `entry`
        AddReference,  // `key` under references holds `entry`
        BumpVersion,   // the version plus one, wrapping around at 2^64
    };
    Kind kind = Kind::BumpVersion;
    std::string_view key;
    // The compact JSON text of the value to store (open_value_json), or the writer's error for it, which
    // is reported only once the manifest was read.
    const std::expected<std::string, kiv::json::Error>* entry = nullptr;
};

// The manifest read from `text`, changed and written as compact JSON; the reader's error (with place)
// for a text it refuses, else the entry's error.
kiv::json::Result<std::string> edit_manifest_json(std::string_view text, const ManifestEdit& edit);

// The quick way alone: the result when `text` holds the records as the writer writes them, nullopt for any
// other text (and when the entry holds an error). Tests compare it with the full way.
std::optional<std::string> quick_manifest_edit(std::string_view text, const ManifestEdit& edit);
// The full way alone.
kiv::json::Result<std::string> full_manifest_edit(std::string_view text, const ManifestEdit& edit);

}  // namespace kiv::model
