// The quick pass over values already in the writer's compact form (no white space, escapes and numbers
// only as the writer writes them, each key once): such a value's text is its compact text, so it is only
// checked and taken as it stands. Anything else is left to the full reading, which alone gives messages.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/json/reader.hpp"

namespace kiv::json {

// True, with `cursor` past the value that starts there, when the value is in that form, holds no object
// of more than a few keys, and nests well within the limit counted from `outer_depth`. False, with
// `cursor` unchanged, for anything else. `keys` is room for the keys of the open objects.
bool skim_compact(std::string_view json, std::size_t& cursor, std::size_t outer_depth,
                  std::vector<std::string_view>& keys);

// An object whose keys hold no escape and whose values skim_compact takes: on_entry(key, value text) for
// each member in turn, `cursor` past the object, and true. False, with `cursor` unchanged, for anything
// else (what on_entry was given is then to be dropped).
bool skim_compact_map(std::string_view json, std::size_t& cursor, std::size_t outer_depth,
                      FunctionRef<void(std::string_view, std::string_view)> on_entry,
                      std::vector<std::string_view>& keys);

}  // namespace kiv::json
