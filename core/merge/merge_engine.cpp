/*
 * Runs the three-way merge. places::find in Merge mode lists the places where the three roots
 * differ, and a Run walks them in that order. For each place the Run picks a strategy from the
 * schema and writes a successful value into a document started from base's root through
 * set_value_at_path. Strategy failures and write failures are both collected as conflicts. Places
 * that belong to an enclosing list strategy are skipped so the list is merged once as a whole. At
 * the end the result holds either the built document or the collected conflicts, never both.
 */
#include "core/merge/merge_engine.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "core/merge/places.hpp"
#include "core/merge/strategies/atomic.hpp"
#include "core/merge/strategies/deep_merge.hpp"
#include "core/merge/strategies/edge_list.hpp"
#include "core/merge/strategies/ordered_unique.hpp"
#include "core/merge/strategies/replace.hpp"
#include "core/merge/strategies/set_union.hpp"
#include "core/text/events.hpp"

namespace kiv::merge::merge_engine {

namespace {

using conflict::Conflict;
using path::Step;
using strategies::StrategyResult;

// Defaults for lists whose schema gives no identity: ordered-unique and set-union lists compare
// items by primitive value, and edge lists by their "id" key.
const sdl::IdentityRule kPrimitiveRule{sdl::IdentityRule::PrimitiveValue{}};
const sdl::IdentityRule kEdgeRule{sdl::IdentityRule::Key{"id"}};

// An absent side becomes the shared null node, so strategies always receive a reference.
const json::Node& or_null(const json::Node* v) { return v != nullptr ? *v : MValue::null_node(); }

// A key rule compares the item's key field with id. Otherwise a node item's identity view is
// compared. A built item with no node is written as JSON into scratch and that text is compared
// with id.
bool item_matches(const MValue& item, std::string_view id, const sdl::IdentityRule& rule, std::string& scratch) {
    if (rule.is_key()) return item.key_holds_string(rule.key_name(), id);
    if (const json::Node* n = item.node()) return strategies::ordered_unique::identity_view(*n, rule, scratch) == id;
    scratch.clear();
    write_to(scratch, item);
    return scratch == id;
}

std::string_view strip_root(std::string_view p) {
    // Strips only a full "root." prefix: "root.a" gives "a", while "root" and "a" are returned
    // unchanged.
    if (p.size() >= 5 && p.starts_with("root.")) p.remove_prefix(5);
    return p;
}

// Under a key identity each list must keep its items' key values position by position over the length it
// shares with base.
std::optional<Conflict> identity_mutation(std::string_view s, const std::string& key, const json::Node& b,
                                          const json::Node& c, const json::Node& p) {
    // Compares the key values position by position up to the shorter list. A position counts as
    // mutated when only one side has the key or both have unequal values. Base ids a,b against
    // current ids a,x give position 1.
    auto first_mutation = [&](const json::Node& other) -> std::optional<std::size_t> {
        for (std::size_t j = 0; j < b.size() && j < other.size(); ++j) {
            const json::Node* bv = b.item(j).find(key);
            const json::Node* ov = other.item(j).find(key);
            if ((bv == nullptr) != (ov == nullptr) || (bv != nullptr && !(*bv == *ov))) return j;
        }
        return std::nullopt;
    };
    auto j = first_mutation(c);
    // Current is checked first and proposed only if current has no mutation, so a list yields at
    // most one such conflict.
    if (!j) j = first_mutation(p);
    if (!j) return std::nullopt;
    const json::Node* bv = b.item(*j).find(key);
    // The label is base's key value when it is a string, otherwise "?", giving for example
    // "root.tags[b]".
    std::string label = bv != nullptr && bv->is_string() ? std::string(bv->as_string()) : "?";
    // A side shorter than the mutated position gets an empty MValue for its value.
    return Conflict{"root." + std::string(s) + "[" + label + "]", conflict::ConflictType::IdentityMutation,
                    b.item(*j), *j < c.size() ? MValue(c.item(*j)) : MValue(),
                    *j < p.size() ? MValue(p.item(*j)) : MValue()};
}

StrategyResult run_list_strategy(sdl::MergeStrategyType kind, const std::string& at, const json::Node& b,
                                 const json::Node& c, const json::Node& p, const sdl::IdentityRule* rule) {
    namespace st = strategies;
    // Every strategy other than OrderedUnique and SetUnion goes to the edge-list merge. A null
    // rule selects that strategy's default identity.
    switch (kind) {
        case sdl::MergeStrategyType::OrderedUnique:
            return st::ordered_unique::merge_ordered_unique(at, b, c, p, rule ? *rule : kPrimitiveRule);
        case sdl::MergeStrategyType::SetUnion:
            return st::set_union::merge_set_union(at, b, c, p, rule ? *rule : kPrimitiveRule);
        default:
            return st::edge_list::merge_edge_list(at, b, c, p, rule ? *rule : kEdgeRule);
    }
}

class Run {
public:
    Run(const sdl::SdlDocument& schema, const MergeEngine& engine, conflict::MergeResult& out, const json::Node& base)
        : schema_(schema), engine_(engine), out_(out), result_(base) {}

    // Whole-list places are merged as one value. Places that is_identity_array_subpath assigns to
    // an enclosing list are skipped. Every other place is merged on its own.
    void merge(const places::Places& found) {
        for (const places::Place& d : found.list()) {
            const json::Node& b = or_null(d.value[0]);
            const json::Node& c = or_null(d.value[1]);
            const json::Node& p = or_null(d.value[2]);
            if (d.whole_list) {
                merge_whole(d.path, d.steps, b, c, p);
                continue;
            }
            if (engine_.is_identity_array_subpath(d.path, d.steps)) continue;
            merge_place(d.path, d.steps, b, c, p);
        }
        // Any conflict discards the built document; otherwise the document is moved out and the
        // conflict list is left unused.
        if (conflicts_.empty()) out_.outcome = conflict::MergeResult::Merged{std::move(result_)};
        else out_.outcome = conflict::MergeResult::Conflicts{std::move(conflicts_)};
    }

private:
    void merge_place(std::string_view p, std::span<const Step> steps, const json::Node& b, const json::Node& c,
                     const json::Node& pr) {
        namespace st = strategies;
        std::string_view s = strip_root(p);
        std::string at = "root." + std::string(s);
        // The schema is looked up by the path without "root.", while strategies and conflicts get
        // the "root."-prefixed form.
        const sdl::PropertyDef* prop = schema_.property(s);
        StrategyResult r;
        if (prop == nullptr) {
            // A place the schema does not describe is merged atomically.
            r = st::atomic::merge_atomic(at, b, c, pr);
        } else {
            const auto& def = prop->merge;
            // Runs only when the identity is a key and all three sides are lists; a mutation
            // conflict replaces the strategy's run for this place.
            if (def.identity && def.identity->is_key() && b.is_array() && c.is_array() && pr.is_array()) {
                if (auto m = identity_mutation(s, def.identity->key_name(), b, c, pr)) {
                    conflicts_.push_back(std::move(*m));
                    return;
                }
            }
            const sdl::IdentityRule* rule = def.identity ? &*def.identity : nullptr;
            switch (def.type) {
                case sdl::MergeStrategyType::Replace: r = st::replace::merge_replace(at, b, c, pr); break;
                case sdl::MergeStrategyType::Atomic: r = st::atomic::merge_atomic(at, b, c, pr); break;
                case sdl::MergeStrategyType::DeepMerge: r = st::deep_merge::merge_deep(at, b, c, pr); break;
                // Any list strategy receives the property's identity rule, or null so the
                // strategy's default applies.
                default: r = run_list_strategy(def.type, at, b, c, pr, rule);
            }
        }
        settle(p, steps, std::move(r), std::move(at), b, c, pr);
    }

    void merge_whole(std::string_view p, std::span<const Step> steps, const json::Node& b, const json::Node& c,
                     const json::Node& pr) {
        std::string_view s = strip_root(p);
        std::string at = "root." + std::string(s);
        const sdl::PropertyDef* prop = schema_.property(s);
        StrategyResult r;
        // A whole list passes no rule, so the default identities above apply. Without a list
        // strategy in the schema the list is merged atomically.
        if (prop != nullptr && sdl::is_list_strategy(prop->merge.type))
            r = run_list_strategy(prop->merge.type, at, b, c, pr, nullptr);
        else
            r = strategies::atomic::merge_atomic(at, b, c, pr);
        settle(p, steps, std::move(r), std::move(at), b, c, pr);
    }

    void settle(std::string_view p, std::span<const Step> steps, StrategyResult r, std::string at,
                const json::Node& b, const json::Node& c, const json::Node& pr) {
        // A failed strategy contributes all its conflicts and writes nothing.
        if (!r) {
            for (auto& x : r.error()) conflicts_.push_back(std::move(x));
            return;
        }
        // A value that cannot be placed becomes a structural conflict carrying the place's three
        // values. The debug text is built only when events are wanted.
        if (auto w = set_value_at_path(result_, p, steps, std::move(*r), out_.texts); !w) {
            conflicts_.push_back(Conflict::structural(std::move(at), b, c, pr));
            if (text::events_wanted())
                text::emit(text::Level::Debug, "merge_engine: failed to set value at path '" + std::string(p) +
                                                   "': " + w.error());
        }
    }

    const sdl::SdlDocument& schema_;
    const MergeEngine& engine_;
    conflict::MergeResult& out_;
    // Starts as base's root and is edited place by place.
    MValue result_;
    std::vector<Conflict> conflicts_;
};

}  // namespace

// A position step takes that index when it is in range. Any other step scans for the first item
// matching the step's rule, reading the node when the list is still a node and the built values
// otherwise. An out-of-range position or no match leaves found at n, which gives null.
MValue* find_item_by_identity(MValue& value, std::string_view path, const Step& step) {
    if (!value.is_array()) return nullptr;
    const std::size_t n = value.size();
    std::size_t found = n;
    if (step.kind == Step::Kind::Position) {
        found = step.position < n ? step.position : n;
    } else {
        std::string_view id = step.name(path);
        std::string scratch;
        const json::Node* list = value.node();
        // The loop stops at the first match because found no longer equals n.
        for (std::size_t i = 0; i < n && found == n; ++i) {
            bool match = list != nullptr ? item_matches(MValue(list->item(i)), id, *step.rule, scratch)
                                         : item_matches(value.built()->values[i], id, *step.rule, scratch);
            if (match) found = i;
        }
    }
    if (found == n) return nullptr;
    return &value.edit().values[found];
}

std::expected<void, std::string> set_value_at_path(MValue& document, std::string_view path,
                                                   std::span<const Step> steps, MValue value, TextKeeper& keys) {
    // With no steps the whole document is replaced.
    if (steps.empty()) {
        document = std::move(value);
        return {};
    }
    MValue* place = &document;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        const bool last = i + 1 == steps.size();
        std::string_view name = s.name(path);
        // Position and identity steps must find their item, or the write fails. On the last step
        // the item is replaced; otherwise the walk goes inside it.
        if (s.kind != Step::Kind::Key) {
            MValue* item = find_item_by_identity(*place, path, s);
            if (item == nullptr) return std::unexpected("identity '" + std::string(name) + "' not found in array");
            if (last) *item = std::move(value);
            place = item;
            continue;
        }
        // A key step needs an object. An existing non-object on the way is an error, not replaced.
        if (!place->is_object()) {
            if (last) return std::unexpected("cannot set key '" + std::string(name) + "' on non-object");
            return std::unexpected("cannot enter non-object at '" + std::string(name) + "'");
        }
        Built& obj = place->edit();
        MValue* have = obj.find(name);
        if (last) {
            // An existing key is overwritten. A new key's text is kept in keys so it outlives the
            // path text.
            if (have != nullptr) *have = std::move(value);
            else obj.push_member(keys.keep(name), std::move(value));
            break;
        }
        // A missing intermediate key gets an empty object. Setting a.b.c on {} yields
        // {"a":{"b":{"c":value}}}.
        if (have == nullptr) {
            obj.push_member(keys.keep(name), MValue::object());
            have = &obj.values.back();
        }
        place = have;
    }
    return {};
}

// The prefix is built only up to each item step, and the rendered counter lets it grow across item
// steps without starting over. A key step is rendered as its name and an item step as "[name]",
// joined with ".". Steps tags,[a] check "tags". With two or more steps, an item step that is a
// list-strategy list's item or is the last step claims the place; a place whose last item step is
// followed by keys under a non-list-strategy list is not claimed.
bool MergeEngine::is_identity_array_subpath(std::string_view path, std::span<const Step> steps) const {
    if (steps.size() < 2) return false;
    std::string prefix;  // the rendered steps before the item, joined with "."
    std::size_t rendered = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].kind == Step::Kind::Key) continue;
        for (; rendered < i; ++rendered) {
            if (rendered > 0) prefix += '.';
            const Step& s = steps[rendered];
            if (s.kind == Step::Kind::Key) {
                prefix += s.name(path);
            } else {
                prefix += '[';
                prefix += s.name(path);
                prefix += ']';
            }
        }
        const sdl::PropertyDef* prop = schema_.property(prefix);
        if (prop != nullptr && sdl::is_list_strategy(prop->merge.type)) return true;
        if (i + 1 == steps.size()) return true;
    }
    return false;
}

// The side order base, current, proposed decides which of a place's three values each strategy
// reads.
conflict::MergeResult MergeEngine::merge(const json::Doc& base, const json::Doc& current, const json::Doc& proposed,
                                         bool through_path_maps) const {
    const json::Node* sides[] = {&base.root(), &current.root(), &proposed.root()};
    const bool odd = base.odd_keys() || current.odd_keys() || proposed.odd_keys();
    const places::Places found = places::find(places::Mode::Merge, sides, schema_, odd, through_path_maps);
    conflict::MergeResult out;
    // The Run writes its outcome into out, whose values point into the three documents.
    Run(schema_, *this, out, base.root()).merge(found);
    return out;
}

}  // namespace kiv::merge::merge_engine
