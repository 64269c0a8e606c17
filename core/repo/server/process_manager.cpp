/*
 * Starts the Vesk server as a detached child whose output goes to a freshly truncated log, and
 * probes its health URL with libcurl. The paths are fixed at construction from the kiv directory;
 * start only spawns and returns the process id, so a caller then polls with wait_for_healthy,
 * which repeats health_check until a 2xx answer arrives or the period runs out. health_check
 * reports any answer, time-out or connection failure as false and returns an error only when the
 * request handle cannot be built or set up.
 */
#include "core/repo/server/process_manager.hpp"

#include <algorithm>
#include <thread>

#include "core/os/fs.hpp"
#include "core/os/http.hpp"
#include "core/os/process.hpp"
#include "core/repo/server/short_duration.hpp"
#include "core/text/events.hpp"

namespace kiv::repo::server {

namespace {

using model::ContextError;
using model::io_context;
using text::Level;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A duration as its bare count of milliseconds for event fields, e.g. 1500ms gives "1500".
std::string ms_text(milliseconds d) { return std::to_string(d.count()); }

// Gives up at the first byte of the body: only the status line and the headers matter.
std::size_t stop_at_body(char*, std::size_t, std::size_t, void* userdata) {
    *static_cast<bool*>(userdata) = true;
    // Returning fewer bytes than offered makes libcurl abort the transfer with CURLE_WRITE_ERROR;
    // the flag set here lets health_check tell that abort apart from a real write failure.
    return 0;
}

}  // namespace

// Both file paths are built from kiv_dir_, which is sound only because kiv_dir_ is declared, and
// so initialised, before them.
VeskProcessManager::VeskProcessManager(std::string kiv_dir, std::vector<std::string> command)
    : kiv_dir_(std::move(kiv_dir)),
      log_file_(os::join(kiv_dir_, "vesk/logs/veskserver.log")),
      config_file_(os::join(kiv_dir_, "vesk/config/local.toml")),
      command_(std::move(command)) {}

std::expected<pid_t, ContextError> VeskProcessManager::start() const {
    if (auto r = os::create_dir_all(os::parent_of(log_file_)); !r)
        return std::unexpected(io_context(r.error(), "Failed to create log directory"));
    // Checked before the log is opened, so a missing configuration leaves the previous run's log
    // untruncated.
    if (!os::exists(config_file_))
        return std::unexpected(ContextError(
            "Vesk configuration not found at '" + config_file_ +
            "'. Run 'kiv init' or ensure configuration generation has been completed before starting the Vesk "
            "server."));
    auto log = os::open_truncated(log_file_, 0666);
    if (!log) return std::unexpected(io_context(log.error(), "Failed to create log file"));
    text::emit(Level::Info, "Starting Vesk server in detached mode", {{"config", config_file_}, {"log", log_file_}});

    // The first element of command_ is the program and the rest go before "--config DIR": with
    // {"veskserver"} the arguments are just "--config" and the kiv directory's vesk/config; an
    // empty command falls back to "veskserver" with no extra arguments.
    std::vector<std::string> args(command_.begin() + (command_.empty() ? 0 : 1), command_.end());
    args.push_back("--config");
    args.push_back(std::string(os::parent_of(config_file_)));
    const std::string program = command_.empty() ? std::string("veskserver") : command_.front();
    auto pid = os::spawn_detached(program, args, log->get());
    if (!pid)
        return std::unexpected(
            io_context(pid.error(), "Failed to start Vesk server. Is veskserver installed and on PATH?"));
    text::emit(Level::Info, "Vesk server started in detached mode", {{"pid", std::to_string(*pid)}});
    return *pid;
}

std::expected<bool, ContextError> VeskProcessManager::health_check(std::uint16_t port, milliseconds timeout) {
    const std::string port_text = std::to_string(port);
    const std::string url = "http://127.0.0.1:" + port_text + "/health_check";
    os::HttpHandle curl = os::new_http_handle();
    const std::string build_failed = "Failed to build HTTP client for Vesk health check";
    if (!curl) return std::unexpected(ContextError("could not create an HTTP request handle").context(build_failed));

    // libcurl writes its detailed message here on failure, so the buffer must outlive
    // curl_easy_perform; it stays empty when no detail was given.
    char error_text[CURL_ERROR_SIZE] = {0};
    bool body_started = false;
    CURL* h = curl.get();
    // Every option's result is collected and checked before the request, so any one that fails
    // ends the check with an error and nothing is sent.
    const CURLcode set[] = {
        curl_easy_setopt(h, CURLOPT_URL, url.c_str()),
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http"),
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L),
        // Loopback: whatever the proxy variables say, the request goes straight to the server.
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*"),
        curl_easy_setopt(h, CURLOPT_PROXY, ""),
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L),
        // Zero would mean no limit at all.
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(timeout.count()))),
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, stop_at_body),
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body_started),
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text),
    };
    for (CURLcode c : set)
        if (c != CURLE_OK) return std::unexpected(ContextError(curl_easy_strerror(c)).context(build_failed));

    const CURLcode res = curl_easy_perform(h);
    // A write error counts as an answer only when stop_at_body raised the flag, meaning the
    // headers were already read and the status is known; an answer with no body ends as CURLE_OK.
    if (res == CURLE_OK || (res == CURLE_WRITE_ERROR && body_started)) {
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        // E.g. 204 passes while 301 or 503 gives false.
        if (status >= 200 && status <= 299) {
            text::emit(Level::Debug, "Vesk server health check passed", {{"port", port_text}, {"url", url}});
            return true;
        }
        text::emit(Level::Warn, "Vesk server health check returned non-success status",
                   {{"port", port_text}, {"url", url}, {"status", std::to_string(status)}});
        return false;
    }
    // Time-outs and refused connections are expected while the server starts, so they are logged
    // at debug level and reported as false, not as errors.
    if (res == CURLE_OPERATION_TIMEDOUT) {
        text::emit(Level::Debug,
                   "Vesk server health check timed out after " + short_duration(timeout) +
                       " — server may still be starting",
                   {{"port", port_text}, {"url", url}, {"timeout_ms", ms_text(timeout)}});
    } else if (res == CURLE_COULDNT_CONNECT) {
        text::emit(Level::Debug,
                   "Vesk server health check connection refused — server is not listening on port " + port_text,
                   {{"port", port_text}, {"url", url}});
    } else {
        std::string error = curl_easy_strerror(res);
        if (error_text[0] != '\0') error += std::string(": ") + error_text;
        text::emit(Level::Debug, "Vesk server health check failed",
                   {{"port", port_text}, {"url", url}, {"error", error}});
    }
    return false;
}

std::expected<void, ContextError> VeskProcessManager::wait_for_healthy(std::uint16_t port, milliseconds period,
                                                                       milliseconds interval) {
    // A steady clock, so a change of the wall clock cannot stretch or cut the period.
    const auto started = Clock::now();
    auto elapsed = [&] { return std::chrono::duration_cast<milliseconds>(Clock::now() - started); };
    const std::string port_text = std::to_string(port);
    unsigned attempts = 0;
    // The loop tests elapsed time only before each attempt, so the last one can end after the
    // period. With a 10s period and a 1s interval, checks that time out take about 2s each with
    // the pause, giving about five attempts; refused connections return at once, giving about ten.
    while (elapsed() < period) {
        ++attempts;
        const std::string attempt_text = std::to_string(attempts);
        text::emit(Level::Debug, "Health check attempt for Vesk server on port " + port_text,
                   {{"attempt", attempt_text}, {"elapsed_ms", ms_text(elapsed())}, {"timeout_ms", ms_text(period)}});
        auto healthy = health_check(port, interval);
        // Only a failure to set up the request aborts the wait; an unhealthy answer just leads to
        // another attempt.
        if (!healthy) return std::unexpected(std::move(healthy.error()));
        if (*healthy) {
            const milliseconds took = elapsed();
            text::emit(Level::Info,
                       "Vesk server became healthy after " + attempt_text + " attempts (" + short_duration(took) + ")",
                       {{"attempt", attempt_text}, {"elapsed_ms", ms_text(took)}, {"port", port_text}});
            return {};
        }
        std::this_thread::sleep_for(interval);
    }
    // Also reached with zero attempts when the period is zero or negative.
    return std::unexpected(ContextError(
        "Vesk server on port " + port_text + " did not become healthy within " + short_duration(period) + " (" +
        std::to_string(attempts) +
        " attempts). Possible causes: server crash during startup, port conflict, configuration error, or "
        "insufficient resources. Check logs for details."));
}

}  // namespace kiv::repo::server
