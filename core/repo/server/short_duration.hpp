// Durations as the server manager's messages show them: "1s", "500ms", "1m 30s", "1s 250ms".
#pragma once

#include <chrono>
#include <string>

namespace kiv::repo::server {

// Hours, minutes, seconds and milliseconds that are not zero, largest first, separated by a space;
// "0s" for a zero (or negative) duration.
std::string short_duration(std::chrono::milliseconds d);

}  // namespace kiv::repo::server
