/*
 * Keeps a repository of manifests as YAML files, one per entity at root/<type>/<id>.yaml, with
 * repository.yaml at the root marking the repository. init writes that world manifest and, given a
 * backend, initializes and commits. open only checks that the file exists. Writes, and reads
 * through read_manifest_beneath, go through a root handle that is opened on first need and cached
 * in tree_. create_entity, delete_entity and commit_manifest change files first and then commit
 * through the optional VcsBackend, reporting "unversioned" without one. Operations that only a
 * backend can do fail with no_vcs_backend when there is none.
 */
#include "core/repo/repository.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "core/model/schema.hpp"
#include "core/model/uri.hpp"
#include "core/os/beneath.hpp"
#include "core/os/fs.hpp"
#include "core/text/byte_sort.hpp"
#include "core/text/events.hpp"
#include "core/text/path_segments.hpp"
#include "core/text/unicode.hpp"
#include "core/yaml/reader.hpp"

namespace kiv::repo {

using model::KivUri;
using text::Level;

namespace {

// Its presence is what init refuses and what open requires.
constexpr std::string_view kWorldFile = "repository.yaml";
// list_entity_types treats a directory as an entity type when it holds this file, or failing that,
// any manifest.
constexpr std::string_view kMarker = ".entity-type";
// Reported in place of a commit hash when no backend is attached.
constexpr std::string_view kUnversioned = "unversioned";

std::unexpected<KivError> io_error(os::IoError e) { return std::unexpected(KivError::io(std::move(e))); }

// A metadata query that follows links. Only a missing path (ENOENT, ENOTDIR) is absent; any other failure
// (a NUL in the path, a directory the caller may not search) is an error naming the path, so that a caller
// is told why instead of being sent down the path for a missing file.
std::expected<bool, KivError> path_exists(std::string_view path) {
    auto found = os::try_exists(path);
    if (!found) return io_error(std::move(found.error()));
    return *found;
}

// Error texts show paths through lossy decoding, so a path that is not valid UTF-8 can still be
// named.
std::string display(std::string_view path) { return text::decode_lossy(path); }

// The name of an opened repository: the root's last component, "unknown" when there is none (the root is
// "/", ".", "..", or ends in one of them) or it is not valid UTF-8.
std::string name_from_root(std::string_view root) {
    const auto last = os::last_component(root);
    if (!last || !text::is_valid_utf8(*last)) return "unknown";
    return std::string(*last);
}

// A directory entry counts as a manifest when its extension (after the last dot, which must not be the
// name's first character) is exactly "yaml"; the stem is the entity id.
std::optional<std::string_view> yaml_stem(std::string_view name) {
    // Examples: "tree.yaml" gives "tree", "a.b.yaml" gives "a.b", ".yaml" gives nothing (dot
    // first), and "x.YAML" or "x.yml" give nothing.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    if (name.substr(dot + 1) != "yaml") return std::nullopt;
    return name.substr(0, dot);
}

// All schema findings go into one error joined by "; ": findings "a" and "b" become "a; b".
std::expected<void, KivError> validate(const Manifest& manifest) {
    auto checked = model::schema::validate_manifest(manifest);
    if (checked) return {};
    std::string joined;
    for (const std::string& finding : checked.error()) {
        if (!joined.empty()) joined += "; ";
        joined += finding;
    }
    return std::unexpected(KivError::manifest_validation(std::move(joined)));
}

// The {default_branch: main} value stored as metadata "kiv", both by init and by the repair in
// read_resolve_config.
yaml::Value default_branch_entry() {
    yaml::Mapping kiv;
    kiv.insert_or_assign(yaml::Value("default_branch"), yaml::Value("main"));
    return yaml::Value(std::move(kiv));
}

// metadata.kiv.default_branch of a repository.yaml read as a plain YAML value, when it is a text.
std::optional<std::string> stored_default_branch(const yaml::Value& doc) {
    const yaml::Value* v = &doc;
    // Each step needs a mapping. A missing key, or a non-mapping on the way, ends the walk with
    // nothing, and only the final value has its tags stripped.
    for (std::string_view key : {"metadata", "kiv", "default_branch"}) {
        if (!v->is_mapping()) return std::nullopt;
        v = v->as_mapping().find(key);
        if (v == nullptr) return std::nullopt;
    }
    while (v->is_tagged()) v = &v->as_tagged().value;
    // A non-text value, such as an integer, counts as absent, which makes read_resolve_config
    // rewrite the entry.
    if (!v->is_string()) return std::nullopt;
    return v->as_string();
}

std::unexpected<KivError> no_backend(std::string operation) {
    return std::unexpected(KivError::no_vcs_backend(std::move(operation)));
}

}  // namespace

std::expected<Repository, KivError> Repository::init(std::string root, std::string name,
                                                     std::unique_ptr<VcsBackend> vcs) {
    // The backend may be null: the repository is then made without version control.
    return init_optional(std::move(root), std::move(name), std::move(vcs));
}

std::expected<Repository, KivError> Repository::init_optional(std::string root, std::string name,
                                                              std::unique_ptr<VcsBackend> vcs) {
    const std::string world_path = os::join(root, kWorldFile);
    auto exists = path_exists(world_path);
    if (!exists) return std::unexpected(std::move(exists.error()));
    // The check comes before anything is created, so an existing repository is left untouched.
    if (*exists) return std::unexpected(KivError::repository_exists(display(root)));

    text::emit(Level::Info, "initializing KIV repository", {{"path", root}, {"repository", name}});
    if (auto r = os::create_dir_all(root); !r) return io_error(std::move(r.error()));
    auto tree = os::RootDir::open(root);
    if (!tree) return io_error(std::move(tree.error()));

    // The world manifest has type "world" and the repository name as its id, in the argument order
    // create_entity uses (repository, type, id, name).
    Manifest world = Manifest::create(name, "world", name, name + " Repository");
    world.metadata.insert_or_assign("kiv", default_branch_entry());
    // Written before the backend is initialized, so the first commit includes repository.yaml. If
    // the backend's init or commit then fails, the file stays, and a second init reports
    // repository_exists.
    if (auto r = world.to_file_beneath(*tree, kWorldFile); !r) return std::unexpected(std::move(r.error()));

    if (vcs) {
        if (auto r = vcs->init(root); !r) return std::unexpected(std::move(r.error()));
        if (auto r = vcs->commit(root, "Initialize " + name + " repository", "kiv-init"); !r)
            return std::unexpected(std::move(r.error()));
    }
    text::emit(Level::Info, "KIV repository initialized successfully", {{"path", root}, {"repository", name}});
    Repository repo(std::move(root), std::move(name), std::move(vcs));
    // The handle used for the first write is kept, so later writes need not reopen the root.
    repo.tree_ = std::move(*tree);
    return repo;
}

std::expected<Repository, KivError> Repository::open(std::string root, std::unique_ptr<VcsBackend> vcs) {
    return open_optional(std::move(root), std::move(vcs));
}

std::expected<Repository, KivError> Repository::open_optional(std::string root, std::unique_ptr<VcsBackend> vcs) {
    // Only presence is checked: repository.yaml is neither read nor validated here, and tree_
    // stays empty until tree() is first called.
    auto exists = path_exists(os::join(root, kWorldFile));
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) return std::unexpected(KivError::repository_not_found(display(root)));
    // The name comes from the root path, not from the world manifest: "/data/atlas" gives "atlas"
    // and "/" gives "unknown".
    std::string name = name_from_root(root);
    text::emit(Level::Debug, "opened KIV repository", {{"path", root}, {"repository", name}});
    return Repository(std::move(root), std::move(name), std::move(vcs));
}

// An id is refused before it reaches any path when one of its '/'-separated pieces is "." or "..", as
// URIs refuse such pieces: the manifest path could otherwise leave the repository.
std::expected<void, KivError> Repository::check_entity_id(const EntityType& type, const std::string& entity_id) const {
    // For example, id "a/../b" is refused with "path segment '..' is not allowed", and the message
    // quotes the URI made from it.
    if (auto dot = text::first_dot_segment(entity_id)) {
        return std::unexpected(KivError::invalid_uri(KivUri::make(name_, type, entity_id).to_string(),
                                                     "path segment '" + std::string(*dot) + "' is not allowed"));
    }
    return {};
}

std::expected<std::string, KivError> Repository::relative_manifest_path(const EntityType& type,
                                                                        const std::string& entity_id) const {
    if (auto ok = check_entity_id(type, entity_id); !ok) return std::unexpected(std::move(ok.error()));
    // The id is checked before any path is built, so every caller of this and manifest_path gets
    // the refusal.
    return KivUri::make(name_, type, entity_id).manifest_path();
}

std::expected<std::string, KivError> Repository::manifest_path(const EntityType& type,
                                                               const std::string& entity_id) const {
    auto rel = relative_manifest_path(type, entity_id);
    if (!rel) return rel;
    return os::join(root_, *rel);
}

std::expected<const os::RootDir*, KivError> Repository::tree() const {
    // Opened on first use and cached. A failed open is not cached, so the next call tries again.
    if (!tree_) {
        auto opened = os::RootDir::open(root_);
        if (!opened) return io_error(std::move(opened.error()));
        tree_ = std::move(*opened);
    }
    return &*tree_;
}

std::expected<void, KivError> Repository::ensure_entity_type_dir(const std::string& root, const EntityType& type) {
    return ensure_type_dir(root, type, nullptr);
}

std::expected<void, KivError> Repository::ensure_type_dir(const std::string& root, const EntityType& type,
                                                          const os::RootDir* opened) {
    const std::string dir = os::join(root, type.str());
    auto exists = path_exists(dir);
    if (!exists) return std::unexpected(std::move(exists.error()));
    // Any existing path returns at once, so a directory made some other way gets no marker here.
    if (*exists) return {};
    // own holds a handle opened just for this call when the caller passed none, as
    // ensure_entity_type_dir does, and is dropped when the call returns.
    std::optional<os::RootDir> own;
    if (opened == nullptr) {
        auto tree = os::RootDir::open(root);
        if (!tree) return io_error(std::move(tree.error()));
        opened = &own.emplace(std::move(*tree));
    }
    if (auto r = opened->create_dir_all(type.str()); !r) return io_error(std::move(r.error()));
    // A concurrent creator may have written the marker first; an existing marker is what we want.
    if (auto r = opened->create_new_file(os::join(type.str(), kMarker), 0666); !r && r.error().os_code != EEXIST)
        return io_error(std::move(r.error()));
    text::emit(Level::Debug, "created entity type directory with marker", {{"entity_type", type.str()}, {"path", dir}});
    return {};
}

std::expected<Manifest, KivError> Repository::read_manifest(const EntityType& type,
                                                            const std::string& entity_id) const {
    // Reads through the plain joined path, unlike read_manifest_beneath, which resolves the file
    // through the root handle.
    auto path = manifest_path(type, entity_id);
    if (!path) return std::unexpected(std::move(path.error()));
    text::emit(Level::Debug, "reading manifest",
               {{"path", *path}, {"entity_type", type.str()}, {"entity_id", entity_id}});
    return Manifest::from_file(*path);
}

std::expected<Manifest, KivError> Repository::read_manifest_beneath(const EntityType& type,
                                                                    const std::string& entity_id) const {
    auto relative = relative_manifest_path(type, entity_id);
    if (!relative) return std::unexpected(std::move(relative.error()));
    text::emit(Level::Debug, "reading manifest",
               {{"path", os::join(root_, *relative)}, {"entity_type", type.str()}, {"entity_id", entity_id}});
    auto tree = this->tree();
    if (!tree) return std::unexpected(std::move(tree.error()));
    return Manifest::from_file_beneath(**tree, *relative);
}

std::expected<std::string, KivError> Repository::write_manifest(const Manifest& manifest) const {
    // Replace overwrites an existing manifest; create_entity uses CreateNew instead.
    return write_manifest_as(manifest, Manifest::FileWrite::Replace);
}

std::expected<std::string, KivError> Repository::write_manifest_as(const Manifest& manifest,
                                                                   Manifest::FileWrite mode) const {
    // The file's place comes only from manifest.id: its entity type picks the directory and the
    // URI gives the path.
    auto uri = KivUri::from_str(manifest.id);
    if (!uri) return std::unexpected(std::move(uri.error()));
    auto tree = this->tree();
    if (!tree) return std::unexpected(std::move(tree.error()));
    if (auto r = ensure_type_dir(root_, uri->entity_type, *tree); !r) return std::unexpected(std::move(r.error()));
    const std::string relative = uri->manifest_path();
    std::string path = os::join(root_, relative);
    text::emit(Level::Debug, "writing manifest", {{"path", path}, {"manifest_id", manifest.id}});
    // The path returned is absolute, joined onto root_, though the write itself used the relative
    // path beneath the handle.
    if (auto r = manifest.to_file_beneath(**tree, relative, mode); !r) return std::unexpected(std::move(r.error()));
    return path;
}

std::expected<CreatedEntity, KivError> Repository::create_entity(const EntityType& type, const std::string& entity_id,
                                                                 const std::string& name,
                                                                 const std::string& author) const {
    // The id is checked first, so a refused id creates no type directory.
    auto path = manifest_path(type, entity_id);
    if (!path) return std::unexpected(std::move(path.error()));
    // The directory comes before the existence test, so a refused creation may still leave it behind.
    auto tree = this->tree();
    if (!tree) return std::unexpected(std::move(tree.error()));
    if (auto r = ensure_type_dir(root_, type, *tree); !r) return std::unexpected(std::move(r.error()));

    Manifest manifest = Manifest::create(name_, type.str(), entity_id, name);
    auto already = [&] {
        return std::unexpected(
            KivError::other("entity '" + entity_id + "' of type '" + type.str() + "' already exists"));
    };
    // This test catches the common duplicate early; the exclusive write below settles races
    // between creators.
    auto exists = path_exists(*path);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (*exists) return already();
    // The version is raised once before validation, so the manifest is validated as it will be
    // stored.
    manifest.version += 1;
    if (auto ok = validate(manifest); !ok) return std::unexpected(std::move(ok.error()));
    // Created exclusively: of two concurrent creations of one entity exactly one writes its manifest.
    if (auto r = write_manifest_as(manifest, Manifest::FileWrite::CreateNew); !r) {
        const auto& cause = r.error().io_cause();
        // Only a ManifestWrite failure caused by EEXIST becomes "already exists"; every other
        // failure passes through unchanged.
        if (r.error().kind() == model::ErrorKind::ManifestWrite && cause && cause->os_code == EEXIST) return already();
        return std::unexpected(std::move(r.error()));
    }

    std::string commit_hash(kUnversioned);
    if (vcs_) {
        // Message example: type "npc", name "Guard", id "guard" gives "Create npc 'Guard'
        // (guard)".
        auto id = vcs_->commit(root_, "Create " + type.str() + " '" + name + "' (" + entity_id + ")", author);
        if (!id) return std::unexpected(std::move(id.error()));
        commit_hash = std::move(*id);
    }
    text::emit(Level::Info, "created entity", {{"manifest_id", manifest.id}, {"commit_hash", commit_hash}});
    return CreatedEntity{std::move(manifest), std::move(commit_hash)};
}

std::expected<std::string, KivError> Repository::delete_entity(const EntityType& type, const std::string& entity_id,
                                                               const std::string& author) const {
    auto relative = relative_manifest_path(type, entity_id);
    if (!relative) return std::unexpected(std::move(relative.error()));
    const std::string path = os::join(root_, *relative);
    auto exists = path_exists(path);
    if (!exists) return std::unexpected(std::move(exists.error()));
    // A missing manifest is reported with the absolute path, decoded for display.
    if (!*exists) return std::unexpected(KivError::manifest_not_found(display(path)));
    // The type directory and its marker stay, also when the directory is left empty. The removal, like
    // every write, stays beneath the root.
    auto tree = this->tree();
    if (!tree) return std::unexpected(std::move(tree.error()));
    if (auto r = (*tree)->remove_file(*relative); !r) return io_error(std::move(r.error()));

    std::string commit_hash(kUnversioned);
    if (vcs_) {
        // The message names the id, not the display name, because the manifest is already gone:
        // "Delete npc 'guard'".
        auto id = vcs_->commit(root_, "Delete " + type.str() + " '" + entity_id + "'", author);
        if (!id) return std::unexpected(std::move(id.error()));
        commit_hash = std::move(*id);
    }
    text::emit(Level::Info, "deleted entity", {{"entity_type", type.str()}, {"entity_id", entity_id}});
    return commit_hash;
}

std::expected<model::Commit, KivError> Repository::commit_manifest(Manifest& manifest, const std::string& message,
                                                                   const std::string& author,
                                                                   std::vector<model::commit::Change> changes) const {
    // Validation sees the manifest as given: a refused one keeps its version and nothing is written.
    if (auto ok = validate(manifest); !ok) return std::unexpected(std::move(ok.error()));
    // The increment lands on the caller's manifest and stays there even if writing, hashing or
    // committing fails afterwards.
    manifest.version += 1;
    if (auto r = write_manifest(manifest); !r) return std::unexpected(std::move(r.error()));
    // Hashes the manifest with its new version, as just written.
    auto manifest_hash = manifest.content_hash();
    if (!manifest_hash) return std::unexpected(std::move(manifest_hash.error()));

    std::optional<std::string> parent;
    std::string vcs_hash(kUnversioned);
    if (vcs_) {
        // HEAD is read before committing, so the parent is the commit this one follows. Without a
        // backend the parent stays empty.
        auto head = vcs_->head_hash(root_);
        if (!head) return std::unexpected(std::move(head.error()));
        parent = std::move(*head);
        auto id = vcs_->commit(root_, message, author);
        if (!id) return std::unexpected(std::move(id.error()));
        vcs_hash = std::move(*id);
    }
    model::Commit commit =
        model::Commit::create(std::move(parent), author, message, std::move(*manifest_hash), std::move(changes));
    // The version text and the event are built only when someone is listening for events.
    if (text::events_wanted()) {
        const std::string version = std::to_string(manifest.version);
        text::emit(Level::Debug, "manifest committed",
                   {{"manifest_id", manifest.id}, {"version", version}, {"kiv_commit_id", commit.id},
                    {"vcs_hash", vcs_hash}});
    }
    return commit;
}

std::expected<std::vector<std::string>, KivError> Repository::list_entities(const EntityType& type) const {
    // Fills a TextList through the overload below and copies it into a vector, keeping the sorted
    // order.
    text::TextList ids;
    if (auto listed = list_entities(type, ids); !listed) return std::unexpected(std::move(listed.error()));
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) out.emplace_back(ids[i]);
    return out;
}

std::expected<void, KivError> Repository::list_entities(const EntityType& type, text::TextList& ids) const {
    // The list is emptied at the start and again on a failed directory read, so a caller never
    // sees a partial result.
    ids.clear();
    const std::string dir = os::join(root_, type.str());
    auto exists = path_exists(dir);
    if (!exists) return std::unexpected(std::move(exists.error()));
    // A missing type directory is reported as entity_type_not_found, not as an empty list.
    if (!*exists) return std::unexpected(KivError::entity_type_not_found(type.str()));
    auto read = os::for_each_name(dir, [&](std::string_view name) {
        auto stem = yaml_stem(name);
        // Names that are not valid UTF-8 are skipped; "a.yaml" adds "a".
        if (stem && text::is_valid_utf8(name)) ids.push_back(*stem);
    });
    if (!read) {
        ids.clear();
        return io_error(std::move(read.error()));
    }
    // Byte order: "B" sorts before "a".
    ids.sort_bytewise();
    return {};
}

std::expected<std::vector<EntityType>, KivError> Repository::list_entity_types() const {
    // Only a failure to list the root fails the call; problems inside a single entry only leave
    // that entry out.
    auto names = os::list_dir(root_);
    if (!names) return io_error(std::move(names.error()));

    std::vector<std::string> kept;
    for (std::string& name : *names) {
        // Hidden names, "target" and names that are not valid UTF-8 are never types.
        if (name.starts_with('.') || name == "target" || !text::is_valid_utf8(name)) continue;
        const std::string dir = os::join(root_, name);
        if (!os::is_directory(dir)) continue;
        // The marker is enough; without it, a directory counts only if it holds at least one name
        // ending in ".yaml".
        bool typed = os::exists(os::join(dir, kMarker));
        if (!typed) {
            // An unreadable directory is left out rather than failing the whole listing.
            auto inside = os::list_dir(dir);
            typed = inside && std::any_of(inside->begin(), inside->end(),
                                          [](const std::string& n) { return yaml_stem(n).has_value(); });
        }
        if (typed) kept.push_back(std::move(name));
    }
    text::sort_bytewise(kept);

    std::vector<EntityType> types;
    types.reserve(kept.size());
    for (std::string& name : kept) types.push_back(EntityType::unchecked(std::move(name)));
    return types;
}

// Never fails: each failure below is logged at debug level and falls back to a default
// ResolveConfig.
ResolveConfig Repository::read_resolve_config() const {
    const std::string path = os::join(root_, kWorldFile);
    if (!os::exists(path)) {
        text::emit(Level::Debug, "no repository.yaml or repository.yaml found, using default ResolveConfig");
        return {};
    }
    auto text = os::read_utf8_file(path);
    if (!text) {
        text::emit(Level::Debug, "failed to read config, using default ResolveConfig",
                   {{"path", path}, {"error", text.error().message()}});
        return {};
    }
    auto doc = yaml::read_value(*text);
    if (!doc) {
        text::emit(Level::Debug, "failed to parse config, using default ResolveConfig",
                   {{"path", path}, {"error", doc.error().message()}});
        return {};
    }
    // A stored branch is returned as found, with nothing written.
    if (auto branch = stored_default_branch(*doc)) return ResolveConfig{std::move(branch)};

    text::emit(Level::Debug, "kiv metadata not found, auto-creating with default_branch = 'main'", {{"path", path}});
    // Read again by the walk that the rewrite takes, so a file reached through a link out of the
    // repository is never copied into it.
    auto tree = this->tree();
    // A failed root open becomes an ordinary read error, so the one check below handles both
    // cases.
    auto manifest = tree ? Manifest::from_file_beneath(**tree, kWorldFile)
                         : std::expected<Manifest, KivError>(std::unexpect, std::move(tree.error()));
    if (!manifest) {
        text::emit(Level::Debug, "failed to read manifest, using default ResolveConfig",
                   {{"path", path}, {"error", manifest.error().message()}});
        return {};
    }
    // The whole "kiv" entry is replaced; the file is rewritten through a temporary file and a rename, so a
    // failed write leaves the old repository.yaml in place.
    manifest->metadata.insert_or_assign("kiv", default_branch_entry());
    if (auto r = manifest->to_file_beneath(**tree, kWorldFile); !r) {
        text::emit(Level::Debug, "failed to write kiv metadata, using default ResolveConfig",
                   {{"path", path}, {"error", r.error().message()}});
        return {};
    }
    // Matches the entry just written.
    return ResolveConfig{std::string("main")};
}

std::expected<Manifest, KivError> Repository::read_manifest_at_ref(const EntityType& type,
                                                                   const std::string& entity_id,
                                                                   const std::string& reference) const {
    auto file = relative_manifest_path(type, entity_id);
    if (!file) return std::unexpected(std::move(file.error()));
    text::emit(Level::Debug, "reading manifest at ref", {{"file_path", *file}, {"reference", reference}});
    // The id is checked and the event emitted before the backend test, so a bad id reports
    // invalid_uri even without a backend.
    if (!vcs_) return no_backend("read manifest at ref");
    auto text = vcs_->read_file_at_ref(root_, *file, reference);
    if (!text) return std::unexpected(std::move(text.error()));
    // The text at the reference is parsed but not schema-validated here.
    return Manifest::from_yaml(*text);
}

std::expected<std::vector<CommitInfo>, KivError> Repository::history(const EntityType& type,
                                                                     const std::string& entity_id,
                                                                     std::uint64_t limit) const {
    auto file = relative_manifest_path(type, entity_id);
    if (!file) return std::unexpected(std::move(file.error()));
    if (!vcs_) return no_backend("view history");
    // The relative manifest path and the limit go to the backend unchanged.
    return vcs_->log(root_, *file, limit);
}

std::expected<std::string, KivError> Repository::head_hash() const {
    if (!vcs_) return no_backend("read HEAD hash");
    return vcs_->head_hash(root_);
}

std::expected<std::string, KivError> Repository::revert_commit(const std::string& commit,
                                                               const std::string& author) const {
    if (!vcs_) return no_backend("revert commit");
    auto reverted = vcs_->revert(root_, commit);
    // A failed revert is returned as it is, with no event.
    if (!reverted) return reverted;
    text::emit(Level::Info, "commit reverted", {{"commit", commit}, {"revert", *reverted}, {"author", author}});
    return reverted;
}

// Like the branch, push and pull calls below, this only forwards to the backend with root_;
// without one it fails naming the operation.
std::expected<void, KivError> Repository::add_remote(const std::string& name, const std::string& url) const {
    if (!vcs_) return no_backend("add remote");
    return vcs_->add_remote(root_, name, url);
}

std::expected<void, KivError> Repository::remove_remote(const std::string& name) const {
    if (!vcs_) return no_backend("remove remote");
    return vcs_->remove_remote(root_, name);
}

std::expected<std::vector<std::pair<std::string, std::string>>, KivError> Repository::list_remotes() const {
    if (!vcs_) return no_backend("list remotes");
    return vcs_->list_remotes(root_);
}

std::expected<void, KivError> Repository::create_branch(const std::string& name) const {
    if (!vcs_) return no_backend("create branch");
    return vcs_->create_branch(root_, name);
}

std::expected<void, KivError> Repository::switch_branch(const std::string& name) const {
    if (!vcs_) return no_backend("switch branch");
    return vcs_->switch_branch(root_, name);
}

std::expected<std::vector<std::string>, KivError> Repository::list_branches() const {
    if (!vcs_) return no_backend("list branches");
    return vcs_->list_branches(root_);
}

// When remote or branch is empty it is passed on empty, and the backend chooses what that means.
std::expected<void, KivError> Repository::push(const std::optional<std::string>& remote,
                                               const std::optional<std::string>& branch) const {
    if (!vcs_) return no_backend("push");
    return vcs_->push(root_, remote, branch);
}

std::expected<void, KivError> Repository::pull(const std::optional<std::string>& remote,
                                               const std::optional<std::string>& branch) const {
    if (!vcs_) return no_backend("pull");
    return vcs_->pull(root_, remote, branch);
}

}  // namespace kiv::repo
