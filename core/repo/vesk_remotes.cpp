#include "core/repo/vesk_remotes.hpp"

#include <cerrno>

#include "core/os/beneath.hpp"
#include "core/os/fs.hpp"
#include "core/repo/toml/table.hpp"
#include "core/text/unicode.hpp"

namespace kiv::repo::vesk_remotes {

namespace {

KivError unreadable_error(const std::string& path, const std::string& problem) {
    return KivError::vcs("remotes file " + path + " cannot be read: " + problem +
                         "; fix or remove it before changing remotes");
}

constexpr std::string_view kDir = ".vesk";
constexpr std::string_view kFile = ".vesk/remotes.toml";
// Beside the file: held around every read-change-write, so concurrent changes are applied one after the
// other instead of the last writer dropping the others' remotes.
constexpr std::string_view kLock = ".vesk/remotes.toml.lock";

KivError vcs_error(const os::IoError& e) { return KivError::vcs(e.message()); }

// What a read of the file gave: only a missing file (or directory on its way) means no file; any other
// failure makes it unreadable, so a change is refused instead of reported done.
ReadOutcome outcome_of(std::expected<std::string, os::IoError> text, const std::string& path) {
    ReadOutcome outcome;
    if (!text && text.error().means_absent()) return outcome;
    outcome.state = ReadOutcome::State::Unreadable;
    if (!text) {
        outcome.problem = text.error().message_beside(path);
        return outcome;
    }
    auto table = read_toml_top_level(*text);
    if (!table) {
        outcome.problem = table.error().first();
        return outcome;
    }
    for (auto& [name, url] : *table) {
        if (!url) {
            outcome.problem = "the value of " + text::debug_quote(name) + " is not a string";
            outcome.remotes.clear();
            return outcome;
        }
        outcome.remotes.emplace(name, std::move(*url));
    }
    outcome.state = ReadOutcome::State::Read;
    return outcome;
}

// Reads the remotes under the lock, lets `change` change them and writes them back, beneath the root.
template <class Change>
std::expected<void, KivError> rewrite(const os::RootDir& tree, const std::string& root, Change change) {
    auto lock = tree.lock_exclusive(kLock);
    if (!lock) return std::unexpected(vcs_error(lock.error()));
    // Read by the same walk as the write: a directory swapped for a link on the way cannot feed an outside
    // file into the rewrite.
    const std::string path = file_path(root);
    ReadOutcome outcome = outcome_of(os::checked_utf8(tree.read_file(kFile), path), path);
    if (outcome.state == ReadOutcome::State::Unreadable)
        return std::unexpected(unreadable_error(path, outcome.problem));
    if (!change(outcome)) return {};
    auto text = write_toml_string_table(outcome.remotes);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto w = tree.write_file_atomic(kFile, *text); !w) return std::unexpected(vcs_error(w.error()));
    return {};
}

}  // namespace

std::string file_path(const std::string& root) { return os::join(os::join(root, ".vesk"), "remotes.toml"); }

ReadOutcome read(const std::string& root) {
    const std::string path = file_path(root);
    return outcome_of(os::read_utf8_file(path), path);
}

std::vector<std::pair<std::string, std::string>> list(const std::string& root) {
    ReadOutcome outcome = read(root);
    return {outcome.remotes.begin(), outcome.remotes.end()};
}

std::expected<void, KivError> add(const std::string& root, const std::string& name, const std::string& url) {
    if (os::has_nul(root)) return std::unexpected(KivError::io(os::nul_in_path_error()));
    // The root is made as named; .vesk beneath it, before the lock that lives in it.
    auto tree = os::RootDir::open_or_create(root);
    if (!tree) return std::unexpected(vcs_error(tree.error()));
    if (auto made = tree->create_dir_all(kDir); !made) return std::unexpected(vcs_error(made.error()));
    return rewrite(*tree, root, [&](ReadOutcome& outcome) {
        outcome.remotes[name] = url;
        return true;
    });
}

std::expected<void, KivError> remove(const std::string& root, const std::string& name) {
    if (os::has_nul(root)) return std::unexpected(KivError::io(os::nul_in_path_error()));
    auto present = os::try_exists(file_path(root));
    if (!present) return std::unexpected(vcs_error(present.error()));
    if (!*present) return {};
    auto tree = os::RootDir::open(root);
    if (!tree) return std::unexpected(vcs_error(tree.error()));
    // Without a file (looked at again under the lock) nothing is written.
    return rewrite(*tree, root, [&](ReadOutcome& outcome) {
        if (outcome.state == ReadOutcome::State::Missing) return false;
        outcome.remotes.erase(name);
        return true;
    });
}

}  // namespace kiv::repo::vesk_remotes
