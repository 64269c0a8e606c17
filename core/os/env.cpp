/*
 * Reads environment variables through getenv on every call; env_text filters env_raw's copy,
 * dropping any value that is not valid UTF-8.
 */
#include "core/os/env.hpp"

#include <cstdlib>

#include "core/text/unicode.hpp"

namespace kiv::os {

std::optional<std::string> env_raw(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> env_text(const char* name) {
    auto value = env_raw(name);
    if (value && !text::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

}  // namespace kiv::os
