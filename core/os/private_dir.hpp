// Directories of our own for files another program writes for us: made new under the temporary directory and
// open to their owner only, so nobody else can plant a name inside one or read what lands there.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/os/io_error.hpp"

namespace kiv::os {

// The system temporary directory (temp_dir) as an absolute path: a relative one is taken against the
// current directory at the time of the call, so a child started in another directory names the same place.
std::expected<std::string, IoError> absolute_temp_dir();

// Makes a new directory in `parent` named `stem` followed by six random characters (mkdtemp: mode 0700, never
// an existing name) and returns its path.
std::expected<std::string, IoError> make_private_dir(std::string_view parent, std::string_view stem);

// Removes `dir` with the entries directly inside it (files and links alike, no link followed; a
// subdirectory only when it is empty).
std::expected<void, IoError> remove_private_dir(std::string_view dir);

}  // namespace kiv::os
