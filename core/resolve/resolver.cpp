#include "core/resolve/resolver.hpp"

#include <algorithm>
#include <utility>

#include "core/os/fs.hpp"
#include "core/repo/provider.hpp"
#include "core/repo/repository.hpp"
#include "core/repo/vcs_vesk.hpp"
#include "core/resolve/query.hpp"
#include "core/text/byte_sort.hpp"
#include "core/text/events.hpp"
#include "core/text/unicode.hpp"
#include "core/yaml/emitter.hpp"
#include "core/yaml/reader.hpp"

namespace kiv::resolve {

namespace {

using text::Level;

constexpr std::string_view kPrefix = "kiv://";

// A flag that is absent counts as false.
bool is_set(const std::optional<bool>& flag) { return flag.value_or(false); }

bool has_kiv_prefix(std::string_view s) { return s.size() >= kPrefix.size() && s.starts_with(kPrefix); }

// Renders an optional text as None or Some("…") with debug quoting, for the options' debug form.
void append_debug_text(std::string& out, const std::optional<std::string>& v) {
    if (!v) {
        out += "None";
        return;
    }
    out += "Some(";
    out += text::debug_quote(*v);
    out += ')';
}

void append_debug_flag(std::string& out, const std::optional<bool>& v) {
    if (!v) out += "None";
    else out += *v ? "Some(true)" : "Some(false)";
}

// "cannot resolve at commit 'c': ..." for a selector that needs a backend when there is none.
KivError no_backend_for(const std::string& uri_text, const std::string& selector) {
    // For commit "c1" the caller passes "at commit 'c1'", giving "cannot resolve at commit 'c1':
    // no version-control backend is configured…".
    return KivError::resolve_failed(uri_text, "cannot resolve " + selector +
                                                  ": no version-control backend is configured. Configure one "
                                                  "with 'kiv backend configure' to use branch/commit selectors.");
}

// The selected value as JSON, by way of its YAML text read back.
std::expected<json::Value, KivError> selected_json(const yaml::Value& selected) {
    // The value is emitted as YAML, read back and converted to JSON; any of the three failures
    // becomes ManifestValidation carrying that step's message.
    auto text = yaml::emit(selected);
    if (!text) return std::unexpected(KivError::manifest_validation(std::move(text.error())));
    auto back = yaml::read_value(*text);
    if (!back) return std::unexpected(KivError::manifest_validation(back.error().message()));
    auto json = model::yaml_to_json_value(*back);
    if (!json) return std::unexpected(KivError::manifest_validation(json.error().message()));
    return std::move(*json);
}

}  // namespace

std::string ResolveOptions::debug_form() const {
    std::string out = "ResolveOptions { branch: ";
    append_debug_text(out, branch);
    out += ", commit: ";
    append_debug_text(out, commit);
    out += ", path: ";
    append_debug_text(out, path);
    out += ", recursive: ";
    append_debug_flag(out, recursive);
    out += ", max_depth: ";
    // max_depth is printed as its number, Some(5), with no quoting.
    out += max_depth ? "Some(" + std::to_string(*max_depth) + ")" : std::string("None");
    out += ", provenance: ";
    append_debug_flag(out, provenance);
    out += ", include_blobs: ";
    append_debug_flag(out, include_blobs);
    out += " }";
    return out;
}

std::string normalize_uri_text(std::string_view text) {
    if (has_kiv_prefix(text)) return std::string(text);
    const std::size_t first = text.find_first_not_of('/');
    std::string out(kPrefix);
    if (first != std::string_view::npos) out += text.substr(first);
    return out;
}

Resolver Resolver::create(std::string base_path, repo::ServerStart server) {
    // Configuration is checked once at creation; the factory captures `server` by value and builds
    // a fresh backend on every call.
    const bool configured = repo::provider::version_control_configured(base_path);
    BackendFactory factory = [server] {
        return std::unique_ptr<repo::VcsBackend>(
            std::make_unique<repo::VeskBackend>(repo::VeskBackend::from_env(server)));
    };
    return Resolver(std::move(base_path), std::move(factory), configured);
}

std::expected<ResolveResult, KivError> Resolver::resolve(std::string_view text, const ResolveOptions& options) const {
    const std::string normalized = normalize_uri_text(text);
    text::emit(Level::Debug, "normalized KIV URI", {{"original_uri", text}, {"normalized_uri", normalized}});
    auto uri = model::KivUri::from_str(normalized);
    // A parse failure is returned as the parser reported it.
    if (!uri) return std::unexpected(std::move(uri.error()));
    return resolve_uri(*uri, options);
}

std::expected<ResolveResult, KivError> Resolver::resolve_uri(const model::KivUri& uri,
                                                             const ResolveOptions& options) const {
    // The guard avoids building the URI text and debug form when no one listens.
    if (text::events_wanted()) {
        const std::string key = uri.to_string();
        const std::string opts = options.debug_form();
        text::emit(Level::Debug, "resolving KIV URI", {{"uri", key}, {"options", opts}});
    }
    // Provenance takes precedence, so recursive is ignored with it. Recursive with include_blobs
    // also goes single: for example, recursive=true with include_blobs=true yields one envelope
    // and no nested following.
    if (is_set(options.provenance)) return resolve_uri_single(uri, options);
    if (is_set(options.recursive) && !is_set(options.include_blobs)) {
        // A fresh visited set for each top-level resolution.
        std::set<std::string> visited;
        return resolve_uri_recursive(uri, options, 0, visited);
    }
    return resolve_uri_single(uri, options);
}

std::expected<ResolveResult, KivError> Resolver::resolve_uri_single(const model::KivUri& uri,
                                                                    const ResolveOptions& options) const {
    std::unique_ptr<repo::VcsBackend> backend;
    // Without configuration the repository is opened with no backend; the rules below treat a null
    // `vcs` as unversioned.
    if (vcs_configured_) backend = backend_factory_();
    auto repository = repo::Repository::open_optional(os::join(base_path_, uri.repository), std::move(backend));
    if (!repository) return std::unexpected(std::move(repository.error()));
    const repo::Repository& repo = *repository;
    const repo::VcsBackend* vcs = repo.vcs();

    const repo::ResolveConfig config = repo.read_resolve_config();

    // An explicit query path overrides the URI's fragment; either way the query is absent only
    // when both are.
    const std::optional<std::string>& query_path = options.path ? options.path : uri.fragment;

    // The revision: an explicit commit, else a branch's head, else the default branch's head, else none.
    std::optional<std::string> revision;
    if (options.commit) {
        text::emit(Level::Debug, "resolve: rule 1 — commit provided", {{"commit", *options.commit}});
        // The commit is taken as given; it is not checked for existence here, so a bad commit
        // fails only when the manifest is read at it.
        if (vcs == nullptr) return std::unexpected(no_backend_for(uri.to_string(), "at commit '" + *options.commit + "'"));
        revision = *options.commit;
    } else if (options.branch) {
        text::emit(Level::Debug, "resolve: rule 2 — branch provided", {{"branch", *options.branch}});
        if (vcs == nullptr) return std::unexpected(no_backend_for(uri.to_string(), "at branch '" + *options.branch + "'"));
        auto head = vcs->resolve_branch_head(repo.root(), *options.branch);
        if (!head) return std::unexpected(std::move(head.error()));
        revision = std::move(*head);
    } else if (const auto& default_branch = config.default_branch ? config.default_branch : default_branch_;
               default_branch) {
        text::emit(Level::Debug, "resolve: rule 3 — using default_branch", {{"default_branch", *default_branch}});
        if (vcs == nullptr) {
            return std::unexpected(no_backend_for(uri.to_string(), "at default branch '" + *default_branch + "'"));
        }
        auto head = vcs->resolve_branch_head(repo.root(), *default_branch);
        if (!head) return std::unexpected(std::move(head.error()));
        revision = std::move(*head);
    } else if (vcs != nullptr) {
        text::emit(Level::Debug, "resolve: rule 4 — no branch, no commit, no default_branch");
        return std::unexpected(KivError::no_ref_selected());
    } else {
        text::emit(Level::Debug, "resolve: unversioned — reading current filesystem state");
    }

    auto manifest = revision ? repo.read_manifest_at_ref(uri.entity_type, uri.entity_id, *revision)
                             : repo.read_manifest(uri.entity_type, uri.entity_id);
    if (!manifest) return std::unexpected(std::move(manifest.error()));

    // include_blobs alone also asks for an envelope, since blobs only exist inside one.
    if (is_set(options.provenance) || is_set(options.include_blobs)) {
        if (query_path) {
            return std::unexpected(KivError::other(
                "provenance envelopes are only supported for full manifest resolution, not subtree query '" +
                *query_path + "'"));
        }
        // Reaching here without a revision means there is no backend, so an envelope cannot be
        // built.
        if (!revision) return std::unexpected(KivError::no_vcs_backend("provenance"));
        // The manifest is moved into the envelope; uri.manifest_path() locates its file relative
        // to the repository root.
        auto envelope = build_envelope(repo.root(), vcs, std::move(*manifest), uri.manifest_path(), *revision,
                                       is_set(options.include_blobs));
        if (!envelope) return std::unexpected(std::move(envelope.error()));
        if (text::events_wanted()) {
            const std::string key = uri.to_string();
            text::emit(Level::Info, "resolved KIV URI with provenance", {{"uri", key}});
        }
        return ResolveResult{std::move(*envelope)};
    }

    // The query walks the manifest's YAML form, with the manifest id used only in messages.
    if (query_path) {
        text::emit(Level::Debug, "applying subtree query", {{"query_path", *query_path}});
        auto value = manifest->to_value();
        if (!value) return std::unexpected(std::move(value.error()));
        auto selected = ManifestQuery::select(*value, *query_path, manifest->id);
        if (!selected) return std::unexpected(std::move(selected.error()));
        // `selected` points into `*value`, which lives only in this block, so the conversion to
        // JSON must happen before returning.
        auto json = selected_json(**selected);
        if (!json) return std::unexpected(std::move(json.error()));
        if (text::events_wanted()) {
            const std::string key = uri.to_string();
            text::emit(Level::Info, "resolved KIV URI with query", {{"uri", key}, {"query_path", *query_path}});
        }
        return ResolveResult{std::move(*json)};
    }

    if (text::events_wanted()) {
        const std::string key = uri.to_string();
        text::emit(Level::Info, "resolved KIV URI (full manifest)", {{"uri", key}});
    }
    return ResolveResult{std::move(*manifest)};
}

std::expected<ResolveResult, KivError> Resolver::resolve_uri_recursive(const model::KivUri& uri,
                                                                       const ResolveOptions& options,
                                                                       std::uint64_t depth,
                                                                       std::set<std::string>& visited) const {
    // With no max_depth the limit is 10. A max_depth of 0 stops at once, because depth 0 is not
    // below it, so the URI resolves singly.
    const std::uint64_t max_depth = options.max_depth.value_or(kDefaultMaxDepth);
    if (depth >= max_depth) {
        if (text::events_wanted()) {
            const std::string d = std::to_string(depth);
            const std::string m = std::to_string(max_depth);
            text::emit(Level::Debug, "reached maximum recursion depth", {{"depth", d}, {"max_depth", m}});
        }
        // At the limit the URI still resolves, but its nested URIs are not followed.
        return resolve_uri_single(uri, options);
    }
    const std::string key = uri.to_string();
    // A URI seen before by any route resolves to its own manifest without merges, which ends
    // cycles such as A→B→A at the second A.
    if (visited.contains(key)) {
        text::emit(Level::Debug, "detected circular reference, stopping recursion", {{"uri", key}});
        return resolve_uri_single(uri, options);
    }
    // Inserted before descending, so the URI is already marked while its nested URIs resolve.
    visited.insert(key);
    if (text::events_wanted()) {
        const std::string d = std::to_string(depth);
        text::emit(Level::Debug, "recursively resolving URI", {{"uri", key}, {"depth", d}});
    }

    auto result = resolve_uri_single(uri, options);
    if (!result) return result;
    // A query path or fragment gives a value, which has no properties to follow.
    if (result->is_value()) {
        text::emit(Level::Debug, "subtree query, skipping recursive resolution");
        return result;
    }
    if (result->is_envelope()) return result;

    const model::Manifest& manifest = result->manifest();
    std::vector<std::string> nested;
    // Both properties and references are scanned, but only properties are merged below.
    for (const auto& [name, value] : manifest.properties) extract_uris_from_yaml_value(value, nested);
    for (const auto& [name, value] : manifest.references) extract_uris_from_yaml_value(value, nested);
    // Sorting then unique leaves each nested URI once in byte order. Order matters because later
    // merges overwrite earlier ones: for the same property name, the URI sorting last wins.
    text::sort_bytewise(nested);
    nested.erase(std::unique(nested.begin(), nested.end()), nested.end());

    if (nested.empty()) {
        text::emit(Level::Debug, "no nested URIs found, returning manifest", {{"uri", key}});
        return result;
    }
    if (text::events_wanted()) {
        const std::string count = std::to_string(nested.size());
        text::emit(Level::Debug, "found nested URIs, resolving recursively", {{"uri", key}, {"count", count}});
    }

    // The manifest is moved out of `result`, which is not used afterwards.
    model::Manifest merged = std::move(std::get<model::Manifest>(result->content));
    for (const std::string& text : nested) {
        auto nested_uri = model::KivUri::from_str(text);
        // An unparsable nested text fails as the parser reports it; a failing nested resolution is
        // wrapped with both URIs.
        if (!nested_uri) return std::unexpected(std::move(nested_uri.error()));
        auto inner = resolve_uri_recursive(*nested_uri, options, depth + 1, visited);
        if (!inner) {
            return std::unexpected(KivError::other("failed to resolve nested URI '" + text + "' while resolving '" +
                                                   key + "': " + inner.error().message()));
        }
        // A nested URI with a fragment resolves to a value, which contributes nothing to the
        // merge.
        if (inner->is_manifest()) {
            // Each nested manifest has already merged its own nested ones, and its properties
            // overwrite same-named properties of this manifest.
            for (auto& [name, value] : std::get<model::Manifest>(inner->content).properties)
                merged.properties.insert_or_assign(name, std::move(value));
        }
    }
    // The outer manifest's references and other fields are kept as they were.
    return ResolveResult{std::move(merged)};
}

void Resolver::extract_uris_from_yaml_value(const yaml::Value& value, std::vector<std::string>& out) {
    // Only plain strings, sequences and mappings are searched; tagged values and other scalars end
    // in the default case.
    switch (value.kind()) {
        case yaml::Kind::String:
            if (has_kiv_prefix(value.as_string())) out.push_back(value.as_string());
            return;
        case yaml::Kind::Sequence:
            for (const auto& item : value.as_sequence()) extract_uris_from_yaml_value(item, out);
            return;
        case yaml::Kind::Mapping:
            for (const auto& entry : value.as_mapping()) extract_uris_from_yaml_value(entry.value, out);
            return;
        default:
            return;
    }
}

std::expected<json::Value, KivError> Resolver::query(std::string_view text, std::string_view query_path) const {
    ResolveOptions options;
    // The path is always set, even when empty, so an empty query_path is refused by the query walk
    // rather than meaning "whole manifest".
    options.path = std::string(query_path);
    auto result = resolve(text, options);
    if (!result) return std::unexpected(std::move(result.error()));
    if (result->is_value()) return std::move(std::get<json::Value>(result->content));
    if (result->is_manifest()) return result->manifest().to_json_value();
    return envelope_json_value(result->envelope());
}

std::expected<std::vector<std::string>, KivError> Resolver::list_repositories() const {
    // An unreadable base directory becomes an Io error.
    auto names = os::list_dirs_holding(base_path_, "repository.yaml");
    if (!names) return std::unexpected(KivError::io(std::move(names.error())));
    // Names that are not valid UTF-8 are dropped before sorting.
    std::erase_if(*names, [](const std::string& name) { return !text::is_valid_utf8(name); });
    text::sort_bytewise(*names);
    return std::move(*names);
}

}  // namespace kiv::resolve
