// The two TOML files of the version-control layer are flat: top-level keys with string values
// (provider.toml, .vesk/remotes.toml). Both directions are our own: the reader checks the whole of TOML 1.0
// (a text that is not valid TOML fails) and keeps only what these files need.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/error.hpp"

namespace kiv::repo {

// Every top-level key of a TOML document with its string value, or absent when the value is of another
// type (a table, a number ...). Failure: a Vcs error whose text says where and why the document is not
// valid TOML.
using TomlTopLevel = std::map<std::string, std::optional<std::string>>;
std::expected<TomlTopLevel, model::KivError> read_toml_top_level(std::string_view text);

// One `key = "value"` line per entry in key order; a key that is not bare is quoted; strings use TOML's
// escapes. An empty map gives an empty text. Failure: a Vcs error for a key or value that is not valid UTF-8.
std::expected<std::string, model::KivError> write_toml_string_table(const std::map<std::string, std::string>& table);

}  // namespace kiv::repo
