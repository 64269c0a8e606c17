// The version-control backend over the Vesk command-line tool: every operation runs the tool through the
// command runner and reads what it prints, except the remotes, which live in .vesk/remotes.toml.
#pragma once

#include <expected>
#include <string>

#include "core/repo/server_hook.hpp"
#include "core/repo/vcs.hpp"

namespace kiv::repo {

// A final, copyable backend that holds only a URL base and a workspace id. Every operation but
// clone_repo and remote_url_base works on the root it is given, so one object can serve any number
// of workspaces. from_env returns it by value.
class VeskBackend final : public VcsBackend {
public:
    // Both strings are stored as given; neither the URL base nor the id is checked here.
    VeskBackend(std::string url_base, std::string workspace_id)
        : url_base_(std::move(url_base)), workspace_id_(std::move(workspace_id)) {}

    // Environment, KIV_INIT_BASE_DIR/provider.toml, the kiv home's provider.toml, then the defaults. Never fails.
    // With ServerStart::Allowed and KIV_DIR set, first makes sure the local server runs (server_hook.hpp).
    static VeskBackend from_env(ServerStart server);
    // Clones `url` into `dest` without a working directory; no backend object is needed.
    static std::expected<void, KivError> clone_repo(const std::string& url, const std::string& dest);

    const std::string& url_base() const { return url_base_; }
    const std::string& workspace_id() const { return workspace_id_; }

    // Creates the repository on the server named by url_base_, then clones it into root; if
    // creation fails, nothing is cloned.
    std::expected<void, KivError> init(const std::string& root) const override;
    std::expected<std::string, KivError> commit(const std::string& root, const std::string& message,
                                                const std::string& author) const override;
    std::expected<std::string, KivError> read_file_at_ref(const std::string& root, const std::string& file,
                                                          const std::optional<std::string>& revision) const override;
    std::expected<std::vector<CommitInfo>, KivError> log(const std::string& root, const std::string& file,
                                                         std::uint64_t limit) const override;
    std::expected<void, KivError> create_branch(const std::string& root, const std::string& name) const override;
    std::expected<void, KivError> switch_branch(const std::string& root, const std::string& name) const override;
    std::expected<std::string, KivError> current_branch(const std::string& root) const override;
    std::expected<std::string, KivError> head_hash(const std::string& root) const override;
    std::expected<std::string, KivError> revert(const std::string& root, const std::string& revision) const override;
    std::expected<std::vector<std::string>, KivError> list_branches(const std::string& root) const override;
    std::expected<std::string, KivError> resolve_branch_head(const std::string& root,
                                                             const std::string& branch) const override;
    std::expected<void, KivError> add_remote(const std::string& root, const std::string& name,
                                             const std::string& url) const override;
    std::expected<void, KivError> remove_remote(const std::string& root, const std::string& name) const override;
    std::expected<std::vector<std::pair<std::string, std::string>>, KivError> list_remotes(
        const std::string& root) const override;
    std::expected<void, KivError> push(const std::string& root, const std::optional<std::string>& remote,
                                       const std::optional<std::string>& branch) const override;
    std::expected<void, KivError> pull(const std::string& root, const std::optional<std::string>& remote,
                                       const std::optional<std::string>& branch) const override;
    // The only operation without a root: it returns a copy of the stored URL base.
    std::string remote_url_base() const override { return url_base_; }
    std::expected<std::optional<FileMetadata>, KivError> file_metadata_at_ref(
        const std::string& root, const std::string& file, const std::string& revision) const override;
    std::expected<std::string, KivError> read_provenance_blob(const std::string& root,
                                                              const std::string& address) const override;

private:
    std::string url_base_;
    // Passed to repository creation as --id; no other operation in this backend reads it.
    std::string workspace_id_;
};

}  // namespace kiv::repo
