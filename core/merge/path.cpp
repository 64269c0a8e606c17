#include "core/merge/path.hpp"

#include <algorithm>
#include <charconv>

#include "core/merge/strategies/ordered_unique.hpp"

namespace kiv::merge::path {

std::string PathSegment::render() const {
    if (kind == Kind::Key) return text;
    return "[" + text + "]";
}

std::string PathError::message() const {
    if (kind == Kind::Empty) return "path cannot be empty";
    return "invalid path syntax '" + path + "': " + reason;
}

namespace {

std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

}  // namespace

std::expected<CanonicalPath, PathError> CanonicalPath::parse(std::string_view text) {
    if (text.empty()) return std::unexpected(PathError{PathError::Kind::Empty, {}, {}});
    auto fail = [&](std::string reason) {
        return std::unexpected(PathError{PathError::Kind::InvalidSyntax, std::string(text), std::move(reason)});
    };
    CanonicalPath out;
    std::size_t i = 0;
    const std::size_t n = text.size();
    for (;;) {
        if (text[i] == '[') {
            std::size_t close = text.find(']', i);
            if (close == std::string_view::npos) return fail("unclosed bracket");
            if (close == i + 1) return fail("empty identity in brackets");
            out.segments.push_back({PathSegment::Kind::Identity, std::string(text.substr(i + 1, close - i - 1))});
            if (close + 1 == n) return out;
            if (text[close + 1] != '.') {
                std::size_t len = std::min(utf8_length(static_cast<unsigned char>(text[close + 1])), n - close - 1);
                return fail("expected '.' or end after ']', got '" + std::string(text.substr(close + 1, len)) + "'");
            }
            i = close + 2;
            if (i == n) return out;
            continue;
        }
        std::size_t stop = text.find_first_of(".[", i);
        if (stop == std::string_view::npos) stop = n;
        if (stop == i) return fail("empty key segment");
        out.segments.push_back({PathSegment::Kind::Key, std::string(text.substr(i, stop - i))});
        if (stop == n) return out;
        if (text[stop] == '.') {
            i = stop + 1;
            if (i == n) return out;
        } else {
            i = stop;
        }
    }
}

const json::Value* PathMap::find(std::string_view path) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                               [](const Entry& e, std::string_view p) { return e.path < p; });
    return it != entries_.end() && it->path == path ? it->value : nullptr;
}

class MapBuilder {
public:
    MapBuilder(const sdl::SdlDocument& schema, PathMap& map, bool record_lists)
        : schema_(schema), map_(map), record_lists_(record_lists) {}

    // Adds the places of value, which sits at the current prefix.
    void build_path_map_inner(const json::Value& value) {
        switch (value.kind()) {
            case json::Kind::Object:
                for (const auto& m : value.as_object()) {
                    std::size_t mark = prefix_.size();
                    if (!prefix_.empty()) prefix_ += '.';
                    auto begin = static_cast<std::uint32_t>(prefix_.size());
                    prefix_ += m.key;
                    push({Step::Kind::Key, begin, size(), size()});
                    build_path_map_inner(m.value);
                    pop(mark);
                }
                return;
            case json::Kind::Array:
                array(value);
                return;
            default:
                add(map_.entries_, value);
        }
    }

    void finish() {
        sort_unique(map_.entries_);
        sort_unique(map_.lists_);
    }

private:
    std::uint32_t size() const { return static_cast<std::uint32_t>(prefix_.size()); }
    void push(const Step& s) { steps_.push_back(s); }
    void pop(std::size_t mark) {
        steps_.pop_back();
        prefix_.resize(mark);
    }

    void add(std::vector<Entry>& to, const json::Value& value) {
        to.push_back(Entry{prefix_, &value, static_cast<std::uint32_t>(map_.steps_.size()),
                           static_cast<std::uint32_t>(steps_.size())});
        map_.steps_.insert(map_.steps_.end(), steps_.begin(), steps_.end());
    }

    // Appends "[name]" to the prefix and the step that goes with it.
    void open_item(Step::Kind kind, std::string_view name, std::size_t position, const sdl::IdentityRule* rule) {
        prefix_ += '[';
        auto begin = size();
        prefix_ += name;
        auto name_end = size();
        prefix_ += ']';
        push({kind, begin, name_end, size(), position, rule});
    }

    void array(const json::Value& value) {
        const auto& items = value.as_array();
        const sdl::PropertyDef* prop = schema_.property(prefix_);
        if (prop != nullptr && sdl::is_list_strategy(prop->merge.type) && prop->merge.identity) {
            const sdl::IdentityRule* rule = &*prop->merge.identity;
            add(map_.entries_, value);
            for (const auto& item : items) {
                std::size_t mark = prefix_.size();
                if (!rule->is_key()) {
                    open_item(Step::Kind::Identity, strategies::ordered_unique::extract_identity(item, *rule), 0, rule);
                    add(map_.entries_, item);
                    pop(mark);
                    continue;
                }
                const json::Value* id = item.find(rule->key_name());
                if (id == nullptr || !id->is_string()) continue;
                open_item(Step::Kind::Identity, id->as_string(), 0, rule);
                add(map_.entries_, item);
                ++inside_identity_list_;
                build_path_map_inner(item);
                --inside_identity_list_;
                pop(mark);
            }
            return;
        }
        if (record_lists_ && inside_identity_list_ == 0) add(map_.lists_, value);
        char digits[24];
        for (std::size_t i = 0; i < items.size(); ++i) {
            std::size_t mark = prefix_.size();
            auto r = std::to_chars(digits, digits + sizeof digits, i);
            open_item(Step::Kind::Position, std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)), i,
                      nullptr);
            add(map_.entries_, items[i]);
            // A scalar item's own entry is all it has; containers add their places below it.
            if (items[i].is_object() || items[i].is_array()) build_path_map_inner(items[i]);
            pop(mark);
        }
    }

    static void sort_unique(std::vector<Entry>& v) {
        std::stable_sort(v.begin(), v.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
        // Of equal paths the last inserted stays.
        std::size_t out = 0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i + 1 < v.size() && v[i + 1].path == v[i].path) continue;
            if (out != i) v[out] = std::move(v[i]);
            ++out;
        }
        v.resize(out);
    }

    const sdl::SdlDocument& schema_;
    PathMap& map_;
    bool record_lists_;
    std::string prefix_;
    std::vector<Step> steps_;
    int inside_identity_list_ = 0;
};

PathMap build_path_map(const json::Value& document, const sdl::SdlDocument& schema, bool record_lists) {
    PathMap map;
    MapBuilder b(schema, map, record_lists);
    b.build_path_map_inner(document);
    b.finish();
    return map;
}

std::vector<std::string> path_union(std::span<const PathMap* const> maps) {
    std::vector<std::string> all;
    for (const PathMap* m : maps)
        for (const auto& e : m->entries()) all.push_back(e.path);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

}  // namespace kiv::merge::path
