// Runs the Vesk command-line tool, one child process per command, and turns its outcome into the tool's
// standard output or a KivError::Vcs a user can act on. Also names the temporary files the tool writes file
// contents into, each in a private directory of its own.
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

// `dir` joined with "kiv-{prefix}-{pid}-{counter}.tmp". The counter is taken and incremented atomically, so no
// two calls of a process get the same name.
std::string temp_vesk_output_path(std::string_view dir, std::string_view prefix);

// The file the tool writes a content into, for one run. Only its name is chosen, inside a directory made
// for this run alone (owner-only, under the temporary directory made absolute), so nobody can plant the
// file or redirect the write, and a tool that writes nothing leaves nothing to read. The directory goes
// away, with whatever the tool left in it, when this object does.
class TempOutputFile {
public:
    static std::expected<TempOutputFile, KivError> create(std::string_view prefix);

    TempOutputFile(TempOutputFile&& other) noexcept
        : dir_(std::move(other.dir_)), path_(std::move(other.path_)) {
        other.dir_.clear();
    }
    TempOutputFile& operator=(TempOutputFile&&) = delete;
    TempOutputFile(const TempOutputFile&) = delete;
    ~TempOutputFile();

    const std::string& path() const { return path_; }
    const std::string& dir() const { return dir_; }

private:
    TempOutputFile(std::string dir, std::string path) : dir_(std::move(dir)), path_(std::move(path)) {}
    std::string dir_;
    std::string path_;
};

}  // namespace kiv::repo
