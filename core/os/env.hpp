// Environment variables as texts: a variable counts as set when it is present and its value is valid UTF-8
// (an empty value is set). Read anew on every call.
#pragma once

#include <optional>
#include <string>

namespace kiv::os {

std::optional<std::string> env_text(const char* name);

}  // namespace kiv::os
