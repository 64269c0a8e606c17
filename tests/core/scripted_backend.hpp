// A version-control backend for tests: answers from tables the test fills in and records every call, so
// a test sees which revision was read, which metadata and blobs were asked for, and in what order.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/repo/vcs.hpp"

namespace kiv::test {

using kiv::model::KivError;
using kiv::repo::CommitInfo;
using kiv::repo::FileMetadata;

// Holds the tables a test fills before making backends. Each backend reads them by reference, so
// the Script must outlive every backend made from it, and a change to a table shows in the very
// next call. Every entry holds either a value or an error, and the backend returns it as it
// stands.
struct Script {
    // branch -> head revision (or the failure the backend reports)
    std::map<std::string, std::expected<std::string, KivError>> heads;
    // (file, revision) -> file text
    std::map<std::pair<std::string, std::string>, std::expected<std::string, KivError>> files;
    // (file, revision) -> metadata; a missing pair reports no metadata
    std::map<std::pair<std::string, std::string>, std::expected<std::optional<FileMetadata>, KivError>> metadata;
    // address -> blob text
    std::map<std::string, std::expected<std::string, KivError>> blobs;
    // "op arg arg ..." for every call, in order
    mutable std::vector<std::string> calls;
    // how many backends the factory made
    mutable int made = 0;
};

// Each answered method first appends one line to Script::calls and then looks up its table. An
// absent key gives a VCS error, except in metadata, where it gives a successful empty answer. The
// leading string argument of every method is ignored, so answers depend only on the tables.
class ScriptedBackend final : public kiv::repo::VcsBackend {
public:
    // Only a reference is kept; calls and made are mutable, so a backend holding a const Script
    // can still record.
    explicit ScriptedBackend(const Script& script) : s_(script) {}

    std::expected<std::string, KivError> resolve_branch_head(const std::string&,
                                                             const std::string& branch) const override {
        // The call is logged before the lookup, so lookups that fail appear in the log too.
        s_.calls.push_back("resolve_branch_head " + branch);
        auto it = s_.heads.find(branch);
        // An unscripted branch "main" gives the error text "no commits found on branch 'main'".
        if (it == s_.heads.end()) return std::unexpected(KivError::vcs("no commits found on branch '" + branch + "'"));
        return it->second;
    }
    std::expected<std::string, KivError> read_file_at_ref(const std::string&, const std::string& file,
                                                          const std::optional<std::string>& revision) const override {
        // An absent revision is logged as "-", for example "read_file_at_ref a.yaml -", but is
        // looked up as the empty revision, so a test scripts that read under the key (file, "").
        s_.calls.push_back("read_file_at_ref " + file + " " + revision.value_or("-"));
        auto it = s_.files.find({file, revision.value_or("")});
        if (it == s_.files.end()) return std::unexpected(KivError::vcs("no file " + file));
        return it->second;
    }
    std::expected<std::optional<FileMetadata>, KivError> file_metadata_at_ref(
        const std::string&, const std::string& file, const std::string& revision) const override {
        s_.calls.push_back("file_metadata_at_ref " + file + " " + revision);
        auto it = s_.metadata.find({file, revision});
        // A missing pair is a success holding no metadata, not an error, unlike the other three
        // lookups.
        if (it == s_.metadata.end()) return std::optional<FileMetadata>();
        // A scripted entry is returned as it stands, whether it holds metadata, no metadata or an
        // error.
        return it->second;
    }
    std::expected<std::string, KivError> read_provenance_blob(const std::string&,
                                                              const std::string& address) const override {
        s_.calls.push_back("read_provenance_blob " + address);
        auto it = s_.blobs.find(address);
        if (it == s_.blobs.end()) return std::unexpected(KivError::vcs("no blob " + address));
        return it->second;
    }

    // Nothing below is used by resolution; each refuses loudly so a stray call shows up in a test.
    std::expected<void, KivError> init(const std::string&) const override { return refuse<void>("init"); }
    std::expected<std::string, KivError> commit(const std::string&, const std::string&,
                                                const std::string&) const override {
        return refuse<std::string>("commit");
    }
    std::expected<std::vector<CommitInfo>, KivError> log(const std::string&, const std::string&,
                                                         std::uint64_t) const override {
        return refuse<std::vector<CommitInfo>>("log");
    }
    std::expected<void, KivError> create_branch(const std::string&, const std::string&) const override {
        return refuse<void>("create_branch");
    }
    std::expected<void, KivError> switch_branch(const std::string&, const std::string&) const override {
        return refuse<void>("switch_branch");
    }
    std::expected<std::string, KivError> current_branch(const std::string&) const override {
        return refuse<std::string>("current_branch");
    }
    std::expected<std::string, KivError> head_hash(const std::string&) const override {
        return refuse<std::string>("head_hash");
    }
    std::expected<std::string, KivError> revert(const std::string&, const std::string&) const override {
        return refuse<std::string>("revert");
    }
    std::expected<std::vector<std::string>, KivError> list_branches(const std::string&) const override {
        return refuse<std::vector<std::string>>("list_branches");
    }
    std::expected<void, KivError> add_remote(const std::string&, const std::string&,
                                             const std::string&) const override {
        return refuse<void>("add_remote");
    }
    std::expected<void, KivError> remove_remote(const std::string&, const std::string&) const override {
        return refuse<void>("remove_remote");
    }
    std::expected<std::vector<std::pair<std::string, std::string>>, KivError> list_remotes(
        const std::string&) const override {
        return refuse<std::vector<std::pair<std::string, std::string>>>("list_remotes");
    }
    std::expected<void, KivError> push(const std::string&, const std::optional<std::string>&,
                                       const std::optional<std::string>&) const override {
        return refuse<void>("push");
    }
    std::expected<void, KivError> pull(const std::string&, const std::optional<std::string>&,
                                       const std::optional<std::string>&) const override {
        return refuse<void>("pull");
    }
    // This is the one method outside resolution that answers instead of refusing, and it logs
    // nothing.
    std::string remote_url_base() const override { return "scripted://"; }

private:
    // Logs "unexpected <op>" among the normal calls, so a test comparing the whole log fails on
    // it, and returns a VCS error naming the operation.
    template <class T>
    std::expected<T, KivError> refuse(const char* op) const {
        s_.calls.push_back(std::string("unexpected ") + op);
        return std::unexpected(KivError::vcs(std::string("unexpected call: ") + op));
    }

    // A reference, never a copy: the Script must outlive this backend.
    const Script& s_;
};

}  // namespace kiv::test
