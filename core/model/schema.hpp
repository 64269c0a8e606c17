// The JSON Schema documents (draft 2020-12) of commits and manifests, and validation against them.
//
// Validation compiles the document (the two documents once per process) and walks it: the checker knows the keywords these two
// documents use ("type", "pattern", "enum", "minLength", "minimum", "required", "properties",
// "additionalProperties", "items", "$ref" into the same document; "format" is an annotation only) and
// reports every violation as "{JSON Pointer}: {message}".
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/schema/checker.hpp"

namespace kiv::model {
struct Commit;
struct Manifest;
class CheckedValues;
template <class Values>
struct ManifestFields;
using CheckedManifest = ManifestFields<CheckedValues>;
}  // namespace kiv::model

namespace kiv::model::schema {

// A new copy of each document on every call.
json::Value commit_schema();
json::Value manifest_schema();

// The documents are checked by the general checker.
using kiv::schema::CompiledSchema;
using kiv::schema::kDraft202012;
using kiv::schema::validate_value;

using Findings = std::vector<std::string>;

// Success, or the non-empty list of findings.
//
// A commit's JSON value carries "parent": null for a root commit; the document's "parent" admits only a
// string, yet every root commit the system makes is valid, so a null parent is validated as an absent one.
std::expected<void, Findings> validate_commit_value(json::Value commit);
std::expected<void, Findings> validate_manifest_value(const json::Value& manifest);

// The records, through their JSON forms. A manifest whose JSON form cannot be built gives the one text
// "manifest serialization error: {}" with the writer's message.
std::expected<void, Findings> validate_manifest(const Manifest& manifest);
// The same for a manifest read from JSON without its open values.
std::expected<void, Findings> validate_manifest(const CheckedManifest& manifest);
std::expected<void, Findings> validate_commit(const Commit& commit);

}  // namespace kiv::model::schema
