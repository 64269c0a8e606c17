#include "core/text/path_segments.hpp"

namespace kiv::text {

namespace {

// The first segment of `path` (split at every '/', empty segments included) for which `stop` is true,
// each segment before it having been shown to `stop` in order.
template <class Stop>
std::optional<std::string_view> find_segment(std::string_view path, Stop stop) {
    for (;;) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        if (stop(segment)) return segment;
        if (slash == std::string_view::npos) return std::nullopt;
        path.remove_prefix(slash + 1);
    }
}

}  // namespace

std::optional<std::string_view> first_dot_segment(std::string_view path, DotSegments refused) {
    return find_segment(path, [refused](std::string_view segment) {
        return segment == ".." || (segment == "." && refused == DotSegments::CurrentAndParent);
    });
}

std::vector<std::string_view> named_segments(std::string_view path) {
    std::vector<std::string_view> out;
    find_segment(path, [&out](std::string_view segment) {
        if (!segment.empty() && segment != ".") out.push_back(segment);
        return false;
    });
    return out;
}

}  // namespace kiv::text
