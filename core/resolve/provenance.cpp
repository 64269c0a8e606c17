/*
 * Builds the provenance envelope for a resolved manifest. `build_envelope` runs
 * `build_provenance_file` on the manifest, then on each representation, whose path comes from
 * `representation_path`. Each file's metadata comes from the VCS backend; when asked, the blobs it
 * addresses are fetched and cut to `kBlobContentLimit`. Any backend or path error stops the whole
 * build. The JSON functions then turn the result into nested objects with a fixed key order.
 */
#include "core/resolve/provenance.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/os/fs.hpp"
#include "core/text/path_segments.hpp"
#include "core/text/unicode.hpp"

namespace kiv::resolve {

namespace {

// A blob kind and the metadata key whose value is that blob's address.
struct BlobKind {
    const char* kind;
    const char* metadata_key;
};

// Looked up in this order; the map of fetched blobs orders them by kind.
constexpr BlobKind kBlobKinds[] = {
    {"prompt", "kiv.provenance.prompt.address"},
    {"run", "kiv.provenance.run.address"},
    {"parameters", "kiv.provenance.parameters.address"},
};

// The components of a relative path in order, "." and empty ones dropped. False for any other special
// component, which would leave the directory the path is taken from.
bool plain_components(std::string_view path, std::vector<std::string_view>& out) {
    // `ParentOnly` rejects ".." segments; on rejection nothing is appended to `out`, though an
    // earlier call may already have filled it.
    if (text::first_dot_segment(path, text::DotSegments::ParentOnly)) return false;
    std::ranges::copy(text::named_segments(path), std::back_inserter(out));
    return true;
}

// Values longer than `kMetadataValueLimit` bytes are dropped. When nothing is left, empty metadata
// included, the string "none" stands in for the object.
json::Value condensed_metadata(const repo::FileMetadata& metadata) {
    json::Object kept;
    for (const auto& [key, value] : metadata)
        if (value.size() <= kMetadataValueLimit) kept.push_back_unchecked(key, value);
    if (kept.empty()) return json::Value("none");
    return json::Value(std::move(kept));
}

json::Value blob_json_value(const HydratedProvenanceBlob& blob) {
    json::Object o;
    o.reserve(5);
    o.push_back_unchecked("address", blob.address);
    o.push_back_unchecked("content", blob.content);
    o.push_back_unchecked("truncated", blob.truncated);
    o.push_back_unchecked("original_bytes", blob.original_bytes);
    o.push_back_unchecked("included_bytes", blob.included_bytes);
    return json::Value(std::move(o));
}

}  // namespace

// Example: "héllo" with limit 2 ("é" is bytes 1 and 2). `text[2]` is a continuation byte, so `end`
// backs to 1 and "h" is returned. The result can fall up to three bytes short of the limit.
std::string_view cut_on_char_boundary(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    // Step back over continuation bytes so the character that straddles the limit is left out whole.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::expected<std::optional<std::string>, KivError> representation_path(std::string_view manifest_path,
                                                                        const std::optional<std::string>& uri) {
    // No URI, or one with a scheme, is not an error: the file just gets no path and so no metadata
    // lookup.
    if (!uri || uri->find("://") != std::string::npos) return std::optional<std::string>();
    if (uri->starts_with('/')) {
        return std::unexpected(
            KivError::invalid_query_path("representation URI must be relative for provenance lookup: " + *uri));
    }
    std::vector<std::string_view> parts;
    // The manifest's directory components come first, then the URI's. For example, "docs/m.yaml"
    // with "img/a.png" gives "docs/img/a.png", and a ".." in either part refuses the URI.
    if (!plain_components(os::parent_of(manifest_path), parts) || !plain_components(*uri, parts)) {
        return std::unexpected(
            KivError::invalid_query_path("unsafe representation URI for provenance lookup: " + *uri));
    }
    std::string path;
    for (std::string_view part : parts) {
        if (!path.empty()) path += '/';
        path += text::decode_lossy(part);
    }
    return std::optional<std::string>(std::move(path));
}

std::expected<ResolveProvenanceFile, KivError> build_provenance_file(const std::string& root,
                                                                      const repo::VcsBackend* vcs,
                                                                      const std::string& revision,
                                                                      ProvenanceFileRef file, bool include_blobs) {
    // A missing backend is an error even for a file without a path.
    if (vcs == nullptr) return std::unexpected(KivError::no_vcs_backend("provenance"));

    repo::FileMetadata metadata;
    // A file without a path keeps empty metadata, which gives "none" and no blobs.
    if (file.path) {
        auto got = vcs->file_metadata_at_ref(root, *file.path, revision);
        if (!got) return std::unexpected(std::move(got.error()));
        // A file without metadata reports the same as one whose metadata is empty.
        if (*got) metadata = std::move(**got);
    }

    ResolveProvenanceFile out;
    if (include_blobs && !metadata.empty()) {
        // Kinds are tried in table order, and a kind whose key is missing is skipped. One failed
        // blob read fails the whole file.
        for (const BlobKind& k : kBlobKinds) {
            const auto it = metadata.find(k.metadata_key);
            if (it == metadata.end()) continue;
            auto text = vcs->read_provenance_blob(root, it->second);
            if (!text) return std::unexpected(std::move(text.error()));
            const std::string_view kept = cut_on_char_boundary(*text, kBlobContentLimit);
            HydratedProvenanceBlob blob;
            blob.address = it->second;
            blob.content = std::string(kept);
            // Both counts are in bytes of the fetched text, before and after the cut.
            blob.truncated = kept.size() < text->size();
            blob.original_bytes = text->size();
            blob.included_bytes = kept.size();
            out.blobs.emplace(k.kind, std::move(blob));
        }
    }

    out.role = std::move(file.role);
    out.name = std::move(file.name);
    out.path = std::move(file.path);
    out.uri = std::move(file.uri);
    out.hash = std::move(file.hash);
    out.format = std::move(file.format);
    // Condensed only after the blobs were read from the full metadata. An address too long to
    // appear under "provenance" is still fetched.
    out.provenance = condensed_metadata(metadata);
    return out;
}

std::expected<ResolveEnvelope, KivError> build_envelope(const std::string& root, const repo::VcsBackend* vcs,
                                                        model::Manifest manifest, std::string_view manifest_path,
                                                        const std::string& revision, bool include_blobs) {
    ResolveProvenanceEnvelope envelope;
    envelope.revision = revision;
    // One slot for the manifest plus one per representation.
    envelope.files.reserve(1 + manifest.representations.size());

    ProvenanceFileRef manifest_file;
    manifest_file.role = "manifest";
    manifest_file.path = std::string(manifest_path);
    auto first = build_provenance_file(root, vcs, revision, std::move(manifest_file), include_blobs);
    if (!first) return std::unexpected(std::move(first.error()));
    envelope.files.push_back(std::move(*first));

    for (const auto& [label, rep] : manifest.representations) {
        auto path = representation_path(manifest_path, rep.uri);
        if (!path) return std::unexpected(std::move(path.error()));
        ProvenanceFileRef ref;
        ref.role = "representation";
        ref.name = label;
        ref.path = std::move(*path);
        ref.uri = rep.uri;
        ref.hash = rep.hash;
        ref.format = rep.format;
        auto file = build_provenance_file(root, vcs, revision, std::move(ref), include_blobs);
        if (!file) return std::unexpected(std::move(file.error()));
        envelope.files.push_back(std::move(*file));
    }
    // The manifest moves only after the loop has finished reading its representations.
    return ResolveEnvelope{std::move(manifest), std::move(envelope)};
}

json::Value provenance_file_json_value(const ResolveProvenanceFile& file) {
    json::Object o;
    o.push_back_unchecked("role", file.role);
    // The optional texts appear only when set, always in this order, between "role" and
    // "provenance".
    const std::pair<const char*, const std::optional<std::string>*> optional_texts[] = {
        {"name", &file.name}, {"path", &file.path}, {"uri", &file.uri},
        {"hash", &file.hash}, {"format", &file.format},
    };
    for (const auto& [key, text] : optional_texts)
        if (*text) o.push_back_unchecked(key, **text);
    o.push_back_unchecked("provenance", file.provenance);
    // The "blobs" key is left out when no blob was fetched.
    if (!file.blobs.empty()) {
        json::Object blobs;
        for (const auto& [kind, blob] : file.blobs) blobs.push_back_unchecked(kind, blob_json_value(blob));
        o.push_back_unchecked("blobs", json::Value(std::move(blobs)));
    }
    return json::Value(std::move(o));
}

std::expected<json::Value, KivError> envelope_json_value(const ResolveEnvelope& envelope) {
    auto manifest = envelope.manifest.to_json_value();
    // A manifest that cannot be converted fails the whole envelope as `KivError::other`.
    if (!manifest) {
        // The manifest's conversion error carries the JSON writer's own message as its text.
        return std::unexpected(KivError::other("failed to serialize provenance envelope: " + manifest.error().first()));
    }
    json::Array files;
    files.reserve(envelope.provenance.files.size());
    for (const auto& f : envelope.provenance.files) files.push_back(provenance_file_json_value(f));
    json::Object provenance;
    provenance.push_back_unchecked("revision", envelope.provenance.revision);
    provenance.push_back_unchecked("files", json::Value(std::move(files)));
    json::Object o;
    o.push_back_unchecked("manifest", std::move(*manifest));
    o.push_back_unchecked("provenance", json::Value(std::move(provenance)));
    return json::Value(std::move(o));
}

}  // namespace kiv::resolve
