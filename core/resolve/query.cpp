/*
 * Walks a dot path through a YAML value tree: the path is split at each ".", a sequence is entered
 * by a decimal index and a mapping by a key lookup, and a scalar or tagged value ends the walk as
 * not found. select returns a pointer into the caller's tree and query copies what it points at.
 * An empty path or empty segment fails with InvalidQueryPath, and every other miss fails with
 * QueryPathNotFound naming the path and the manifest id. A missing mapping key also emits a debug
 * event that lists the mapping's string keys, built only when events are wanted.
 */
#include "core/resolve/query.hpp"

#include <cstdint>
#include <string>

#include "core/text/events.hpp"
#include "core/text/unicode.hpp"

namespace kiv::resolve {

namespace {

// An index into a sequence: decimal digits only, one optional leading "+", fitting 64 bits.
bool parse_index(std::string_view s, std::uint64_t& out) {
    // Only one "+" is dropped, so "+3" gives 3 while "++3" fails on the second "+", and a lone "+"
    // fails as empty.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Exact overflow test for n * 10 + d: with UINT64_MAX = 18446744073709551615, appending 6
        // to 1844674407370955161 fails because (UINT64_MAX - 6) / 10 is 1844674407370955160, while
        // appending 5 passes and gives UINT64_MAX.
        if (n > (UINT64_MAX - d) / 10) return false;
        n = n * 10 + d;
    }
    // `out` is written only on success, so a failed parse leaves the caller's value untouched.
    out = n;
    return true;
}

// Debug form of a list of texts: ["a", "b\"c"].
std::string debug_list(const yaml::Mapping& m) {
    std::string out = "[";
    bool first = true;
    for (const auto& e : m) {
        // A tagged key is unwrapped to its inner value, and a key that is still not a string is
        // left out of the list.
        const yaml::Value* k = &e.key;
        while (k->is_tagged()) k = &k->as_tagged().value;
        if (!k->is_string()) continue;
        if (!first) out += ", ";
        first = false;
        out += text::debug_quote(k->as_string());
    }
    out += ']';
    return out;
}

void report_missing_key(const yaml::Mapping& m, std::string_view manifest_id, std::string_view path,
                        std::string_view segment, std::size_t segment_start) {
    // The key list walks the whole mapping, so nothing is built when no one listens.
    if (!text::events_wanted()) return;
    // The segments before the missing one, joined with "." again: the path up to it without its dot.
    const std::string_view traversed = segment_start == 0 ? std::string_view() : path.substr(0, segment_start - 1);
    const std::string keys = debug_list(m);
    text::emit(text::Level::Debug, "query segment not found in mapping",
               {{"manifest_id", manifest_id},
                {"path", path},
                {"segment", segment},
                {"traversed", traversed},
                {"available_keys", keys}});
}

}  // namespace

std::expected<const yaml::Value*, KivError> ManifestQuery::select(const yaml::Value& value, std::string_view path,
                                                                  std::string_view manifest_id) {
    // Checked before splitting so an empty path gets its own message rather than the empty-segment
    // one.
    if (path.empty()) return std::unexpected(KivError::invalid_query_path("query path cannot be empty"));
    auto not_found = [&] {
        return std::unexpected(KivError::query_path_not_found(std::string(path), std::string(manifest_id)));
    };

    const yaml::Value* current = &value;
    std::size_t start = 0;
    // `position` counts segments from 0 for the error message; the loop ends only by returning.
    for (std::size_t position = 0;; ++position) {
        // Each search starts after the previous dot; the last segment has none after it, so its
        // end is the path's size.
        std::size_t dot = path.find('.', start);
        const bool last = dot == std::string_view::npos;
        if (last) dot = path.size();
        const std::string_view segment = path.substr(start, dot - start);
        // Catches "a..b" (position 1) as well as a leading or trailing ".".
        if (segment.empty()) {
            return std::unexpected(KivError::invalid_query_path("empty segment at position " +
                                                                std::to_string(position) + " in path '" +
                                                                std::string(path) + "'"));
        }
        if (current->is_sequence()) {
            const yaml::Sequence& seq = current->as_sequence();
            std::uint64_t index = 0;
            // A non-numeric segment and an index past the end are both plain not-found; a passing
            // index is below seq.size(), so the cast cannot lose bits.
            if (!parse_index(segment, index) || index >= seq.size()) return not_found();
            current = &seq[static_cast<std::size_t>(index)];
        } else if (current->is_mapping()) {
            const yaml::Mapping& m = current->as_mapping();
            const yaml::Value* next = m.find(segment);
            if (next == nullptr) {
                report_missing_key(m, manifest_id, path, segment, start);
                return not_found();
            }
            current = next;
        } else {
            // Scalars and tagged values cannot be entered.
            return not_found();
        }
        // The pointer refers into `value`, which the caller keeps alive.
        if (last) return current;
        start = dot + 1;
    }
}

std::expected<yaml::Value, KivError> ManifestQuery::query(const yaml::Value& value, std::string_view path,
                                                          std::string_view manifest_id) {
    // query is select plus a copy of the selected subtree, with the same errors.
    auto selected = select(value, path, manifest_id);
    if (!selected) return std::unexpected(std::move(selected.error()));
    return **selected;
}

}  // namespace kiv::resolve
