// The manifest of one narrative entity and its nested records, their JSON forms, and the operations on it
// (construction, editing, YAML text, files, content hash).
//
// Key order everywhere is the declaration order of the fields below; the four keyed maps are ordered by the
// bytes of their keys (std::map with std::string keys compares as unsigned bytes).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/model/kept_values.hpp"
#include "core/model/timestamp.hpp"
#include "core/yaml/value.hpp"

namespace kiv::os {
class RootDir;
}

namespace kiv::model {

class KivError;  // core/model/error.hpp

struct Principal {
    std::vector<std::string> owners;
    std::vector<std::string> maintainers;
    std::vector<std::string> publishers;
    friend bool operator==(const Principal&, const Principal&) = default;
};

struct Representation {
    std::string hash;
    std::string format;
    std::optional<std::string> uri;
    std::optional<std::string> tier;  // free text: the schema's tiers are not applied here
    friend bool operator==(const Representation&, const Representation&) = default;
};

struct Provenance {
    std::optional<std::string> model;
    std::optional<std::string> prompt_hash;
    std::optional<std::string> seed;  // always text, never a number
    std::map<std::string, std::string> parameters;
    std::optional<std::string> derived_from;
    std::optional<Timestamp> created_at;  // UTC, nanoseconds kept
    friend bool operator==(const Provenance&, const Provenance&) = default;
};

// The fields of a manifest, over the kind of map that holds the values inside properties, references and
// metadata.
template <class Values>
struct ManifestFields {
    std::string id;           // the entity's kiv:// URI as text; never parsed or checked here
    std::string name;
    std::string entity_type;  // the entity type's text; readers take any text
    std::uint64_t version = 0;
    std::optional<Principal> principals;
    Values properties;
    std::map<std::string, Representation> representations;
    Values references;
    std::optional<Provenance> provenance;
    Values metadata;

    friend bool operator==(const ManifestFields&, const ManifestFields&) = default;
};

using ValueMap = std::map<std::string, kiv::yaml::Value>;
// A manifest read from JSON to be written back as JSON.
using JsonManifest = ManifestFields<KeptValues>;
// A manifest read from JSON to be validated.
using CheckedManifest = ManifestFields<CheckedValues>;

struct Manifest : ManifestFields<ValueMap> {
    friend bool operator==(const Manifest&, const Manifest&) = default;

    // A new manifest: "kiv://{repository}/world/{repository}" when the type is exactly "world", else
    // "kiv://{repository}/{entity_type}/{entity_id}"; nothing is checked or escaped. `entity_type` is the
    // text of an already validated entity type.
    static Manifest create(std::string_view repository, std::string entity_type, std::string_view entity_id,
                           std::string name);

    // Insert or replace under `key` (any text, the empty one included). The version is not changed.
    void set_property(std::string key, kiv::yaml::Value value);
    void add_reference(std::string key, kiv::yaml::Value value);
    void set_representation(std::string key, Representation representation);

    // The exact manifest YAML text (the bytes the content hash covers); ManifestValidation on an emitter
    // failure.
    std::expected<std::string, KivError> to_yaml() const;
    // Writes to_yaml() to `path` (bytes; a NUL is refused), creating missing parent directories. The text
    // goes to a temporary file beside the target that is renamed over it.
    std::expected<void, KivError> to_file(std::string_view path) const;
    // What to_file_beneath does with a file already under the name: replace it, or fail with ManifestWrite
    // whose cause is EEXIST.
    enum class FileWrite { Replace, CreateNew };
    // As to_file, for the file `relative` beneath the opened directory `tree`: the parent directories are
    // made and the file written beneath it, and a symbolic link on the way that leads out of the tree is
    // refused. A new file is linked into place exclusively with FileWrite::CreateNew.
    std::expected<void, KivError> to_file_beneath(const os::RootDir& tree, std::string_view relative,
                                                  FileWrite mode = FileWrite::Replace) const;
    static std::expected<Manifest, KivError> from_file(std::string_view path);
    // As from_file, for the file `relative` reached beneath `tree` the way to_file_beneath reaches it: the
    // read of a read-change-write, which must not take a file from outside the tree through a link.
    static std::expected<Manifest, KivError> from_file_beneath(const os::RootDir& tree, std::string_view relative);
    // ManifestParse with the path "<string>" on failure.
    static std::expected<Manifest, KivError> from_yaml(std::string_view text);

    // The manifest as a YAML mapping with text keys (same keys, order and omissions as the text forms).
    std::expected<kiv::yaml::Value, KivError> to_value() const;
    // The manifest as a JSON object; fails (ManifestValidation) only on a nested mapping key that cannot
    // become a JSON key.
    std::expected<kiv::json::Value, KivError> to_json_value() const;
    // "blake3:" and the 64 lower-case hex digits of the BLAKE3 digest of to_yaml().
    std::expected<std::string, KivError> content_hash() const;
};

// The JSON form with the values inside properties, references and metadata left out (each an empty object
// where the form has it), once they were found convertible: all that the manifest schema constrains, as
// it accepts anything inside those three. Fails as to_json_value does.
std::expected<kiv::json::Value, KivError> manifest_json_outline(const Manifest& m);
std::expected<kiv::json::Value, KivError> manifest_json_outline(const CheckedManifest& m);

// Compact JSON text of the manifest, written from the record. The error is the JSON writer's message
// ("key must be a string", "float key must be finite (got NaN or +/-inf)"), without place.
std::expected<std::string, kiv::json::Error> manifest_to_json(const Manifest& m);
// The same for a manifest read from JSON (which cannot fail).
std::string manifest_to_json(const JsonManifest& m);
// The JSON text the manifest's JSON form writes for a value inside properties, references or metadata
// (the text of yaml_to_json_value), as a JsonManifest keeps it.
std::expected<std::string, kiv::json::Error> open_value_json(const kiv::yaml::Value& v);
// Reads the JSON form (object or array) of a manifest; only white space may follow the value. The three
// forms read the same texts and refuse the same ones with the same messages.
kiv::json::Result<Manifest> manifest_from_json(std::string_view text);
kiv::json::Result<JsonManifest> json_manifest_from_json(std::string_view text);
kiv::json::Result<CheckedManifest> checked_manifest_from_json(std::string_view text);

// A YAML value as a JSON value (tagged values become {"!tag": value}; non-finite floats become null). The
// error is the writer's message, without place.
std::expected<kiv::json::Value, kiv::json::Error> yaml_to_json_value(const kiv::yaml::Value& v);
// A JSON value as a YAML value (objects become mappings with text keys in input order).
kiv::yaml::Value json_to_yaml_value(const kiv::json::Value& v);

}  // namespace kiv::model
