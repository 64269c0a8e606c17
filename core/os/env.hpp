// Environment variables, read anew on every call.
#pragma once

#include <optional>
#include <string>

namespace kiv::os {

// The value as text: a variable counts as set when it is present and its value is valid UTF-8 (an empty
// value is set).
std::optional<std::string> env_text(const char* name);

// The value as the operating system holds it, bytes unchecked: set whenever present, also when empty.
std::optional<std::string> env_raw(const char* name);

}  // namespace kiv::os
