// The '/'-separated segments of a path, a URI's path or a store key: which of them climb out of the
// directory they are taken from, and which name an entry.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace kiv::text {

// Which dot segments a check refuses. Names that must stay one name per place refuse both; a path that is
// normalised before use refuses only "..", since "." changes nothing there.
enum class DotSegments { CurrentAndParent, ParentOnly };

// The first segment of `path` (split at every '/', empty segments included) that is ".." or, unless only
// ".." is refused, ".": a name holding one could leave the directory it is taken from.
std::optional<std::string_view> first_dot_segment(std::string_view path,
                                                  DotSegments refused = DotSegments::CurrentAndParent);

// The segments of `path` that name an entry, in order: empty and "." segments dropped, ".." kept.
std::vector<std::string_view> named_segments(std::string_view path);

}  // namespace kiv::text
