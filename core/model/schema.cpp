/*
 * Builds the JSON Schema documents for commits and manifests as json::Value trees, using the Obj
 * builder and a few helpers for recurring property shapes. Each document is built and compiled the
 * first time it is needed, and the compiled checker is reused for every later validation. A list
 * of findings from the checker becomes success when it is empty and an error otherwise. Commit
 * values get one adjustment before they are checked: a null "parent" is removed. Typed records are
 * first turned into their JSON form and then pass through the same value validators.
 */
#include "core/model/schema.hpp"

#include "core/model/commit.hpp"

#include <string>
#include <utility>

namespace kiv::model::schema {

namespace {

using json::Array;
using json::Value;

// Builds an object member by member, in the order written.
class Obj {
public:
    // No object of the documents has more members than this: one allocation each.
    Obj() { o_.reserve(10); }
    // The && qualifier allows calls only on an rvalue, such as Obj() or the result of an earlier
    // m, so the calls form one chain. A named Obj would need std::move. Nothing here looks for an
    // existing key before the member is appended.
    Obj&& m(std::string key, Value value) && {
        o_.push_back_unchecked(std::move(key), std::move(value));
        return std::move(*this);
    }
    // This conversion consumes the builder, which is what lets an Obj chain be passed wherever a
    // Value is expected, as in .m("properties", Obj()...).
    operator Value() && { return Value(std::move(o_)); }

private:
    // Members are held in insertion order, so the output keeps the order of the m calls.
    json::Object o_;
};

// Gives {"type": "string", "description": ...} with no constraint beyond the type.
Value str_prop(const char* description) { return Obj().m("type", "string").m("description", description); }

// Places "pattern" between type and description. For example, str_prop(kId64, "...") gives
// {"type": "string", "pattern": "^[a-f0-9]{64}$", "description": "..."}.
Value str_prop(const char* pattern, const char* description) {
    return Obj().m("type", "string").m("pattern", pattern).m("description", description);
}

// Adds "format": "date-time" to a string property. Its description still comes last.
Value date_time_prop(const char* description) {
    return Obj().m("type", "string").m("format", "date-time").m("description", description);
}

// The name must be a key under the same document's "definitions". For example, ref("Change") gives
// {"$ref": "#/definitions/Change"}, which commit_schema defines.
Value ref(const char* name) { return Obj().m("$ref", std::string("#/definitions/") + name); }

// Exactly 64 lowercase hex digits with no prefix, used for commit ids and parents. Uppercase hex
// does not match.
constexpr const char* kId64 = "^[a-f0-9]{64}$";
// The same 64 lowercase hex digits after a literal "blake3:" prefix, used for manifest, prompt and
// asset hashes.
constexpr const char* kContentHash = "^blake3:[a-f0-9]{64}$";

}  // namespace

// Only id, timestamp, author, message and manifest_hash are required. Parent, signature and
// changes may be absent.
Value commit_schema() {
    // Built first so it can be moved into "definitions" at the end. The "changes" array reaches it
    // only through ref("Change").
    Value change =
        Obj()
            .m("type", "object")
            .m("required", Array{"path", "operation"})
            .m("properties",
               Obj()
                   .m("path", str_prop("Dot-notation path to the changed field. e.g., 'properties.homeworld', "
                                       "'representations.reference_image.hash'"))
                   .m("operation", Obj()
                                       .m("type", "string")
                                       .m("enum", Array{"set", "delete", "append", "remove"})
                                       .m("description", "The kind of change operation."))
                   .m("old_value", str_prop("Previous value hash (for verification)."))
                   .m("new_value", str_prop("New value hash or literal.")));
    // Members appear in this order in the returned document.
    return Obj()
        .m("$schema", kDraft202012)
        .m("$id", "kiv://schema/commit.json")
        .m("title", "KIV Commit")
        .m("description",
           "A KIV commit records a point-in-time snapshot of a manifest plus patch metadata describing what "
           "changed.")
        .m("type", "object")
        .m("required", Array{"id", "timestamp", "author", "message", "manifest_hash"})
        .m("properties",
           Obj()
               .m("id", str_prop(kId64, "BLAKE3 content-addressed commit identifier."))
               .m("parent", str_prop(kId64, "Parent commit hash. null for the initial commit."))
               .m("timestamp", date_time_prop("ISO 8601 timestamp of when the commit was created."))
               .m("author", str_prop("Author identifier (DID key, email, or key fingerprint)."))
               .m("signature", str_prop("Ed25519 signature over the commit hash (optional in v0)."))
               .m("message", str_prop("Human-readable commit message describing the changes."))
               .m("manifest_hash",
                  str_prop(kContentHash, "BLAKE3 content hash of the resulting manifest after this commit."))
               .m("changes", Obj()
                                 .m("type", "array")
                                 .m("items", ref("Change"))
                                 .m("description", "Patch metadata describing what changed in this commit.")))
        .m("definitions", Obj().m("Change", std::move(change)));
}

// Only id, name and entity_type are required. The other top-level members are optional.
Value manifest_schema() {
    // Builds an array whose items must be strings. It is shared by owners, maintainers and
    // publishers.
    auto list_of_strings = [](const char* description) -> Value {
        return Obj().m("type", "array").m("items", Obj().m("type", "string")).m("description", description);
    };
    // A representation needs hash and format. The tier, when present, must be one of the three
    // listed strings.
    Value representation =
        Obj()
            .m("type", "object")
            .m("required", Array{"hash", "format"})
            .m("properties",
               Obj()
                   .m("hash", str_prop(kContentHash,
                                       "BLAKE3 content hash of the asset. Format: blake3:<64-hex-chars>"))
                   .m("format", str_prop("File format. Examples: png, glb, onnx, wav, mp4, splat"))
                   .m("uri", str_prop("Optional storage URI. e.g., gs://assets/tinvale/piper/ref.png, "
                                      "s3://bucket/path/to/file.glb"))
                   .m("tier", Obj()
                                  .m("type", "string")
                                  .m("enum", Array{"draft", "production", "distribution"})
                                  .m("description", "Quality tier of the representation. draft = WIP, "
                                                    "production = final, distribution = optimized")));
    // No "required" member, so an empty provenance object is valid.
    Value provenance =
        Obj()
            .m("type", "object")
            .m("properties",
               Obj()
                   .m("model", str_prop("AI model used to generate this entity. e.g., 'midjourney-v6', "
                                        "'gpt-4o', 'stable-diffusion-3'"))
                   .m("prompt_hash", str_prop(kContentHash, "BLAKE3 content hash of the generation prompt."))
                   .m("seed", str_prop("Generation seed for reproducibility."))
                   .m("parameters", Obj()
                                        .m("type", "object")
                                        .m("additionalProperties", Obj().m("type", "string"))
                                        .m("description", "Additional generation parameters. e.g., stylize, "
                                                          "chaos, temperature, cfg_scale"))
                   .m("derived_from", str_prop("^kiv://", "Parent entity URI this was derived from. e.g., "
                                                          "kiv://tinvale/character/piper/v1"))
                   .m("created_at", date_time_prop("ISO 8601 creation timestamp.")));
    return Obj()
        .m("$schema", kDraft202012)
        .m("$id", "kiv://schema/manifest.json")
        .m("title", "KIV Manifest")
        .m("description",
           "The durable representation of a narrative resource. Human-editable, machine-readable, "
           "agent-queryable. Characters, locations, scenes, props, and worlds all share this common "
           "structure.")
        .m("type", "object")
        .m("required", Array{"id", "name", "entity_type"})
        .m("properties",
           Obj()
               .m("id", str_prop("^kiv://[a-zA-Z0-9_-]+/[a-zA-Z0-9_-]+/[a-zA-Z0-9_-]+$",
                                 "Canonical KIV URI. e.g., kiv://tinvale/character/piper"))
               .m("name", str_prop("Human-readable display name. e.g., 'Piper'"))
               .m("entity_type",
                  Obj()
                      .m("type", "string")
                      .m("minLength", 1)
                      .m("description",
                         "The kind of narrative entity this manifest describes (any non-empty string)"))
               .m("version", Obj()
                                 .m("type", "integer")
                                 .m("minimum", 0)
                                 .m("description", "Monotonic version counter. Incremented on each commit."))
               .m("principals",
                  Obj()
                      .m("type", "object")
                      .m("description", "Access control owners/maintainers/publishers (optional).")
                      .m("properties",
                         Obj()
                             .m("owners", list_of_strings("Full control \xE2\x80\x94 can modify, transfer, delete."))
                             .m("maintainers", list_of_strings("Can modify content but not transfer ownership."))
                             .m("publishers", list_of_strings("Can publish/distribute but not modify source."))))
               .m("properties",
                  Obj()
                      .m("type", "object")
                      .m("additionalProperties", true)
                      .m("description",
                         "Entity-specific key-value properties. Character: toy_type, homeworld, affiliation, "
                         "accessory. Scene: setting, participants, mood, time_of_day, outcome. Location: "
                         "climate, type, controlled_by, population. Prop: owner, material, weight, color."))
               .m("representations",
                  Obj()
                      .m("type", "object")
                      .m("additionalProperties", ref("Representation"))
                      .m("description", "Content-addressed representations of this entity. Keys are labels "
                                        "like 'reference_image', 'voice_model', 'mesh'."))
               .m("references",
                  Obj()
                      .m("type", "object")
                      .m("additionalProperties", true)
                      .m("description",
                         "Cross-references to other KIV resources. Common keys: appears_in (array of scene "
                         "URIs), relationships (array of {target, type} objects), owner (character URI)."))
               .m("provenance",
                  Obj()
                      .m("$ref", "#/definitions/Provenance")
                      .m("description", "AI generation provenance metadata \xE2\x80\x94 which model, prompt, "
                                        "seed, and parameters were used."))
               .m("metadata", Obj()
                                  .m("type", "object")
                                  .m("additionalProperties", true)
                                  .m("description", "Arbitrary extension metadata. Future-proof escape hatch.")))
        .m("definitions",
           Obj().m("Representation", std::move(representation)).m("Provenance", std::move(provenance)));
}

namespace {

// The documents never change: each is built and compiled once per process.
const CompiledSchema& compiled_commit_schema() {
    // Initialized on the first call. The language serializes concurrent first calls to this
    // function.
    static const Value document = commit_schema();
    // Declared after the document, so the document exists before it is compiled.
    static const CompiledSchema checker = *CompiledSchema::compile(document);
    return checker;
}

// Follows the same pattern as the commit checker, with its own pair of statics.
const CompiledSchema& compiled_manifest_schema() {
    static const Value document = manifest_schema();
    static const CompiledSchema checker = *CompiledSchema::compile(document);
    return checker;
}

// An error therefore never carries an empty list, which callers can rely on.
std::expected<void, Findings> outcome(Findings found) {
    if (found.empty()) return {};
    return std::unexpected(std::move(found));
}

}  // namespace

// Taken by value, so removing "parent" changes only this copy and not the caller's value.
std::expected<void, Findings> validate_commit_value(json::Value commit) {
    // A root commit is valid: its null parent is checked as an absent one, which the document allows.
    if (commit.is_object()) {
        // Only a null parent is removed. A string parent stays and is checked against kId64, and a
        // non-object value is passed on unchanged and fails the "type" check.
        if (const Value* parent = commit.as_object().find("parent"); parent && parent->is_null())
            commit.as_object().erase("parent");
    }
    // The checker is compiled on the first validation of a commit.
    return outcome(compiled_commit_schema().validate(commit));
}

// Goes through the record's JSON form, so the null-parent handling above applies to root commits.
std::expected<void, Findings> validate_commit(const Commit& commit) {
    return validate_commit_value(commit.to_json_value());
}

// No adjustments are made here: the manifest value is validated exactly as given.
std::expected<void, Findings> validate_manifest_value(const json::Value& manifest) {
    return outcome(compiled_manifest_schema().validate(manifest));
}

}  // namespace kiv::model::schema
