// Commit records and their changes: construction, the content-derived identifier, and the JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/model/timestamp.hpp"

namespace kiv::model {

namespace commit {

enum class ChangeOp : std::uint8_t { Set, Delete, Append, Remove };

// "set", "delete", "append", "remove": the JSON names.
std::string_view json_name(ChangeOp op);
// "Set", "Delete", "Append", "Remove": the names the identifier hashes.
std::string_view display_name(ChangeOp op);

struct Change {
    std::string path;  // dot-separated path into the manifest
    ChangeOp operation = ChangeOp::Set;
    std::optional<std::string> old_value;
    std::optional<std::string> new_value;

    friend bool operator==(const Change&, const Change&) = default;

    static Change set(std::string path, std::optional<std::string> old_value, std::string new_value);
    static Change append(std::string path, std::string value);
    // `delete` is taken by the language.
    static Change remove_value(std::string path, std::string old_value);

    // Keys "path", "operation", then "old_value" and "new_value" only when present.
    std::string to_json() const;
    void write_json(std::string& out) const;
    json::Value to_json_value() const;
};

// One change, as an object or an array [path, operation, old_value?, new_value?].
json::Result<Change> read_change(json::Decoder& d);
// A JSON array of changes; only white space may follow it.
json::Result<std::vector<Change>> changes_from_json(std::string_view text);

}  // namespace commit

struct Commit {
    std::string id;  // 64 lower-case hex digits of compute_id()
    std::optional<std::string> parent;
    Timestamp timestamp;
    std::string author;
    std::optional<std::string> signature;
    std::string message;
    std::string manifest_hash;
    std::vector<commit::Change> changes;

    friend bool operator==(const Commit&, const Commit&) = default;

    // Stamped with the current UTC time, no signature, and the id computed from the record.
    static Commit create(std::optional<std::string> parent, std::string author, std::string message,
                         std::string manifest_hash, std::vector<commit::Change> changes);

    // BLAKE3 over the parent (or "root"), the timestamp in its "+00:00" form, author, message, manifest hash,
    // and each change's path and operation display name, fed back to back without separators, so that
    // identifiers agree with every other implementation of this format. The id, the signature and the
    // changes' values are not part of it.
    std::string compute_id() const;
    // Whether `id` is exactly compute_id(): a consistency check of the record, nothing more.
    bool verify_id() const;

    // Compact JSON: "id", "parent" (null when absent), "timestamp" (ending in "Z"), "author", "signature"
    // (only when present), "message", "manifest_hash", "changes".
    std::string to_json() const;
    json::Value to_json_value() const;
};

// A commit as an object or as an array of its eight fields in order.
json::Result<Commit> read_commit(json::Decoder& d);
// The same from text; only white space may follow the value.
json::Result<Commit> commit_from_json(std::string_view text);

}  // namespace kiv::model
