/*
 * Runs the Vesk tool as a child process, times the run, and turns the exit into either trimmed
 * standard output or a KivError whose text comes from `vesk_failure_message`. `binary()` is looked
 * up again on each run. The temporary-file helpers share `TEMP_BLOB_COUNTER` and name a file
 * inside a fresh private directory. `TempOutputFile`'s destructor removes that directory.
 */
#include "core/repo/vesk_runner.hpp"

#include <unistd.h>

#include <chrono>

#include "core/os/env.hpp"
#include "core/os/fs.hpp"
#include "core/os/private_dir.hpp"
#include "core/os/process.hpp"
#include "core/text/events.hpp"
#include "core/text/unicode.hpp"

namespace kiv::repo {

// `fetch_add` gives every caller in the process, across threads too, a distinct number.
std::atomic<std::uint64_t> TEMP_BLOB_COUNTER{0};

namespace {

// A run slower than this is reported, since it usually means the server is struggling.
constexpr auto kSlowRun = std::chrono::seconds(5);

std::string decoded_trimmed(const std::string& bytes) {
    return std::string(text::trim_white_space(text::decode_lossy(bytes)));
}

std::string exited_message(int code, std::string_view err) {
    return "vesk CLI exited with code " + std::to_string(code) + ": " + std::string(err);
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace

std::string VeskProcessRunner::binary() { return os::env_text("KIVVESK_CLI").value_or("vesk"); }

std::string vesk_command_display(std::string_view program, const std::vector<std::string>& args) {
    std::string out(program);
    out += " [";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ", ";
        out += text::debug_quote(args[i]);
    }
    out += ']';
    return out;
}

std::string vesk_failure_message(int code, std::string_view err, const std::optional<std::string>& cwd) {
    // For exit code 1 the standard-error substrings are tested in order. Text containing both "not
    // authenticated" and "not found" therefore reports authentication.
    if (code == 1) {
        if (contains(err, "not authenticated") || contains(err, "authentication required") ||
            contains(err, "Unauthenticated"))
            return "Tessaly Cloud authentication is required; run `kiv auth login` in an interactive terminal "
                   "and retry";
        if (contains(err, "not a vesk workspace") || contains(err, "not an initialised vesk workspace"))
            return "not a vesk workspace at " + text::debug_quote(cwd ? std::string_view(*cwd) : ".");
        if (contains(err, "not found")) return "path not found in vesk workspace: " + std::string(err);
        return exited_message(code, err);
    }
    // Codes 64 to 126 inclusive count as configuration errors; -1 (a signal) and every other code
    // get the generic message.
    if (code >= 64 && code <= 126)
        return "vesk CLI configuration error (" + std::to_string(code) + "): " + std::string(err);
    return exited_message(code, err);
}

std::expected<std::string, KivError> VeskProcessRunner::run(const std::vector<std::string>& args,
                                                            const std::optional<std::string>& cwd) {
    const std::string program = binary();
    const auto start = std::chrono::steady_clock::now();
    auto run = os::run_captured(program, args, cwd);
    // Failing to start the process is reported apart from a nonzero exit.
    if (!run)
        return std::unexpected(KivError::vcs("failed to execute `" + program + "`: " + run.error().message() +
                                             ". Is `" + program + "` installed and on $PATH?"));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The time covers the whole captured run, start-up included. Going over five seconds only
    // emits a warning and leaves the result unchanged.
    if (elapsed > kSlowRun) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        const std::string duration = std::to_string(ms);
        const std::string command = vesk_command_display(program, args);
        text::emit(text::Level::Warn, "vesk command took > 5s — check Vesk server health",
                   {{"duration_ms", duration}, {"command", command}});
    }
    if (run->status.success()) return decoded_trimmed(run->out);
    // A signalled child has no exit code, so -1 stands for it.
    const int code = run->status.signaled ? -1 : run->status.code;
    return std::unexpected(KivError::vcs(vesk_failure_message(code, decoded_trimmed(run->err), cwd)));
}

std::string temp_vesk_output_path(std::string_view dir, std::string_view prefix) {
    // Example: prefix "cat" in process 1234 on the first call gives "kiv-cat-1234-0.tmp".
    const std::uint64_t n = TEMP_BLOB_COUNTER.fetch_add(1);
    return os::join(dir, "kiv-" + std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(n) +
                             ".tmp");
}

std::expected<TempOutputFile, KivError> TempOutputFile::create(std::string_view prefix) {
    auto base = os::absolute_temp_dir();
    if (!base)
        return std::unexpected(KivError::vcs("failed to find the temporary directory: " + base.error().message()));
    auto dir = os::make_private_dir(*base, "kiv-" + std::string(prefix) + "-");
    if (!dir)
        return std::unexpected(
            KivError::vcs("failed to create a temporary directory in " + *base + ": " + dir.error().message()));
    // Built before the path so that on the error return below, destroying `out` removes the
    // directory just made.
    TempOutputFile out(std::move(*dir), "");
    out.path_ = temp_vesk_output_path(out.dir_, prefix);
    if (!text::is_valid_utf8(out.path_))
        return std::unexpected(KivError::vcs("temporary file path is not valid Unicode: " + text::debug_quote(out.path_)));
    return out;
}

TempOutputFile::~TempOutputFile() {
    // A moved-from object has an empty `dir_` and removes nothing; a failed removal is ignored.
    if (!dir_.empty()) (void)os::remove_private_dir(dir_);
}

}  // namespace kiv::repo
