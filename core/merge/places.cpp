/*
 * Finds the places where two or three documents differ and fills a Places with them, sorted by
 * path. The Finder first walks the sides in step. It builds the current path text in prefix_ and
 * its steps in steps_, and records each differing place as offsets into the Places' text and step
 * stores; only once the walk has ended does finish turn those offsets into views and sort them. If
 * the walk meets a path text that could name two places, it stops with odd_ set, and find throws
 * its result away and compares the sides' path maps through by_maps instead. In merge mode both
 * routes report a positionally addressed list that cannot be merged item by item as one whole-list
 * place, with nothing inside it.
 */
#include "core/merge/places.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <optional>
#include <unordered_set>

#include "core/merge/strategies/ordered_unique.hpp"

namespace kiv::merge::places {

namespace {

using path::Step;
using Sides = std::array<const json::Node*, kMaxSides>;

// Stands in the null node for a missing side, so that a side without the place compares equal to
// one holding null.
const json::Node& or_null(const json::Node* v) { return v != nullptr ? *v : MValue::null_node(); }

// Drops a leading "root." before a schema look-up: "root.tags" becomes "tags", while "roots" or a
// bare "root" stay as they are.
std::string_view strip_root(std::string_view p) {
    if (p.size() >= 5 && p.starts_with("root.")) p.remove_prefix(5);
    return p;
}

// A list whose versions line up item for item (same length, and at each position equal items, or objects
// or lists throughout) is merged through the places inside its items; any other difference only the whole
// list can carry.
bool items_line_up(const json::Node& b, const json::Node& c, const json::Node& p) {
    if (!b.is_array() || !c.is_array() || !p.is_array()) return false;
    if (b.size() != c.size() || b.size() != p.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i) {
        const json::Node& x = b.item(i);
        const json::Node& y = c.item(i);
        const json::Node& z = p.item(i);
        // Objects or lists at the same position in all three are not compared here, since their
        // differences are left to the places inside them. Example: [1,{a:1}], [1,{a:2}], [1,{a:3}]
        // line up, but [1,2], [1,3], [1,2] do not.
        if (x.is_object() && y.is_object() && z.is_object()) continue;
        if (x.is_array() && y.is_array() && z.is_array()) continue;
        if (x == y && y == z) continue;
        return false;
    }
    return true;
}

// Whether a whole list differs in a way only the whole list can carry.
bool whole_list_differs(const sdl::SdlDocument& schema, std::string_view at, const json::Node& b,
                        const json::Node& c, const json::Node& p) {
    // Equal lists never need the whole list. Otherwise a property merged by a list strategy is
    // always taken whole, whatever its items, and any other list is taken whole only when its
    // items fail to line up.
    if (b == c && c == p) return false;
    const sdl::PropertyDef* prop = schema.property(strip_root(at));
    if (prop != nullptr && sdl::is_list_strategy(prop->merge.type)) return true;
    return !items_line_up(b, c, p);
}

// Equal, and free of null: the diff counts a null in the candidate as absence, so even equal values
// holding one differ.
bool equal_without_null(const json::Node& a, const json::Node& b) {
    // A null at any depth, or a difference in kind, makes the pair differ. Objects are matched
    // through find, so member order does not matter.
    if (a.kind() != b.kind() || a.is_null()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!equal_without_null(a.item(i), b.item(i))) return false;
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const json::Node* v = b.find(a.key(i));
            if (v == nullptr || !equal_without_null(a.member_value(i), *v)) return false;
        }
        return true;
    }
    return a == b;
}

// Whether the entries of a place differ as the mode counts it.
bool entries_differ(Mode mode, const Sides& e) {
    // Diff compares base (side 0) with the candidate (side 1), where a missing or null candidate
    // counts as absent: base 1 against candidate null differs, but base absent against candidate
    // null does not. Merge compares all three sides, reading a missing side as null.
    if (mode == Mode::Diff) {
        if (e[0] != nullptr) return e[1] == nullptr || e[1]->is_null() || !(*e[1] == *e[0]);
        return e[1] != nullptr && !e[1]->is_null();
    }
    const json::Node& b = or_null(e[0]);
    return !(b == or_null(e[1]) && b == or_null(e[2]));
}

}  // namespace

class Finder {
public:
    Finder(Mode mode, std::span<const json::Node* const> sides, const sdl::SdlDocument& schema, Places& out)
        : mode_(mode), n_(sides.size()), schema_(schema), out_(out) {
        // Sides past n_ stay null.
        for (std::size_t i = 0; i < n_; ++i) roots_[i] = sides[i];
    }

    // Walks the documents side by side; false when their path texts turned out ambiguous.
    bool walk() {
        // The root is visited as a place reached by keys alone, not as a list item, with descent
        // allowed. When odd_ is set, the offsets recorded so far stay in the stores unfinished,
        // and find discards the whole result.
        visit(roots_, false, true, false, true);
        if (odd_) return false;
        finish();
        return true;
    }

    // Compares the path maps of the documents.
    void by_maps() {
        // In merge mode each map records its lists, and every side after base is built against
        // base, so keys that a side leaves out read as base's values.
        pending_.clear();
        const bool merge = mode_ == Mode::Merge;
        for (std::size_t i = 0; i < n_; ++i)
            out_.maps_.push_back(path::build_path_map(*roots_[i], schema_, merge,
                                                      merge && i > 0 ? roots_[0] : nullptr));
        const auto& maps = out_.maps_;
        mem::HugeVector<Place> found;
        std::unordered_set<std::string_view> whole_paths;
        // Whole-list places are found first, so that inside_whole can drop every entry under them.
        if (merge) whole_lists(found, whole_paths);
        auto inside_whole = [&](const path::PathMap& m, const path::Entry& e) {
            if (whole_paths.empty()) return false;
            // The empty path means the root itself is a whole list. Otherwise each step's end
            // gives a prefix of the entry's path, the last one being the path itself.
            if (whole_paths.contains(std::string_view())) return true;
            for (const auto& s : m.steps(e))
                if (whole_paths.contains(e.path.substr(0, s.end))) return true;
            return false;
        };
        // Each path is looked up once: entries met in an earlier map are marked in the later ones.
        std::vector<std::vector<bool>> seen(n_);
        for (std::size_t i = 0; i < n_; ++i) seen[i].resize(maps[i].entries().size());
        for (std::size_t i = 0; i < n_; ++i) {
            for (std::size_t k = 0; k < maps[i].entries().size(); ++k) {
                if (seen[i][k]) continue;
                const path::Entry& e = maps[i].entries()[k];
                // Sides before i stay null: an earlier map holding this path would already have
                // marked it seen here.
                Sides v{};
                v[i] = e.value;
                for (std::size_t j = i + 1; j < n_; ++j) {
                    const path::Entry* f = maps[j].find(e.path);
                    if (f == nullptr) continue;
                    // The found entry's index is its offset from the start of map j's entries.
                    seen[j][static_cast<std::size_t>(f - maps[j].entries().data())] = true;
                    v[j] = f->value;
                }
                if (!entries_differ(mode_, v) || inside_whole(maps[i], e)) continue;
                // The place's path and steps are views into map i's stores, which live on in
                // out_.maps_.
                found.push_back(Place{e.path, maps[i].steps(e), v, false});
            }
        }
        out_.list_ = std::move(found);
        sort();
    }

private:
    // ---- the walk ----

    void visit(const Sides& at, bool item, bool keys_only, bool in_keyed_item, bool descend) {
        // Once a path text has proved ambiguous, nothing more is recorded and the walk unwinds.
        if (odd_) return;
        bool all_present = true;
        bool any_object = false, any_array = false;
        for (std::size_t i = 0; i < n_; ++i) {
            if (at[i] == nullptr) {
                all_present = false;
                continue;
            }
            any_object |= at[i]->is_object();
            any_array |= at[i]->is_array();
        }
        // Equal everywhere: nothing differs here or below.
        if (all_present) {
            bool equal = true;
            // In diff mode null counts as absence, so equal values holding a null still go on to
            // be compared below; merge needs every side to equal base.
            if (mode_ == Mode::Diff) equal = equal_without_null(*at[0], *at[1]);
            for (std::size_t i = 1; i < n_ && equal && mode_ == Mode::Merge; ++i) equal = *at[i] == *at[0];
            if (equal) return;
        }

        bool identity_list = false;
        const sdl::PropertyDef* prop = nullptr;
        // The schema is consulted only where some side holds a list. In merge mode, a list outside
        // keyed identity items that differs as a whole becomes one whole-list place carrying each
        // side's value here, and its inside is not walked.
        if (any_array && descend) {
            prop = schema_.property(prefix_);
            identity_list = prop != nullptr && sdl::is_list_strategy(prop->merge.type) && prop->merge.identity;
            if (!identity_list && mode_ == Mode::Merge && !in_keyed_item &&
                whole_list_differs(schema_, prefix_, or_null(at[0]), or_null(at[1]), or_null(at[2]))) {
                record(at, true);
                return;
            }
        }

        Sides entry{};
        bool any_entry = false;
        for (std::size_t i = 0; i < n_; ++i) {
            const json::Node* v = at[i];
            if (v == nullptr) continue;
            // A side's value is an entry here when it is a list item, a scalar or the list of an
            // identity property; objects and other lists at keys count only through what they
            // hold. Example: at key tags, [1] against [2] is no entry, but tags[0] is.
            if (item || !v->is_container() || (identity_list && v->is_array())) {
                entry[i] = v;
                any_entry = true;
            }
        }
        if (any_entry && entries_differ(mode_, entry)) record(entry, false);
        // Items of a primitive-value identity list arrive with descend false, so they are compared
        // only as whole items.
        if (!descend) return;
        // Where the sides disagree in kind, for example an object on one side and a list on
        // another, the place is walked both as an object and as a list.
        if (any_object) members(at, keys_only, in_keyed_item);
        if (!any_array) return;
        if (!identity_list) {
            positions(at, in_keyed_item);
            return;
        }
        // The items of a list-strategy list at a place of keys alone reach the merge only through the
        // whole list.
        if (mode_ == Mode::Merge && keys_only) return;
        // prop is set here, because identity_list can be true only after the schema look-up above.
        identities(at, *prop->merge.identity, in_keyed_item);
    }

    void members(const Sides& at, bool keys_only, bool in_keyed_item) {
        Sides obj{};
        for (std::size_t i = 0; i < n_; ++i)
            if (at[i] != nullptr && at[i]->is_object()) obj[i] = at[i];
        // The merge sees a side without a key of base's as holding base's value there.
        const bool fill = mode_ == Mode::Merge && keys_only && obj[0] != nullptr;
        auto child = [&](std::string_view key, std::size_t hint) {
            Sides c{};
            for (std::size_t i = 0; i < n_; ++i) {
                if (obj[i] == nullptr) continue;
                const json::Node& o = *obj[i];
                // The hint tries the key at the same position first, which saves a look-up when
                // the sides hold their keys in the same order.
                c[i] = hint < o.size() && o.key(hint) == key ? &o.member_value(hint) : o.find(key);
                if (c[i] == nullptr && fill && i > 0) c[i] = obj[0]->find(key);
            }
            return c;
        };
        // Each key is visited once: the keys of side 0 in their order, then keys that only later
        // sides hold; the final sort fixes the order of places.
        for (std::size_t s = 0; s < n_; ++s) {
            if (obj[s] == nullptr) continue;
            const json::Node& o = *obj[s];
            for (std::size_t k = 0; k < o.size(); ++k) {
                std::string_view key = o.key(k);
                bool earlier = false;  // met already through an earlier side
                for (std::size_t e = 0; e < s && !earlier; ++e) {
                    const json::Node* o2 = obj[e];
                    earlier = o2 != nullptr && ((k < o2->size() && o2->key(k) == key) || o2->find(key) != nullptr);
                }
                if (earlier) continue;
                std::size_t mark = prefix_.size();
                if (!prefix_.empty()) prefix_ += '.';
                auto begin = size();
                prefix_ += key;
                // The step's name is the key just appended, and its end is where the child's path
                // text ends.
                steps_.push_back({Step::Kind::Key, begin, size(), size()});
                visit(child(key, k), false, keys_only, in_keyed_item, true);
                steps_.pop_back();
                prefix_.resize(mark);
            }
        }
    }

    void positions(const Sides& at, bool in_keyed_item) {
        // Positions run up to the longest side's list. A side whose list is shorter, or that holds
        // no list, has null at the extra positions, so added or dropped items show as entries
        // present on one side only.
        std::size_t longest = 0;
        for (std::size_t i = 0; i < n_; ++i)
            if (at[i] != nullptr && at[i]->is_array()) longest = std::max(longest, at[i]->size());
        // Room for the decimal digits of any 64-bit position.
        char digits[24];
        for (std::size_t k = 0; k < longest; ++k) {
            Sides c{};
            for (std::size_t i = 0; i < n_; ++i)
                if (at[i] != nullptr && at[i]->is_array() && k < at[i]->size()) c[i] = &at[i]->item(k);
            auto r = std::to_chars(digits, digits + sizeof digits, k);
            std::size_t mark = open_item(Step::Kind::Position, std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)), k, nullptr);
            // Items are visited as items, so each is an entry, and no longer as places reached by
            // keys alone.
            visit(c, true, false, in_keyed_item, true);
            close_item(mark);
        }
    }

    void identities(const Sides& at, const sdl::IdentityRule& rule, bool in_keyed_item) {
        // Each side's items by identity, sorted; of items sharing an identity the last one.
        std::array<strategies::ordered_unique::SortedItems, kMaxSides> sorted;
        std::array<std::string, kMaxSides> scratch;
        for (std::size_t i = 0; i < n_; ++i) {
            if (at[i] == nullptr || !at[i]->is_array()) continue;
            // Absent sides, and sides holding no list, keep empty item lists and take no part in
            // the merging loop below.
            sorted[i] = strategies::ordered_unique::sort_by_identity(*at[i], rule, true);
            // Keyed items sharing an identity mix their places in the path map; an identity holding "]"
            // reads back as another path.
            if (rule.is_key() && sorted[i].items.size() != sorted[i].named) {
                // Setting odd_ makes walk give up, and find then switches to the path maps.
                odd_ = true;
                return;
            }
            for (const json::Node* item : sorted[i].items)
                if (strategies::ordered_unique::identity_view(*item, rule, scratch[0]).find(']') != std::string_view::npos) {
                    odd_ = true;
                    return;
                }
        }
        // A merge of the sorted sides: next[i] is the index of side i's next unused item, and
        // head[i] its identity.
        std::array<std::size_t, kMaxSides> next{};
        std::array<std::string_view, kMaxSides> head;
        auto load = [&](std::size_t i) {
            if (next[i] < sorted[i].items.size())
                head[i] = strategies::ordered_unique::identity_view(*sorted[i].items[next[i]], rule, scratch[i]);
        };
        for (std::size_t i = 0; i < n_; ++i) load(i);
        std::string least;
        for (;;) {
            bool have = false;
            std::size_t first = 0;
            for (std::size_t i = 0; i < n_; ++i)
                if (next[i] < sorted[i].items.size() && (!have || head[i] < head[first])) {
                    first = i;
                    have = true;
                }
            // The loop ends once every side has used up its items.
            if (!have) return;
            // The least identity is copied, since load below rewrites scratch[i], which
            // head[first] may point into.
            least.assign(head[first]);
            Sides c{};
            for (std::size_t i = 0; i < n_; ++i)
                if (next[i] < sorted[i].items.size() && head[i] == least) c[i] = sorted[i].items[next[i]];
            for (std::size_t i = 0; i < n_; ++i)
                if (c[i] != nullptr) {
                    ++next[i];
                    load(i);
                }
            // The identity step has no position; the rule is kept so that the steps tell how the
            // list was walked.
            std::size_t mark = open_item(Step::Kind::Identity, least, 0, &rule);
            // Items of a key rule are descended into, and everything below them counts as inside a
            // keyed item, where no whole-list place is made. Items of a primitive-value rule are
            // not descended into.
            visit(c, true, false, in_keyed_item || rule.is_key(), rule.is_key());
            close_item(mark);
            if (odd_) return;
        }
    }

    // Path offsets are kept in 32 bits, as Step holds them.
    std::uint32_t size() const { return static_cast<std::uint32_t>(prefix_.size()); }

    // Appends "[name]", with the step's name range inside the brackets and its end after "]";
    // close_item cuts the text back to the returned length. Example: at cast, the identity alice
    // gives cast[alice], with name 5 to 10 and end 11.
    std::size_t open_item(Step::Kind kind, std::string_view name, std::size_t position, const sdl::IdentityRule* rule) {
        std::size_t mark = prefix_.size();
        prefix_ += '[';
        auto begin = size();
        prefix_ += name;
        auto name_end = size();
        prefix_ += ']';
        steps_.push_back({kind, begin, name_end, size(), position, rule});
        return mark;
    }
    void close_item(std::size_t mark) {
        steps_.pop_back();
        prefix_.resize(mark);
    }

    // Keeps the current place; its texts move into the store, which grows until the walk ends.
    void record(const Sides& values, bool whole) {
        // Offsets rather than views are kept because the stores may reallocate as later places are
        // appended; finish makes the views once nothing grows any more.
        pending_.push_back(Pending{out_.text_.size(), prefix_.size(), out_.steps_.size(), steps_.size(), values, whole});
        out_.text_.insert(out_.text_.end(), prefix_.begin(), prefix_.end());
        out_.steps_.insert(out_.steps_.end(), steps_.begin(), steps_.end());
    }

    void finish() {
        out_.list_.clear();
        out_.list_.reserve(pending_.size());
        for (const auto& p : pending_)
            out_.list_.push_back(Place{std::string_view(out_.text_.data() + p.text_at, p.text_len),
                                       std::span<const Step>(out_.steps_).subspan(p.step_at, p.step_count),
                                       p.values, p.whole});
        pending_.clear();
        // Releasing the pending list leaves only the places and their stores in memory.
        pending_.shrink_to_fit();
        sort();
    }

    // Path order; a whole list before anything else at its path.
    void sort() {
        std::sort(out_.list_.begin(), out_.list_.end(), [](const Place& x, const Place& y) {
            if (x.path != y.path) return x.path < y.path;
            // Places are ordered by the bytes of their paths; of two places at one path, the whole
            // list sorts first.
            return x.whole_list && !y.whole_list;
        });
    }

    // ---- through the path maps ----

    // The positionally addressed lists that differ in a way only the whole list can carry, outermost
    // first; everything inside them is left to them.
    void whole_lists(mem::HugeVector<Place>& found, std::unordered_set<std::string_view>& whole_paths) {
        // A list seen in several maps is taken once, with the steps of the first map that has it.
        std::vector<std::pair<std::string_view, std::span<const Step>>> lists;
        std::unordered_set<std::string_view> seen;
        for (const auto& m : out_.maps_)
            for (const auto& e : m.lists())
                if (seen.insert(e.path).second) lists.emplace_back(e.path, m.steps(e));
        // Sorting by path puts an outer list before any list inside it, since a path sorts before
        // every longer path it begins, so the check below already knows every enclosing whole
        // list.
        std::sort(lists.begin(), lists.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        for (const auto& [p, steps] : lists) {
            bool inside = whole_paths.contains(std::string_view());
            for (const auto& s : steps)
                if (!inside && whole_paths.contains(p.substr(0, s.end))) inside = true;
            if (inside) continue;
            Sides v{};
            // Each side's value is read from its own root, filled from base as the merge sees it,
            // rather than taken from the map that supplied the path.
            for (std::size_t i = 0; i < n_; ++i) v[i] = navigate(*roots_[i], i, p, steps);
            if (!whole_list_differs(schema_, p, or_null(v[0]), or_null(v[1]), or_null(v[2]))) continue;
            found.push_back(Place{p, steps, v, true});
            whole_paths.insert(p);
        }
    }

    // The value at the place the steps lead to in a side (as the merge sees it), or null.
    const json::Node* navigate(const json::Node& root, std::size_t side, std::string_view p,
                               std::span<const Step> steps) const {
        const json::Node* v = &root;
        const json::Node* base = roots_[0];  // base's value at the same keys, which fills the side's gaps
        for (const auto& s : steps) {
            if (s.kind == Step::Kind::Key) {
                const json::Node* next = v->find(s.name(p));
                if (next == nullptr && side > 0 && base != nullptr && v->is_object() && base->is_object())
                    next = base->find(s.name(p));
                // base advances even when the side had its own key, so deeper gaps are still
                // filled from base's value at that key.
                base = base != nullptr ? base->find(s.name(p)) : nullptr;
                v = next;
            } else {
                // Lists are positional here (identity lists are never whole lists), and not filled.
                v = v->is_array() && s.position < v->size() ? &v->item(s.position) : nullptr;
                // Below a list nothing is filled from base.
                base = nullptr;
            }
            if (v == nullptr) return nullptr;
        }
        return v;
    }

    // Where a recorded place's path text and steps begin in the Places' stores and how long they
    // are, with its values and whether it is a whole list.
    struct Pending {
        std::size_t text_at, text_len, step_at, step_count;
        Sides values;
        bool whole;
    };

    Mode mode_;
    std::size_t n_;
    const sdl::SdlDocument& schema_;
    Places& out_;
    // The sides' roots, base first.
    Sides roots_{};
    // The path text of the place being visited; each step appends to it and cuts it back on
    // return.
    std::string prefix_;
    // The steps to the current place, whose offsets index into prefix_.
    std::vector<Step> steps_;
    mem::HugeVector<Pending> pending_;
    // Set when a path text proves ambiguous; it stops the walk.
    bool odd_ = false;
};

Places find(Mode mode, std::span<const json::Node* const> sides, const sdl::SdlDocument& schema, bool odd_keys,
            bool force_maps) {
    Places out;
    Finder f(mode, sides, schema, out);
    // The walk is tried first unless the caller reports odd keys or forces the maps. Resetting out
    // drops a failed walk's partial stores before the maps are built; f still refers to out but is
    // not used again.
    if (odd_keys || force_maps || !f.walk()) {
        out = Places();
        Finder again(mode, sides, schema, out);
        again.by_maps();
    }
    return out;
}

}  // namespace kiv::merge::places
