// Makes sure a local Vesk server runs and answers its health URL: takes the PID lock, starts the server when
// no live process holds the lock, and waits until it is healthy. The settings default to those the version-
// control backend uses; tests give other ports, periods and programs.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/model/context_error.hpp"

namespace kiv::repo::server {

struct ServerManager {
    // The kiv directory, exactly as given (no "~" expansion); the lock is kiv_dir/vesk/pid.
    std::string kiv_dir;
    // Time-out of the one health check of a server that another caller started.
    std::chrono::milliseconds check_timeout{5000};
    // Length of one wait period of health checks after a start.
    std::chrono::milliseconds startup_timeout{10000};
    // Time-out of each check within a wait period, the pause after a failed check and between periods.
    std::chrono::milliseconds health_interval{1000};
    // Number of wait periods before giving up.
    std::uint32_t max_retries = 3;
    std::uint16_t port = 41339;
    // The server program with any arguments that go before "--config DIR".
    std::vector<std::string> server_command{"veskserver"};

    // Succeeds when a healthy server was found or started. Blocks the calling thread while it waits.
    std::expected<void, model::ContextError> ensure_running() const;

    std::string lock_file() const;
};

}  // namespace kiv::repo::server
