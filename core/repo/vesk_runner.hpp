// Runs the Vesk command-line tool, one child process per command, and turns its outcome into the tool's
// standard output or a KivError::Vcs a user can act on. Also names (and creates) the temporary files the
// tool writes file contents into.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/error.hpp"

namespace kiv::repo {

using model::KivError;

// Numbers the temporary output files of this process; starts at 0 and is never reset.
extern std::atomic<std::uint64_t> TEMP_BLOB_COUNTER;

class VeskProcessRunner {
public:
    // KIVVESK_CLI when set and valid Unicode (an empty value included), else "vesk" from the search path.
    // Read anew on every run.
    static std::string binary();

    // Runs the tool with `args` (each one argument, no shell) in `cwd` when given, with empty standard
    // input. Success: standard output, lossily decoded and trimmed of white space. Failure: KivError::Vcs.
    static std::expected<std::string, KivError> run(const std::vector<std::string>& args,
                                                    const std::optional<std::string>& cwd);
};

// The message of a run that exited with `code` (-1 for a signal), by the exit-code and standard-error
// rules; `err` is the decoded, trimmed standard error.
std::string vesk_failure_message(int code, std::string_view err, const std::optional<std::string>& cwd);

// "{program} [\"arg\", ...]": how the slow-run event names a command.
std::string vesk_command_display(std::string_view program, const std::vector<std::string>& args);

// TMPDIR (or the system's temporary directory) joined with "kiv-{prefix}-{pid}-{counter}.tmp". The counter
// is taken and incremented atomically, so no two calls of a process get the same path.
std::string temp_vesk_output_path(std::string_view prefix);

// A temporary output file that we create ourselves, new, owner-only, without following a symbolic link, so
// nothing planted in a shared temporary directory can redirect the tool's write or feed us its content. A
// name that is taken moves on to the next counter value. The file is removed when this object goes away.
class TempOutputFile {
public:
    static std::expected<TempOutputFile, KivError> create(std::string_view prefix);

    TempOutputFile(TempOutputFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempOutputFile& operator=(TempOutputFile&&) = delete;
    TempOutputFile(const TempOutputFile&) = delete;
    ~TempOutputFile();

    const std::string& path() const { return path_; }

private:
    explicit TempOutputFile(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

}  // namespace kiv::repo
