// A repository on disk: a directory of manifests, one per entity, with repository.yaml (the "world" entity)
// at its root, optionally under version control. Built for one call and dropped at its end; every operation
// reads the disk afresh.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model/commit.hpp"
#include "core/model/error.hpp"
#include "core/model/manifest.hpp"
#include "core/model/entity_type.hpp"
#include "core/os/beneath.hpp"
#include "core/repo/vcs.hpp"
#include "core/text/byte_sort.hpp"

namespace kiv::repo {

using model::EntityType;
using model::Manifest;

struct ResolveConfig {
    std::optional<std::string> default_branch;
};

struct CreatedEntity {
    Manifest manifest;
    std::string commit_hash;
};

class Repository {
public:
    static std::expected<Repository, KivError> init(std::string root, std::string name,
                                                    std::unique_ptr<VcsBackend> vcs);
    static std::expected<Repository, KivError> init_optional(std::string root, std::string name,
                                                             std::unique_ptr<VcsBackend> vcs);
    static std::expected<Repository, KivError> open(std::string root, std::unique_ptr<VcsBackend> vcs);
    static std::expected<Repository, KivError> open_optional(std::string root, std::unique_ptr<VcsBackend> vcs);

    const std::string& root() const { return root_; }
    const std::string& name() const { return name_; }
    const VcsBackend* vcs() const { return vcs_.get(); }

    std::expected<std::string, KivError> manifest_path(const EntityType& type, const std::string& entity_id) const;
    static std::expected<void, KivError> ensure_entity_type_dir(const std::string& root, const EntityType& type);

    std::expected<Manifest, KivError> read_manifest(const EntityType& type, const std::string& entity_id) const;
    // As read_manifest, but the file is reached beneath the root by the walk of the writes: the read of a
    // manifest that is then changed and written back.
    std::expected<Manifest, KivError> read_manifest_beneath(const EntityType& type,
                                                            const std::string& entity_id) const;
    std::expected<std::string, KivError> write_manifest(const Manifest& manifest) const;
    std::expected<CreatedEntity, KivError> create_entity(const EntityType& type, const std::string& entity_id,
                                                         const std::string& name, const std::string& author) const;
    std::expected<std::string, KivError> delete_entity(const EntityType& type, const std::string& entity_id,
                                                       const std::string& author) const;
    std::expected<model::Commit, KivError> commit_manifest(Manifest& manifest, const std::string& message,
                                                           const std::string& author,
                                                           std::vector<model::commit::Change> changes) const;
    std::expected<std::vector<std::string>, KivError> list_entities(const EntityType& type) const;
    // The same into `ids` (cleared first): a list kept between listings spares their allocations.
    std::expected<void, KivError> list_entities(const EntityType& type, text::TextList& ids) const;
    std::expected<std::vector<EntityType>, KivError> list_entity_types() const;
    ResolveConfig read_resolve_config() const;

    std::expected<Manifest, KivError> read_manifest_at_ref(const EntityType& type, const std::string& entity_id,
                                                           const std::string& reference) const;
    std::expected<std::vector<CommitInfo>, KivError> history(const EntityType& type, const std::string& entity_id,
                                                             std::uint64_t limit) const;
    std::expected<std::string, KivError> head_hash() const;
    std::expected<std::string, KivError> revert_commit(const std::string& commit, const std::string& author) const;
    std::expected<void, KivError> add_remote(const std::string& name, const std::string& url) const;
    std::expected<void, KivError> remove_remote(const std::string& name) const;
    std::expected<std::vector<std::pair<std::string, std::string>>, KivError> list_remotes() const;
    std::expected<void, KivError> create_branch(const std::string& name) const;
    std::expected<void, KivError> switch_branch(const std::string& name) const;
    std::expected<std::vector<std::string>, KivError> list_branches() const;
    std::expected<void, KivError> push(const std::optional<std::string>& remote,
                                       const std::optional<std::string>& branch) const;
    std::expected<void, KivError> pull(const std::optional<std::string>& remote,
                                       const std::optional<std::string>& branch) const;

private:
    // Refuses an entity id with a "." or ".." piece (InvalidUri), before any disk or backend access.
    std::expected<void, KivError> check_entity_id(const EntityType& type, const std::string& entity_id) const;
    // The entity's manifest path relative to the root, after the id check.
    std::expected<std::string, KivError> relative_manifest_path(const EntityType& type,
                                                                const std::string& entity_id) const;

    // The root opened once per repository object, so that a read and the write that follows it resolve from
    // the same directory.
    std::expected<const os::RootDir*, KivError> tree() const;
    static std::expected<void, KivError> ensure_type_dir(const std::string& root, const EntityType& type,
                                                         const os::RootDir* opened);

    // write_manifest, replacing the file or (for create_entity) creating it exclusively.
    std::expected<std::string, KivError> write_manifest_as(const Manifest& manifest, Manifest::FileWrite mode) const;

    Repository(std::string root, std::string name, std::unique_ptr<VcsBackend> vcs)
        : root_(std::move(root)), name_(std::move(name)), vcs_(std::move(vcs)) {}

    std::string root_;
    std::string name_;
    std::unique_ptr<VcsBackend> vcs_;
    mutable std::optional<os::RootDir> tree_;
};

}  // namespace kiv::repo
