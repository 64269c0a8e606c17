// The version-control interface through which repositories and the resolver reach history, branches and
// remotes without knowing which tool stands behind it, and one history entry as a backend reports it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model/error.hpp"

namespace kiv::repo {

using model::KivError;

struct CommitInfo {
    std::string id;
    std::optional<std::string> parent;  // never filled by the Vesk backend; written as null
    std::string author;
    std::string message;    // lines joined by a line feed
    std::string timestamp;  // the backend's own date text, not parsed

    friend bool operator==(const CommitInfo&, const CommitInfo&) = default;
};

// {"id":…,"parent":…|null,"author":…,"message":…,"timestamp":…}, compact.
std::string commit_info_json(const CommitInfo& info);
// A JSON array of entries in list order; "[]" when empty.
std::string commit_infos_json(const std::vector<CommitInfo>& infos);

// Metadata of a file at a revision, ordered by key bytes.
using FileMetadata = std::map<std::string, std::string>;

// Every operation but remote_url_base takes the repository root (the workspace directory) first. Operations
// do not change the backend; failures come back as KivError values, never as exceptions.
class VcsBackend {
public:
    virtual ~VcsBackend() = default;

    virtual std::expected<void, KivError> init(const std::string& root) const = 0;
    virtual std::expected<std::string, KivError> commit(const std::string& root, const std::string& message,
                                                        const std::string& author) const = 0;
    virtual std::expected<std::string, KivError> read_file_at_ref(const std::string& root, const std::string& file,
                                                                  const std::optional<std::string>& revision) const = 0;
    virtual std::expected<std::vector<CommitInfo>, KivError> log(const std::string& root, const std::string& file,
                                                                 std::uint64_t limit) const = 0;
    virtual std::expected<void, KivError> create_branch(const std::string& root, const std::string& name) const = 0;
    virtual std::expected<void, KivError> switch_branch(const std::string& root, const std::string& name) const = 0;
    virtual std::expected<std::string, KivError> current_branch(const std::string& root) const = 0;
    virtual std::expected<std::string, KivError> head_hash(const std::string& root) const = 0;
    virtual std::expected<std::string, KivError> revert(const std::string& root, const std::string& revision) const = 0;
    virtual std::expected<std::vector<std::string>, KivError> list_branches(const std::string& root) const = 0;
    virtual std::expected<std::string, KivError> resolve_branch_head(const std::string& root,
                                                                     const std::string& branch) const = 0;
    virtual std::expected<void, KivError> add_remote(const std::string& root, const std::string& name,
                                                     const std::string& url) const = 0;
    virtual std::expected<void, KivError> remove_remote(const std::string& root, const std::string& name) const = 0;
    virtual std::expected<std::vector<std::pair<std::string, std::string>>, KivError> list_remotes(
        const std::string& root) const = 0;
    virtual std::expected<void, KivError> push(const std::string& root, const std::optional<std::string>& remote,
                                               const std::optional<std::string>& branch) const = 0;
    virtual std::expected<void, KivError> pull(const std::string& root, const std::optional<std::string>& remote,
                                               const std::optional<std::string>& branch) const = 0;
    virtual std::string remote_url_base() const = 0;
    virtual std::expected<std::optional<FileMetadata>, KivError> file_metadata_at_ref(
        const std::string& root, const std::string& file, const std::string& revision) const = 0;
    virtual std::expected<std::string, KivError> read_provenance_blob(const std::string& root,
                                                                      const std::string& address) const = 0;
};

}  // namespace kiv::repo
