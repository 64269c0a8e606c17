// Resolution of kiv:// URIs under a base directory that holds one repository per subdirectory: the manifest
// a URI names, or a value inside it, at a commit, at a branch's head, at the repository's default branch or
// in the working files; nested kiv:// references followed on request; provenance envelopes; and the list
// of repositories. A Resolver is built for one call and keeps nothing between resolutions.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/value.hpp"
#include "core/model/error.hpp"
#include "core/model/manifest.hpp"
#include "core/model/uri.hpp"
#include "core/repo/server_hook.hpp"
#include "core/repo/vcs.hpp"
#include "core/resolve/provenance.hpp"
#include "core/yaml/value.hpp"

namespace kiv::resolve {

inline constexpr std::uint64_t kDefaultMaxDepth = 10;

// A flag counts as set only when present and true.
struct ResolveOptions {
    std::optional<std::string> branch;
    std::optional<std::string> commit;
    std::optional<std::string> path;  // the query; when absent, the URI's fragment is
    std::optional<bool> recursive;
    std::optional<std::uint64_t> max_depth;  // absent: kDefaultMaxDepth
    std::optional<bool> provenance;
    std::optional<bool> include_blobs;

    // "ResolveOptions { branch: Some(\"b\"), commit: None, ... }", fields in declaration order.
    std::string debug_form() const;
};

// A value selected by a query, a whole manifest, or a manifest with its provenance.
struct ResolveResult {
    std::variant<json::Value, model::Manifest, ResolveEnvelope> content;

    bool is_value() const { return content.index() == 0; }
    bool is_manifest() const { return content.index() == 1; }
    bool is_envelope() const { return content.index() == 2; }
    const json::Value& value() const { return std::get<0>(content); }
    const model::Manifest& manifest() const { return std::get<1>(content); }
    const ResolveEnvelope& envelope() const { return std::get<2>(content); }
};

class Resolver {
public:
    // Makes a new backend for each resolution that needs one.
    using BackendFactory = std::function<std::unique_ptr<repo::VcsBackend>()>;

    // The module's resolver: version control is configured when `base_path`/provider.toml can be read,
    // parsed and validated; each resolution then gets a new Vesk backend from the environment, which may
    // start the local server only as `server` allows. Never fails; the base path is not examined.
    static Resolver create(std::string base_path, repo::ServerStart server);

    // A resolver with its own backend factory and answer to "is version control configured", and an
    // optional fallback default branch for repositories that name none.
    Resolver(std::string base_path, BackendFactory factory, bool vcs_configured,
             std::optional<std::string> default_branch = std::nullopt)
        : base_path_(std::move(base_path)),
          default_branch_(std::move(default_branch)),
          backend_factory_(std::move(factory)),
          vcs_configured_(vcs_configured) {}

    const std::string& base_path() const { return base_path_; }
    bool vcs_configured() const { return vcs_configured_; }

    // A text without the "kiv://" prefix gets it (leading "/" characters dropped first), then is parsed.
    std::expected<ResolveResult, KivError> resolve(std::string_view text, const ResolveOptions& options) const;
    // The value at `query_path`, or the whole manifest as JSON.
    std::expected<json::Value, KivError> query(std::string_view text, std::string_view query_path) const;
    // Names of the subdirectories that hold repository.yaml, in byte order.
    std::expected<std::vector<std::string>, KivError> list_repositories() const;

    // The steps of one resolution.
    std::expected<ResolveResult, KivError> resolve_uri(const model::KivUri& uri, const ResolveOptions& options) const;
    std::expected<ResolveResult, KivError> resolve_uri_single(const model::KivUri& uri,
                                                              const ResolveOptions& options) const;
    // Follows the kiv:// texts in the manifest's properties and references, depth-first in sorted order,
    // merging each nested manifest's properties into a copy of this one. `visited` is shared by the whole
    // resolution: a URI met a second time, by any way, resolves without further recursion.
    std::expected<ResolveResult, KivError> resolve_uri_recursive(const model::KivUri& uri,
                                                                 const ResolveOptions& options, std::uint64_t depth,
                                                                 std::set<std::string>& visited) const;
    // Appends every text inside `value` that begins with "kiv://"; mapping keys and tagged values are skipped.
    static void extract_uris_from_yaml_value(const yaml::Value& value, std::vector<std::string>& out);

private:
    std::string base_path_;
    std::optional<std::string> default_branch_;
    BackendFactory backend_factory_;
    bool vcs_configured_;
};

// The text resolve() parses: unchanged when it begins with "kiv://", else "kiv://" and the text without
// its leading "/" characters.
std::string normalize_uri_text(std::string_view text);

}  // namespace kiv::resolve
