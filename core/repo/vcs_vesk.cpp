/*
 * Implements the backend by running the command-line tool as a child process for each operation
 * and turning what it prints into results through the parsing helpers. Three local helpers share
 * the path checks and the passing on of errors: run_in returns the output for the caller to parse,
 * run_dropping_output reports only success, and run_into_temp_file reads content that the tool
 * writes to a file. Every tool command in this file carries the non-interactive flag. init must
 * create the server repository before cloning it. Remote operations do not run the tool at all;
 * they go to the remotes helpers.
 */
#include "core/repo/vcs_vesk.hpp"

#include "core/os/fs.hpp"
#include "core/repo/vesk_naming.hpp"
#include "core/repo/vesk_parse.hpp"
#include "core/repo/vesk_remotes.hpp"
#include "core/repo/vesk_runner.hpp"
#include "core/text/unicode.hpp"

namespace kiv::repo {

namespace {

// Passed on every command built here; run_into_temp_file appends it after the output path it adds.
constexpr const char* kNonInteractive = "--non-interactive";

// A path with a NUL byte is reported as an I/O error, while tool failures and bad Unicode come
// back as Vcs errors.
KivError nul_in_path() { return KivError::io(os::nul_in_path_error()); }

// A path that becomes a command word must be the path itself: one that is not valid Unicode is refused
// rather than replaced by something that names another directory.
std::expected<void, KivError> check_path_word(std::string_view what, const std::string& path) {
    // The NUL check comes first, so a path that has a NUL byte and is also invalid UTF-8 still
    // gets the I/O error.
    if (os::has_nul(path)) return std::unexpected(nul_in_path());
    // For example, with what = "repository root" the message reads "repository root is not valid
    // Unicode: " followed by the debug-quoted path.
    if (!text::is_valid_utf8(path))
        return std::unexpected(KivError::vcs(std::string(what) + " is not valid Unicode: " + text::debug_quote(path)));
    return {};
}

// Runs a command with the repository root as working directory.
std::expected<std::string, KivError> run_in(const std::string& root, std::vector<std::string> args) {
    // Only the root is checked here. The other arguments go to the runner as given, so callers
    // that put paths into them check those paths themselves.
    if (os::has_nul(root)) return std::unexpected(nul_in_path());
    return VeskProcessRunner::run(args, root);
}

// Used where the tool's printed text carries nothing the caller needs; only a failure is passed
// on, unchanged.
std::expected<void, KivError> run_dropping_output(const std::string& root, std::vector<std::string> args) {
    auto out = run_in(root, std::move(args));
    if (!out) return std::unexpected(std::move(out.error()));
    return {};
}

// The tool writes the content into a file it creates in a directory made for this run; we read it back, and
// the directory goes away with the file either way.
std::expected<std::string, KivError> run_into_temp_file(const std::string& root, std::string_view prefix,
                                                        std::vector<std::string> args,
                                                        const std::string& failure_prefix) {
    // The root is checked before the temporary file is created, so a bad root creates nothing.
    if (os::has_nul(root)) return std::unexpected(nul_in_path());
    // If the temporary file cannot be made, that error is returned as is and the tool never runs.
    auto temp = TempOutputFile::create(prefix);
    if (!temp) return std::unexpected(std::move(temp.error()));
    // The path comes right after the caller's last argument, which is "--output" in both callers,
    // so it becomes that flag's value; the non-interactive flag follows it.
    args.push_back(temp->path());
    args.push_back(kNonInteractive);
    // What the tool prints is ignored; only its failure counts, because the content comes from the
    // file.
    if (auto out = VeskProcessRunner::run(args, root); !out) return std::unexpected(std::move(out.error()));
    auto text = os::read_utf8_file(temp->path());
    // failure_prefix ends in "from ", so the message reads "<prefix><temp path>: <reason>", with
    // the reason worded relative to that path.
    if (!text)
        return std::unexpected(
            KivError::vcs(failure_prefix + temp->path() + ": " + text.error().message_beside(temp->path())));
    return std::move(*text);
}

std::expected<std::string, KivError> head_of(const std::string& root, std::vector<std::string> args,
                                             const std::string& none_message, const std::string& unparsed_prefix) {
    auto out = run_in(root, std::move(args));
    if (!out) return std::unexpected(std::move(out.error()));
    // Output that is empty or only white space means there is no history entry. It is reported
    // with the caller's none_message, not as a parse failure.
    if (text::trim_white_space(*out).empty()) return std::unexpected(KivError::vcs(none_message));
    // If head_signature finds no identifier, the full untrimmed output is appended to
    // unparsed_prefix.
    if (auto sig = vesk_parse::head_signature(*out)) return std::move(*sig);
    return std::unexpected(KivError::vcs(unparsed_prefix + *out));
}

}  // namespace

// Derives the repository name, its URL under url_base_ and the server directory from the root. The
// root and the server path both become command arguments, so both are checked before anything
// runs.
std::expected<void, KivError> VeskBackend::init(const std::string& root) const {
    if (auto ok = check_path_word("repository root", root); !ok) return ok;
    const std::string name = vesk_naming::repository_name(root);
    const std::string url = vesk_naming::repository_url(url_base_, name);
    const std::string server = vesk_naming::server_path(root, name);
    if (auto ok = check_path_word("server path", server); !ok) return ok;

    // Both steps run with no working directory, because the root is an argument here and not the
    // place the command runs; the workspace id goes in as --id.
    auto created = VeskProcessRunner::run(
        {"repository", "create", url, "--id", workspace_id_, "--repository", server, kNonInteractive}, std::nullopt);
    // A creation failure is wrapped with the URL and stops init before any clone is tried.
    if (!created)
        return std::unexpected(
            KivError::vcs("failed to create vesk repository '" + url + "': " + created.error().message()));
    // Runs only after creation succeeded; its failure is wrapped with the debug-quoted root.
    auto cloned = VeskProcessRunner::run({"clone", url, root, kNonInteractive}, std::nullopt);
    if (!cloned)
        return std::unexpected(KivError::vcs("failed to clone vesk repository to " + text::debug_quote(root) + ": " +
                                             cloned.error().message()));
    return {};
}

// Static, so it uses no URL base or workspace id: the URL is passed as given and only the
// destination is checked. Unlike init, the runner's error is returned without wrapping.
std::expected<void, KivError> VeskBackend::clone_repo(const std::string& url, const std::string& dest) {
    if (auto ok = check_path_word("clone destination", dest); !ok) return ok;
    auto out = VeskProcessRunner::run({"clone", url, dest, kNonInteractive}, std::nullopt);
    if (!out) return std::unexpected(std::move(out.error()));
    return {};
}

std::expected<std::string, KivError> VeskBackend::commit(const std::string& root, const std::string& message,
                                                         const std::string& author) const {
    // Staging runs first, in the root; if it fails, the commit is never attempted.
    if (auto staged = run_dropping_output(root, {"stage", "--scan", ".", kNonInteractive}); !staged)
        return std::unexpected(std::move(staged.error()));
    // The tool's output is parsed for the new revision's identifier; a run failure is returned
    // unchanged.
    auto out = run_in(root, {"revision", "commit", message, "--identity", author, kNonInteractive});
    if (!out) return out;
    return vesk_parse::commit_identifier(*out);
}

std::expected<std::string, KivError> VeskBackend::read_file_at_ref(const std::string& root, const std::string& file,
                                                                   const std::optional<std::string>& revision) const {
    // With no revision, the working-copy file is read straight from disk under the root, without
    // the tool.
    if (!revision) {
        // The NUL check on the joined path covers both the root and the file name.
        const std::string path = os::join(root, file);
        if (os::has_nul(path)) return std::unexpected(nul_in_path());
        auto text = os::read_utf8_file(path);
        if (!text)
            return std::unexpected(KivError::vcs("failed to read " + path + ": " + text.error().message_beside(path)));
        return std::move(*text);
    }
    // For example, file "a.yaml" at revision "r1" fails as "failed to read a.yaml at revision r1
    // from <temp path>: <reason>".
    return run_into_temp_file(root, "file-at-ref", {"file", "write", "--path", file, "--revision", *revision, "--output"},
                              "failed to read " + file + " at revision " + *revision + " from ");
}

std::expected<std::vector<CommitInfo>, KivError> VeskBackend::log(const std::string& root, const std::string& /*file*/,
                                                                  std::uint64_t limit) const {
    // The history is the workspace's: the tool is not asked for one file's.
    auto out = run_in(root, {"history", std::to_string(limit), kNonInteractive});
    if (!out) return std::unexpected(std::move(out.error()));
    return vesk_parse::log_entries(*out);
}

std::expected<void, KivError> VeskBackend::create_branch(const std::string& root, const std::string& name) const {
    return run_dropping_output(root, {"branch", "create", name, kNonInteractive});
}

std::expected<void, KivError> VeskBackend::switch_branch(const std::string& root, const std::string& name) const {
    return run_dropping_output(root, {"branch", "switch", name, kNonInteractive});
}

std::expected<std::string, KivError> VeskBackend::current_branch(const std::string& root) const {
    // The branch name is returned exactly as the tool printed it, with no trimming or parsing.
    return run_in(root, {"branch", "show", kNonInteractive});
}

std::expected<std::string, KivError> VeskBackend::head_hash(const std::string& root) const {
    // Asks for one history entry and takes its signature as the head; an empty history gives the
    // "no commits" error.
    return head_of(root, {"history", "1", kNonInteractive}, "no commits in vesk workspace",
                   "failed to parse signature from vesk history: ");
}

std::expected<std::string, KivError> VeskBackend::revert(const std::string& root, const std::string& revision) const {
    auto out = run_in(root, {"revision", "revert", revision, kNonInteractive});
    if (!out) return out;
    // revert_identifier picks the new revision out of the tool's output.
    return vesk_parse::revert_identifier(*out);
}

std::expected<std::vector<std::string>, KivError> VeskBackend::list_branches(const std::string& root) const {
    auto out = run_in(root, {"branch", "list", kNonInteractive});
    if (!out) return std::unexpected(std::move(out.error()));
    return vesk_parse::branch_names(*out);
}

std::expected<std::string, KivError> VeskBackend::resolve_branch_head(const std::string& root,
                                                                      const std::string& branch) const {
    // Works like head_hash but limited to one branch, and names that branch in both error
    // messages.
    return head_of(root, {"history", "1", "--branch", branch, kNonInteractive},
                   "no commits found on branch '" + branch + "'",
                   "failed to parse signature from vesk history on branch '" + branch + "': ");
}

std::expected<void, KivError> VeskBackend::add_remote(const std::string& root, const std::string& name,
                                                      const std::string& url) const {
    // The remote operations only edit the remotes file under the root; the remote operations
    // ignore url_base_ and workspace_id_.
    return vesk_remotes::add(root, name, url);
}

std::expected<void, KivError> VeskBackend::remove_remote(const std::string& root, const std::string& name) const {
    return vesk_remotes::remove(root, name);
}

std::expected<std::vector<std::pair<std::string, std::string>>, KivError> VeskBackend::list_remotes(
    const std::string& root) const {
    return vesk_remotes::list(root);
}

std::expected<void, KivError> VeskBackend::push(const std::string& root, const std::optional<std::string>& /*remote*/,
                                                const std::optional<std::string>& branch) const {
    // The remote argument is ignored; only the branch decides the target.
    std::string target;
    if (branch) {
        target = *branch;
    } else {
        // Pushing never fails for want of a current branch.
        auto current = current_branch(root);
        // Any failure of current_branch, not only a missing branch, falls back to "main". A name
        // that was read is used exactly as printed.
        target = current ? std::move(*current) : "main";
    }
    // The target branch is pushed with the fast-forward-merge flag.
    return run_dropping_output(root, {"branch", "push", target, "--fast-forward-merge", kNonInteractive});
}

std::expected<void, KivError> VeskBackend::pull(const std::string& root, const std::optional<std::string>& /*remote*/,
                                                const std::optional<std::string>& /*branch*/) const {
    // Both the remote and the branch are ignored; pull is always one sync of the workspace with
    // --reset.
    return run_dropping_output(root, {"sync", kNonInteractive, "--reset"});
}

std::expected<std::optional<FileMetadata>, KivError> VeskBackend::file_metadata_at_ref(
    const std::string& root, const std::string& file, const std::string& revision) const {
    auto out = run_in(root, {"file", "metadata", "get", file, "--revision", revision, kNonInteractive});
    if (!out) return std::unexpected(std::move(out.error()));
    // file_metadata decides whether the output holds metadata (a map) or nothing (absent).
    return vesk_parse::file_metadata(*out);
}

std::expected<std::string, KivError> VeskBackend::read_provenance_blob(const std::string& root,
                                                                       const std::string& address) const {
    // For example, address "x" fails as "failed to read hydrated provenance blob x from <temp
    // path>: <reason>".
    return run_into_temp_file(root, "provenance-blob", {"file", "write", "--address", address, "--output"},
                              "failed to read hydrated provenance blob " + address + " from ");
}

}  // namespace kiv::repo
