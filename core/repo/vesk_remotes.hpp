// The remotes of a Vesk workspace, kept by us in .vesk/remotes.toml (the tool is not asked about them):
// each remote's name maps to its URL.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/model/error.hpp"

namespace kiv::repo::vesk_remotes {

using model::KivError;
using Remotes = std::map<std::string, std::string>;

// root/.vesk/remotes.toml
std::string file_path(const std::string& root);

// What reading the file found: no file, the remotes, or a file that exists but cannot be read or parsed
// (`problem` says why).
struct ReadOutcome {
    enum class State { Missing, Read, Unreadable } state = State::Missing;
    Remotes remotes;
    std::string problem;
};
ReadOutcome read(const std::string& root);

// The remotes in key byte order; a missing or unreadable file gives none.
std::vector<std::pair<std::string, std::string>> list(const std::string& root);

// Sets `name` to `url` and rewrites the file (creating .vesk when needed). An unreadable file is refused
// and left untouched rather than replaced by a file holding only the new remote.
std::expected<void, KivError> add(const std::string& root, const std::string& name, const std::string& url);

// Removes `name` (absent is fine) and rewrites the file; without a file nothing is written.
std::expected<void, KivError> remove(const std::string& root, const std::string& name);

}  // namespace kiv::repo::vesk_remotes
