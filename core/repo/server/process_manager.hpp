// The Vesk server process: its files under the kiv directory, its start in the background with both outputs
// going to its log, and its health URL.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/model/context_error.hpp"

namespace kiv::repo::server {

class VeskProcessManager {
public:
    // `command` is the program (looked up on PATH when it has no "/") with any arguments that go before
    // "--config DIR".
    explicit VeskProcessManager(std::string kiv_dir, std::vector<std::string> command = {"veskserver"});

    const std::string& kiv_dir() const { return kiv_dir_; }
    const std::string& log_file() const { return log_file_; }
    const std::string& config_file() const { return config_file_; }

    // Starts the server with the configuration's directory, its log truncated, and returns its process id
    // without waiting for it.
    std::expected<pid_t, model::ContextError> start() const;

    // One GET of http://127.0.0.1:PORT/health_check: true for a 2xx answer, false for any other answer, a
    // time-out or a failed connection.
    static std::expected<bool, model::ContextError> health_check(std::uint16_t port, std::chrono::milliseconds timeout);

    // Health checks, each limited to `interval` and followed by a pause of `interval` when it fails, until one
    // passes or `period` has gone by.
    static std::expected<void, model::ContextError> wait_for_healthy(std::uint16_t port,
                                                                     std::chrono::milliseconds period,
                                                                     std::chrono::milliseconds interval);

private:
    std::string kiv_dir_;
    std::string log_file_;
    std::string config_file_;
    std::vector<std::string> command_;
};

}  // namespace kiv::repo::server
