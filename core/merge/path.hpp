// Canonical paths into JSON documents (name, details.tags, cast[alice].role), and path maps: a document
// flattened into its places, each with its path text, the value there and the steps that lead to it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/doc.hpp"
#include "core/merge/sdl.hpp"
#include "core/mem/huge_pages.hpp"

namespace kiv::merge::path {

struct PathSegment {
    enum class Kind : std::uint8_t { Key, Identity };
    Kind kind;
    std::string text;

    friend bool operator==(const PathSegment&, const PathSegment&) = default;
};

struct PathError {
    enum class Kind : std::uint8_t { Empty, InvalidSyntax };
    Kind kind;
    std::string path;    // the whole input text (InvalidSyntax)
    std::string reason;  // InvalidSyntax

    std::string message() const;
};

struct CanonicalPath {
    std::vector<PathSegment> segments;

    static std::expected<CanonicalPath, PathError> parse(std::string_view text);
};

// One step from a value to a child, as the path map walked it. Path texts are not escaped, so a key
// holding "." or "[" reads back as several segments; the steps keep what the place really is.
struct Step {
    enum class Kind : std::uint8_t { Key, Position, Identity };
    Kind kind;
    std::uint32_t name_begin;  // the key, the decimal position or the identity text: path[name_begin, name_end)
    std::uint32_t name_end;
    std::uint32_t end;         // the path text of the place reached by this step is path[0, end)
    std::size_t position = 0;                  // Position
    const sdl::IdentityRule* rule = nullptr;  // Identity: the rule the list was walked with

    std::string_view name(std::string_view path) const { return path.substr(name_begin, name_end - name_begin); }
};

struct Entry {
    std::string_view path;     // into the map's own text store
    const json::Node* value;   // into the document the map was built from, which must outlive the map
    std::uint32_t first_step;
    std::uint32_t step_count;
};

// A document's places, each path once (inserting a path again replaces its value and steps), in the order
// the walk met them, with hashed look-up by path text. Sorting is left to those who need an order, so
// that places that are equal everywhere cost no comparison of texts.
class PathMap {
public:
    PathMap() = default;
    PathMap(const PathMap&) = delete;
    PathMap& operator=(const PathMap&) = delete;
    PathMap(PathMap&&) = default;
    PathMap& operator=(PathMap&&) = default;

    std::span<const Entry> entries() const { return entries_; }
    // The lists that the map addresses by position (recorded only when asked for), in walk order.
    std::span<const Entry> lists() const { return lists_; }
    std::span<const Step> steps(const Entry& e) const {
        return std::span<const Step>(steps_).subspan(e.first_step, e.step_count);
    }
    // The entry for exactly this path text, or null.
    const Entry* find(std::string_view path) const;

private:
    friend class MapBuilder;
    mem::HugeVector<char> text_;  // every path text, one after the other (moves without moving its bytes)
    mem::HugeVector<Entry> entries_;
    mem::HugeVector<Entry> lists_;
    mem::HugeVector<Step> steps_;
    mem::HugeVector<std::uint32_t> index_;  // open addressing: 0 empty, else entry position + 1
};

// The path map of a document: objects contribute their keys' places, lists under a list-strategy
// property with an identity rule their whole value and their items by identity, other lists their items
// by position; scalars are entries. With record_lists, positionally addressed lists outside identity
// lists are also listed in lists(). With a reference, the map is that of the document after every object
// key that the reference has and the document lacks, at any depth of objects, was added with the
// reference's value (the merge's view of a side that left keys out).
PathMap build_path_map(const json::Node& document, const sdl::SdlDocument& schema, bool record_lists = false,
                       const json::Node* reference = nullptr);

// Every path text of the maps, each once, in ascending byte order.
std::vector<std::string> path_union(std::span<const PathMap* const> maps);

}  // namespace kiv::merge::path
