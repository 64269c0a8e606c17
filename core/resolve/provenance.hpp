// Provenance envelopes: a manifest read at a revision together with what the version-control backend
// knows about where its files came from: the metadata of the manifest file and of each representation
// file at that revision, condensed, and on request the prompt, run and parameters blobs it points to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/model/error.hpp"
#include "core/model/manifest.hpp"
#include "core/repo/vcs.hpp"

namespace kiv::resolve {

using model::KivError;

// A blob's content is cut to this many bytes, on a character boundary.
inline constexpr std::size_t kBlobContentLimit = 12000;
// Metadata values longer than this are left out of the condensed provenance.
inline constexpr std::size_t kMetadataValueLimit = 256;

struct HydratedProvenanceBlob {
    std::string address;
    std::string content;
    bool truncated = false;
    std::uint64_t original_bytes = 0;
    std::uint64_t included_bytes = 0;

    friend bool operator==(const HydratedProvenanceBlob&, const HydratedProvenanceBlob&) = default;
};

struct ResolveProvenanceFile {
    std::string role;  // "manifest" or "representation"
    std::optional<std::string> name;
    std::optional<std::string> path;  // relative to the repository root, "/" separators
    std::optional<std::string> uri;
    std::optional<std::string> hash;
    std::optional<std::string> format;
    json::Value provenance;  // the string "none" or an object of string values
    std::map<std::string, HydratedProvenanceBlob> blobs;  // by kind: "parameters", "prompt", "run"

    friend bool operator==(const ResolveProvenanceFile&, const ResolveProvenanceFile&) = default;
};

struct ResolveProvenanceEnvelope {
    std::string revision;
    std::vector<ResolveProvenanceFile> files;

    friend bool operator==(const ResolveProvenanceEnvelope&, const ResolveProvenanceEnvelope&) = default;
};

struct ResolveEnvelope {
    model::Manifest manifest;
    ResolveProvenanceEnvelope provenance;

    friend bool operator==(const ResolveEnvelope&, const ResolveEnvelope&) = default;
};

// What a provenance entry is asked about: the file's role and the five optional texts it reports.
struct ProvenanceFileRef {
    std::string role;
    std::optional<std::string> name;
    std::optional<std::string> path;
    std::optional<std::string> uri;
    std::optional<std::string> hash;
    std::optional<std::string> format;
};

// The longest prefix of whole UTF-8 characters of `text` no longer than `limit` bytes.
std::string_view cut_on_char_boundary(std::string_view text, std::size_t limit);

// The file a representation URI names, relative to the repository root, or none for a URI that is absent
// or a URL ("://"). The URI is taken relative to the manifest's directory; an absolute URI or one with a
// component that climbs (".."), which would name a file outside the repository, is refused with
// InvalidQueryPath.
std::expected<std::optional<std::string>, KivError> representation_path(std::string_view manifest_path,
                                                                        const std::optional<std::string>& uri);

// One entry of an envelope: the file's metadata at `revision` (asked only when it has a path), condensed,
// and with `include_blobs` the blobs the metadata points to. `vcs` null: NoVcsBackend "provenance".
std::expected<ResolveProvenanceFile, KivError> build_provenance_file(const std::string& root,
                                                                      const repo::VcsBackend* vcs,
                                                                      const std::string& revision,
                                                                      ProvenanceFileRef file, bool include_blobs);

// The envelope of a manifest read at `revision`: first the manifest file (`manifest_path`, relative to the
// root), then each representation in label order. The first failing entry fails the whole envelope.
std::expected<ResolveEnvelope, KivError> build_envelope(const std::string& root, const repo::VcsBackend* vcs,
                                                        model::Manifest manifest, std::string_view manifest_path,
                                                        const std::string& revision, bool include_blobs);

// JSON forms, keys in declaration order, optional texts only when present, "blobs" only when not empty.
// The envelope's fails only where the manifest's JSON form does (a mapping key that cannot be a JSON key),
// with Other "failed to serialize provenance envelope: {}".
json::Value provenance_file_json_value(const ResolveProvenanceFile& file);
std::expected<json::Value, KivError> envelope_json_value(const ResolveEnvelope& envelope);

}  // namespace kiv::resolve
