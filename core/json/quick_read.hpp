// The quick pass over values that differ from the writer's compact form at most by white space between
// their tokens (escapes and numbers only as the writer writes them, each key once): such a value's compact
// text is its text less that white space, so it is only checked and taken as it stands, or copied without
// the white space. Anything else is left to the full reading, which alone gives messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.hpp"

namespace kiv::json {

// Room the quick pass reuses from one value to the next.
struct SkimRoom {
    std::vector<std::string_view> keys;  // the keys of the open objects
    std::string text;                    // the compact text of a value that held white space
};

// True, with `cursor` past the value that starts there, when the value is in that form, holds no object
// of more than a few keys, and nests well within the limit counted from `outer_depth`; `*compact`, when
// asked for, is then its compact text: a view into `json` when it held no white space, else into
// room.text (valid until the next call). False, with `cursor` unchanged, for anything else.
bool skim_compact(std::string_view json, std::size_t& cursor, std::size_t outer_depth, SkimRoom& room,
                  std::string_view* compact);
// The same for a caller that knows the text lays its tokens out with white space between them: only the
// pass that takes white space runs, where the other would stop at the first space of each container.
bool skim_spaced(std::string_view json, std::size_t& cursor, std::size_t outer_depth, SkimRoom& room,
                 std::string_view* compact);

// An object whose keys hold no escape and whose values skim_compact takes: on_entry(key, compact text of
// the value) for each member in turn (views valid during the call), `cursor` past the object, and true.
// False, with `cursor` unchanged, for anything else (what on_entry was given is then to be dropped).
bool skim_compact_map(std::string_view json, std::size_t& cursor, std::size_t outer_depth,
                      FunctionRef<void(std::string_view, std::string_view)> on_entry, SkimRoom& room);

}  // namespace kiv::json
