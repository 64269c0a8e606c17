#include "core/repo/vesk_remotes.hpp"

#include "core/os/fs.hpp"
#include "core/repo/toml_table.hpp"
#include "core/text/unicode.hpp"

namespace kiv::repo::vesk_remotes {

namespace {

KivError unreadable_error(const std::string& path, const std::string& problem) {
    return KivError::vcs("remotes file " + path + " cannot be read: " + problem +
                         "; fix or remove it before changing remotes");
}

std::expected<void, KivError> write(const std::string& path, const Remotes& remotes) {
    auto text = write_toml_string_table(remotes);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto w = os::write_file_atomic(path, *text); !w) return std::unexpected(KivError::vcs(w.error().message()));
    return {};
}

}  // namespace

std::string file_path(const std::string& root) { return os::join(os::join(root, ".vesk"), "remotes.toml"); }

ReadOutcome read(const std::string& root) {
    ReadOutcome outcome;
    const std::string path = file_path(root);
    if (!os::exists(path)) return outcome;
    outcome.state = ReadOutcome::State::Unreadable;
    auto text = os::read_utf8_file(path);
    if (!text) {
        outcome.problem = text.error().message();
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

std::vector<std::pair<std::string, std::string>> list(const std::string& root) {
    ReadOutcome outcome = read(root);
    return {outcome.remotes.begin(), outcome.remotes.end()};
}

std::expected<void, KivError> add(const std::string& root, const std::string& name, const std::string& url) {
    if (os::has_nul(root)) return std::unexpected(KivError::io(os::nul_in_path_error()));
    ReadOutcome outcome = read(root);
    const std::string path = file_path(root);
    if (outcome.state == ReadOutcome::State::Unreadable) return std::unexpected(unreadable_error(path, outcome.problem));
    outcome.remotes[name] = url;
    if (auto made = os::create_dir_all(os::join(root, ".vesk")); !made)
        return std::unexpected(KivError::vcs(made.error().message()));
    return write(path, outcome.remotes);
}

std::expected<void, KivError> remove(const std::string& root, const std::string& name) {
    if (os::has_nul(root)) return std::unexpected(KivError::io(os::nul_in_path_error()));
    ReadOutcome outcome = read(root);
    const std::string path = file_path(root);
    if (outcome.state == ReadOutcome::State::Missing) return {};
    if (outcome.state == ReadOutcome::State::Unreadable) return std::unexpected(unreadable_error(path, outcome.problem));
    outcome.remotes.erase(name);
    return write(path, outcome.remotes);
}

}  // namespace kiv::repo::vesk_remotes
