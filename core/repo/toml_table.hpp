// The two TOML files of the version-control layer are flat: top-level keys with string values
// (provider.toml, .vesk/remotes.toml). Reading goes through toml++; writing is a few lines of our own.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::repo {

// Every top-level key of a TOML document with its string value, or absent when the value is of another
// type (a table, a number ...). Failure: the parser's description.
using TomlTopLevel = std::map<std::string, std::optional<std::string>>;
std::expected<TomlTopLevel, std::string> read_toml_top_level(std::string_view text);

// One `key = "value"` line per entry in key order; a key that is not bare is quoted; strings use TOML's
// escapes. An empty map gives an empty text. Failure: a key or value that is not valid UTF-8.
std::expected<std::string, std::string> write_toml_string_table(const std::map<std::string, std::string>& table);

}  // namespace kiv::repo
