/*
 * Parses path text into key and identity segments, and builds PathMap, a flat index of a
 * document's places. MapBuilder walks the document with a running prefix text and a step stack,
 * recording scalars, lists and list items as entries. finish then points every entry at one shared
 * text store and builds an open-addressing hash index over the entries. PathMap::find looks paths
 * up through that index. path_union merges the path texts of several maps into one sorted list
 * without duplicates.
 */
#include "core/merge/path.hpp"

#include <algorithm>
#include <charconv>
#include <functional>

#include "core/merge/strategies/ordered_unique.hpp"
#include "core/text/unicode.hpp"

namespace kiv::merge::path {

std::string PathError::message() const {
    if (kind == Kind::Empty) return "path cannot be empty";
    return "invalid path syntax '" + path + "': " + reason;
}

// Keys are separated by '.', and "[id]" may start the path, follow a '.', or follow a key
// directly. After ']' only '.' or the end may come, and a trailing '.' is accepted. "a.b[x].c"
// gives Key a, Key b, Identity x, Key c, while "a[]" fails as an empty identity.
std::expected<CanonicalPath, PathError> CanonicalPath::parse(std::string_view text) {
    if (text.empty()) return std::unexpected(PathError{PathError::Kind::Empty, {}, {}});
    auto fail = [&](std::string reason) {
        return std::unexpected(PathError{PathError::Kind::InvalidSyntax, std::string(text), std::move(reason)});
    };
    CanonicalPath out;
    std::size_t i = 0;
    const std::size_t n = text.size();
    for (;;) {
        // i is always below n here, because each branch returns once it reaches the end.
        if (text[i] == '[') {
            std::size_t close = text.find(']', i);
            if (close == std::string_view::npos) return fail("unclosed bracket");
            if (close == i + 1) return fail("empty identity in brackets");
            out.segments.push_back({PathSegment::Kind::Identity, std::string(text.substr(i + 1, close - i - 1))});
            if (close + 1 == n) return out;
            if (text[close + 1] != '.') {
                // The error quotes the length decode_one reports for the text right after ']'.
                std::size_t len = kiv::text::decode_one(text.substr(close + 1)).length;
                return fail("expected '.' or end after ']', got '" + std::string(text.substr(close + 1, len)) + "'");
            }
            i = close + 2;
            if (i == n) return out;
            continue;
        }
        std::size_t stop = text.find_first_of(".[", i);
        if (stop == std::string_view::npos) stop = n;
        // A '.' at the start or two in a row, as in ".a" or "a..b", gives an empty key.
        if (stop == i) return fail("empty key segment");
        out.segments.push_back({PathSegment::Kind::Key, std::string(text.substr(i, stop - i))});
        if (stop == n) return out;
        if (text[stop] == '.') {
            i = stop + 1;
            if (i == n) return out;
        } else {
            // At '[' the loop continues without a dot, so "a[x]" parses as a key followed by an
            // identity.
            i = stop;
        }
    }
}

namespace {

// finish keeps the index size a power of two, so size - 1 masks a hash onto a slot.
std::size_t slot_mask(const mem::HugeVector<std::uint32_t>& index) { return index.size() - 1; }

}  // namespace

// Linear probing: a slot holds an entry's index plus one, and 0 marks an empty slot. finish keeps
// at least half the slots empty, so a miss always ends at one.
const Entry* PathMap::find(std::string_view path) const {
    if (index_.empty()) return nullptr;
    const std::size_t mask = slot_mask(index_);
    for (std::size_t i = std::hash<std::string_view>{}(path) & mask;; i = (i + 1) & mask) {
        std::uint32_t at = index_[i];
        if (at == 0) return nullptr;
        if (entries_[at - 1].path == path) return &entries_[at - 1];
    }
}

class MapBuilder {
public:
    MapBuilder(const sdl::SdlDocument& schema, PathMap& map, bool record_lists)
        : schema_(schema), map_(map), record_lists_(record_lists) {}

    // Adds the places of value, which sits at the current prefix; `reference` is the value that fills the
    // keys it lacks (null for none).
    void build_path_map_inner(const json::Node& value, const json::Node* reference = nullptr) {
        switch (value.kind()) {
            case json::Kind::Object: {
                // The reference is followed only when both are objects. Its keys that value lacks
                // are added after value's own keys, with no reference below them.
                const bool fill = reference != nullptr && reference->is_object();
                for (std::size_t i = 0; i < value.size(); ++i)
                    member(value.key(i), value.member_value(i), fill ? reference->find(value.key(i)) : nullptr);
                if (fill)
                    for (std::size_t i = 0; i < reference->size(); ++i)
                        if (value.find(reference->key(i)) == nullptr)
                            member(reference->key(i), reference->member_value(i), nullptr);
                return;
            }
            case json::Kind::Array:
                array(value);
                return;
            default:
                // Scalars and nulls become entries; an object never gets an entry of its own.
                add(map_.entries_, value);
        }
    }

    void finish() {
        // Views are made only now because text_ grew during the walk, and growing can move its
        // storage.
        for (auto* list : {&map_.entries_, &map_.lists_})
            for (std::size_t i = 0; i < list->size(); ++i)
                (*list)[i].path = std::string_view(map_.text_.data() + offsets_[list == &map_.lists_][i].first,
                                                    offsets_[list == &map_.lists_][i].second);
        // Of several insertions of one path the last one stays, at the first one's place.
        mem::HugeVector<Entry> all = std::move(map_.entries_);
        map_.entries_.clear();
        map_.entries_.reserve(all.size());
        // Slots start at 16 and double until they reach at least twice the entries, so 20 entries
        // give 64.
        std::size_t slots = 16;
        while (slots < 2 * all.size()) slots *= 2;
        map_.index_.assign(slots, 0);
        const std::size_t mask = slots - 1;
        for (const Entry& e : all) {
            std::size_t i = std::hash<std::string_view>{}(e.path) & mask;
            for (;; i = (i + 1) & mask) {
                std::uint32_t at = map_.index_[i];
                // An empty slot takes the entry and stores its index plus one.
                if (at == 0) {
                    map_.entries_.push_back(e);
                    map_.index_[i] = static_cast<std::uint32_t>(map_.entries_.size());
                    break;
                }
                Entry& have = map_.entries_[at - 1];
                // A repeated path overwrites the kept entry's value and steps, keeping the first
                // one's position in entries_.
                if (have.path == e.path) {
                    have.value = e.value;
                    have.first_step = e.first_step;
                    have.step_count = e.step_count;
                    break;
                }
            }
        }
    }

private:
    void member(std::string_view key, const json::Node& value, const json::Node* reference) {
        // mark saves the prefix length so pop can restore it. The key follows a '.' except at the
        // root. Its step holds offsets of the key within the prefix.
        std::size_t mark = prefix_.size();
        if (!prefix_.empty()) prefix_ += '.';
        auto begin = static_cast<std::uint32_t>(prefix_.size());
        prefix_ += key;
        push({Step::Kind::Key, begin, size(), size()});
        build_path_map_inner(value, reference);
        pop(mark);
    }

    std::uint32_t size() const { return static_cast<std::uint32_t>(prefix_.size()); }
    void push(const Step& s) { steps_.push_back(s); }
    // Undoes one push together with the text it added.
    void pop(std::size_t mark) {
        steps_.pop_back();
        prefix_.resize(mark);
    }

    // The text store grows while the walk goes on: views into it are made once it is complete.
    void add(mem::HugeVector<Entry>& to, const json::Node& value) {
        // offsets_[0] serves entries_ and offsets_[1] serves lists_. Each entry records where its
        // steps start in map_.steps_ and how many it has.
        offsets_[&to == &map_.lists_].emplace_back(map_.text_.size(), prefix_.size());
        map_.text_.insert(map_.text_.end(), prefix_.begin(), prefix_.end());
        to.push_back(Entry{{}, &value, static_cast<std::uint32_t>(map_.steps_.size()),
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

    void array(const json::Node& items) {
        const json::Node& value = items;
        const sdl::PropertyDef* prop = schema_.property(prefix_);
        // A list-strategy list with an identity is an entry itself, and its items are entries
        // named "[identity]". Items under a non-key rule are not entered. Items lacking a string
        // key are skipped. The remaining items are walked with inside_identity_list_ raised, so
        // lists inside them are not recorded in lists_.
        if (prop != nullptr && sdl::is_list_strategy(prop->merge.type) && prop->merge.identity) {
            const sdl::IdentityRule* rule = &*prop->merge.identity;
            add(map_.entries_, value);
            for (std::size_t at = 0; at < items.size(); ++at) {
                const json::Node& item = items.item(at);
                std::size_t mark = prefix_.size();
                if (!rule->is_key()) {
                    open_item(Step::Kind::Identity, strategies::ordered_unique::extract_identity(item, *rule), 0, rule);
                    add(map_.entries_, item);
                    pop(mark);
                    continue;
                }
                const json::Node* id = item.find(rule->key_name());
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
        // Other lists are recorded in lists_ only when asked and outside key-identity items. Their
        // items get positional names, as "tags[0]" and "tags[1]".
        if (record_lists_ && inside_identity_list_ == 0) add(map_.lists_, value);
        char digits[24];
        for (std::size_t i = 0; i < items.size(); ++i) {
            std::size_t mark = prefix_.size();
            // A size_t needs at most 20 decimal digits, which fit the buffer.
            auto r = std::to_chars(digits, digits + sizeof digits, i);
            open_item(Step::Kind::Position, std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)), i,
                      nullptr);
            add(map_.entries_, items.item(i));
            // A scalar item's own entry is all it has; containers add their places below it.
            if (items.item(i).is_container()) build_path_map_inner(items.item(i));
            pop(mark);
        }
    }

    const sdl::SdlDocument& schema_;
    PathMap& map_;
    bool record_lists_;
    std::string prefix_;
    std::vector<Step> steps_;
    int inside_identity_list_ = 0;
    mem::HugeVector<std::pair<std::size_t, std::size_t>> offsets_[2];  // path texts of entries_ and lists_
};

// The reference fills keys starting from the document's root. finish must run after the walk,
// before the map is used.
PathMap build_path_map(const json::Node& document, const sdl::SdlDocument& schema, bool record_lists,
                       const json::Node* reference) {
    PathMap map;
    MapBuilder b(schema, map, record_lists);
    b.build_path_map_inner(document, reference);
    b.finish();
    return map;
}

// Paths present in several maps appear once, in std::string order.
std::vector<std::string> path_union(std::span<const PathMap* const> maps) {
    std::vector<std::string> all;
    for (const PathMap* m : maps)
        for (const auto& e : m->entries()) all.emplace_back(e.path);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

}  // namespace kiv::merge::path
