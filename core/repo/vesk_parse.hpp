// Readers of what the Vesk tool prints: revision identifiers after a commit or a revert, the signature of a
// history head, history entries, branch lists and file metadata. Each takes the run's output as the runner
// returns it (decoded and trimmed).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/repo/vcs.hpp"

namespace kiv::repo::vesk_parse {

// The output split at each line feed, a carriage return before it dropped; a final line without a line feed
// is included, and no empty line follows a final line feed.
std::vector<std::string_view> lines(std::string_view out);

// After "revision commit": the first line beginning with a signature label (the rest, trimmed); else the first
// word after "Created revision " on the first line; else the whole output.
std::string commit_identifier(std::string_view out);

// After "revision revert": the rest after "Created revert revision ", else the whole output.
std::string revert_identifier(std::string_view out);

// The revision of the first line that, trimmed, begins with a signature label; absent when there is none.
std::optional<std::string> head_signature(std::string_view out);

// History entries in output order; parent is never filled.
std::vector<CommitInfo> log_entries(std::string_view out);

// The names listed under "Local branches", the current one without its "* " mark.
std::vector<std::string> branch_names(std::string_view out);

// Absent for an empty output or "null"; a JSON object's members (null skipped, scalars as text, arrays and
// objects as compact JSON); another JSON value gives an empty map; other text is read as "key = value" or
// "key: value" lines.
std::expected<std::optional<FileMetadata>, KivError> file_metadata(std::string_view out);

}  // namespace kiv::repo::vesk_parse
