#include "core/merge/merge_engine.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/merge/normalization.hpp"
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

const json::Value kNull;
const sdl::IdentityRule kPrimitiveRule{sdl::IdentityRule::PrimitiveValue{}};
const sdl::IdentityRule kEdgeRule{sdl::IdentityRule::Key{"id"}};

bool item_matches(const json::Value& item, std::string_view id, const sdl::IdentityRule& rule) {
    if (rule.is_key()) {
        const json::Value* v = item.find(rule.key_name());
        return v != nullptr && v->is_string() && v->as_string() == id;
    }
    return strategies::ordered_unique::extract_identity(item, rule) == id;
}

const json::Value* find_item(const json::Value& list, std::string_view path, const Step& step) {
    if (!list.is_array()) return nullptr;
    const auto& items = list.as_array();
    if (step.kind == Step::Kind::Position) return step.position < items.size() ? &items[step.position] : nullptr;
    std::string_view id = step.name(path);
    for (const auto& item : items)
        if (item_matches(item, id, *step.rule)) return &item;
    return nullptr;
}

// The value at the place the steps lead to in another document, or null.
const json::Value* navigate(const json::Value& doc, std::string_view path, std::span<const Step> steps) {
    const json::Value* v = &doc;
    for (const auto& s : steps) {
        v = s.kind == Step::Kind::Key ? v->find(s.name(path)) : find_item(*v, path, s);
        if (v == nullptr) return nullptr;
    }
    return v;
}

const json::Value& or_null(const json::Value* v) { return v != nullptr ? *v : kNull; }

// A list whose versions line up item for item (same length, and at each position equal items, or objects
// or lists throughout) is merged through the places inside its items; any other difference only the whole
// list can carry.
bool items_line_up(const json::Value& b, const json::Value& c, const json::Value& p) {
    if (!b.is_array() || !c.is_array() || !p.is_array()) return false;
    const auto& bl = b.as_array();
    const auto& cl = c.as_array();
    const auto& pl = p.as_array();
    if (bl.size() != cl.size() || bl.size() != pl.size()) return false;
    for (std::size_t i = 0; i < bl.size(); ++i) {
        if (bl[i].is_object() && cl[i].is_object() && pl[i].is_object()) continue;
        if (bl[i].is_array() && cl[i].is_array() && pl[i].is_array()) continue;
        if (bl[i] == cl[i] && cl[i] == pl[i]) continue;
        return false;
    }
    return true;
}

std::string_view strip_root(std::string_view p) {
    if (p.size() >= 5 && p.starts_with("root.")) p.remove_prefix(5);
    return p;
}

// Under a key identity each list must keep its items' key values position by position over the length it
// shares with base.
std::optional<Conflict> identity_mutation(std::string_view s, const std::string& key, const json::Array& b,
                                          const json::Array& c, const json::Array& p) {
    auto field = [&](const json::Value& item) { return item.find(key); };
    auto first_mutation = [&](const json::Array& other) -> std::optional<std::size_t> {
        for (std::size_t j = 0; j < b.size() && j < other.size(); ++j) {
            const json::Value* bv = field(b[j]);
            const json::Value* ov = field(other[j]);
            if ((bv == nullptr) != (ov == nullptr) || (bv != nullptr && *bv != *ov)) return j;
        }
        return std::nullopt;
    };
    auto j = first_mutation(c);
    if (!j) j = first_mutation(p);
    if (!j) return std::nullopt;
    const json::Value* bv = field(b[*j]);
    std::string label = bv != nullptr && bv->is_string() ? bv->as_string() : "?";
    return Conflict{"root." + std::string(s) + "[" + label + "]", conflict::ConflictType::IdentityMutation, b[*j],
                    *j < c.size() ? c[*j] : json::Value(), *j < p.size() ? p[*j] : json::Value()};
}

StrategyResult run_list_strategy(sdl::MergeStrategyType kind, const std::string& at, const json::Value& b,
                                 const json::Value& c, const json::Value& p, const sdl::IdentityRule* rule) {
    namespace st = strategies;
    switch (kind) {
        case sdl::MergeStrategyType::OrderedUnique:
            return st::ordered_unique::merge_ordered_unique(at, b, c, p, rule ? *rule : kPrimitiveRule);
        case sdl::MergeStrategyType::SetUnion:
            return st::set_union::merge_set_union(at, b, c, p, rule ? *rule : kPrimitiveRule);
        default:
            return st::edge_list::merge_edge_list(at, b, c, p, rule ? *rule : kEdgeRule);
    }
}

// A list that is merged as one value at its own place, because merging its items one by one would drop
// some of its changes.
struct WholeList {
    std::string path;
    std::span<const Step> steps;
    const json::Value* b;
    const json::Value* c;
    const json::Value* p;
};

class Run {
public:
    Run(const sdl::SdlDocument& schema, const MergeEngine& engine, const json::Value& b, const json::Value& c,
        const json::Value& p)
        : schema_(schema), engine_(engine), base_(b), current_(c), proposed_(p), result_(b) {}

    conflict::MergeResult merge() {
        const path::PathMap bm = path::build_path_map(base_, schema_, true);
        const path::PathMap cm = path::build_path_map(current_, schema_, true);
        const path::PathMap pm = path::build_path_map(proposed_, schema_, true);
        find_whole_lists({&bm, &cm, &pm});

        // Only places that differ need an order: gather them through the hashed maps, then sort.
        struct Place {
            std::string_view path;
            std::span<const Step> steps;
            const json::Value* b;
            const json::Value* c;
            const json::Value* p;
        };
        std::vector<Place> differing;
        auto value_of = [](const path::Entry* e) { return e != nullptr ? e->value : &kNull; };
        auto consider = [&](const path::Entry& e, std::span<const Step> steps, const json::Value* b,
                            const json::Value* c, const json::Value* p) {
            if (!(*b == *c && *c == *p)) differing.push_back(Place{e.path, steps, b, c, p});
        };
        // Each path is looked up once: entries met from an earlier map are marked in the later ones.
        std::vector<bool> c_seen(cm.entries().size()), p_seen(pm.entries().size());
        auto mark = [](const path::PathMap& m, std::vector<bool>& seen, const path::Entry* e) {
            if (e != nullptr) seen[static_cast<std::size_t>(e - m.entries().data())] = true;
            return e;
        };
        for (const auto& e : bm.entries())
            consider(e, bm.steps(e), e.value, value_of(mark(cm, c_seen, cm.find(e.path))),
                     value_of(mark(pm, p_seen, pm.find(e.path))));
        for (std::size_t i = 0; i < cm.entries().size(); ++i) {
            const auto& e = cm.entries()[i];
            if (!c_seen[i]) consider(e, cm.steps(e), &kNull, e.value, value_of(mark(pm, p_seen, pm.find(e.path))));
        }
        for (std::size_t i = 0; i < pm.entries().size(); ++i) {
            const auto& e = pm.entries()[i];
            if (!p_seen[i]) consider(e, pm.steps(e), &kNull, &kNull, e.value);
        }
        std::sort(differing.begin(), differing.end(), [](const Place& x, const Place& y) { return x.path < y.path; });

        std::size_t next_whole = 0;
        for (const Place& d : differing) {
            for (; next_whole < whole_.size() && whole_[next_whole].path <= d.path; ++next_whole)
                merge_whole(whole_[next_whole]);
            if (inside_whole_list(d.path, d.steps)) continue;
            if (engine_.is_identity_array_subpath(d.path, d.steps)) continue;
            merge_place(d.path, d.steps, *d.b, *d.c, *d.p);
        }
        for (; next_whole < whole_.size(); ++next_whole) merge_whole(whole_[next_whole]);

        if (conflicts_.empty()) return conflict::MergeResult{conflict::MergeResult::Merged{std::move(result_)}};
        return conflict::MergeResult{conflict::MergeResult::Conflicts{std::move(conflicts_)}};
    }

private:
    // The positionally addressed lists that differ in a way only the whole list can carry, outermost
    // first; everything inside them is left to them.
    void find_whole_lists(std::array<const path::PathMap*, 3> maps) {
        std::vector<std::pair<std::string_view, std::span<const Step>>> lists;
        std::unordered_set<std::string_view> seen;
        for (const path::PathMap* m : maps)
            for (const auto& e : m->lists())
                if (seen.insert(e.path).second) lists.emplace_back(e.path, m->steps(e));
        std::sort(lists.begin(), lists.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        for (const auto& [p, steps] : lists) {
            if (inside_whole_list(p, steps)) continue;
            const json::Value& b = or_null(navigate(base_, p, steps));
            const json::Value& c = or_null(navigate(current_, p, steps));
            const json::Value& pr = or_null(navigate(proposed_, p, steps));
            if (b == c && c == pr) continue;
            const sdl::PropertyDef* prop = schema_.property(strip_root(p));
            bool list_strategy = prop != nullptr && sdl::is_list_strategy(prop->merge.type);
            if (!list_strategy && items_line_up(b, c, pr)) continue;
            whole_.push_back(WholeList{std::string(p), steps, &b, &c, &pr});
            whole_paths_.insert(whole_.back().path);
        }
    }

    bool inside_whole_list(std::string_view p, std::span<const Step> steps) const {
        if (whole_paths_.empty()) return false;
        if (whole_paths_.contains(std::string_view())) return true;
        for (const auto& s : steps)
            if (whole_paths_.contains(p.substr(0, s.end))) return true;
        return false;
    }

    void merge_place(std::string_view p, std::span<const Step> steps, const json::Value& b, const json::Value& c,
                     const json::Value& pr) {
        namespace st = strategies;
        std::string_view s = strip_root(p);
        std::string at = "root." + std::string(s);
        const sdl::PropertyDef* prop = schema_.property(s);
        StrategyResult r;
        if (prop == nullptr) {
            r = st::atomic::merge_atomic(at, b, c, pr);
        } else {
            const auto& def = prop->merge;
            if (def.identity && def.identity->is_key() && b.is_array() && c.is_array() && pr.is_array()) {
                if (auto m = identity_mutation(s, def.identity->key_name(), b.as_array(), c.as_array(),
                                               pr.as_array())) {
                    conflicts_.push_back(std::move(*m));
                    return;
                }
            }
            const sdl::IdentityRule* rule = def.identity ? &*def.identity : nullptr;
            switch (def.type) {
                case sdl::MergeStrategyType::Replace: r = st::replace::merge_replace(at, b, c, pr); break;
                case sdl::MergeStrategyType::Atomic: r = st::atomic::merge_atomic(at, b, c, pr); break;
                case sdl::MergeStrategyType::DeepMerge: r = st::deep_merge::merge_deep(at, b, c, pr); break;
                default: r = run_list_strategy(def.type, at, b, c, pr, rule);
            }
        }
        settle(p, steps, std::move(r), std::move(at), b, c, pr);
    }

    void merge_whole(const WholeList& w) {
        std::string_view s = strip_root(w.path);
        std::string at = "root." + std::string(s);
        const sdl::PropertyDef* prop = schema_.property(s);
        StrategyResult r;
        if (prop != nullptr && sdl::is_list_strategy(prop->merge.type))
            r = run_list_strategy(prop->merge.type, at, *w.b, *w.c, *w.p, nullptr);
        else
            r = strategies::atomic::merge_atomic(at, *w.b, *w.c, *w.p);
        settle(w.path, w.steps, std::move(r), std::move(at), *w.b, *w.c, *w.p);
    }

    void settle(std::string_view p, std::span<const Step> steps, StrategyResult r, std::string at,
                const json::Value& b, const json::Value& c, const json::Value& pr) {
        if (!r) {
            for (auto& x : r.error()) conflicts_.push_back(std::move(x));
            return;
        }
        if (auto w = set_value_at_path(result_, p, steps, std::move(*r)); !w) {
            conflicts_.push_back(Conflict::structural(std::move(at), b, c, pr));
            if (text::events_wanted())
                text::emit(text::Level::Debug, "merge_engine: failed to set value at path '" + std::string(p) +
                                                   "': " + w.error());
        }
    }

    const sdl::SdlDocument& schema_;
    const MergeEngine& engine_;
    const json::Value& base_;
    const json::Value& current_;
    const json::Value& proposed_;
    json::Value result_;
    std::vector<Conflict> conflicts_;
    std::deque<WholeList> whole_;  // stable: whole_paths_ views their texts
    std::unordered_set<std::string_view> whole_paths_;
};

}  // namespace

json::Value* find_item_by_identity(json::Value& value, std::string_view path, const Step& step) {
    return const_cast<json::Value*>(find_item(value, path, step));
}

std::expected<void, std::string> set_value_at_path(json::Value& document, std::string_view path,
                                                   std::span<const Step> steps, json::Value value) {
    if (steps.empty()) {
        document = std::move(value);
        return {};
    }
    json::Value* place = &document;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        const bool last = i + 1 == steps.size();
        std::string_view name = s.name(path);
        if (s.kind != Step::Kind::Key) {
            json::Value* item = find_item_by_identity(*place, path, s);
            if (item == nullptr) return std::unexpected("identity '" + std::string(name) + "' not found in array");
            if (last) *item = std::move(value);
            place = item;
            continue;
        }
        if (!place->is_object()) {
            if (last) return std::unexpected("cannot set key '" + std::string(name) + "' on non-object");
            return std::unexpected("cannot enter non-object at '" + std::string(name) + "'");
        }
        json::Object& obj = place->as_object();
        if (last) {
            obj.insert_or_assign(std::string(name), std::move(value));
            break;
        }
        json::Value* next = obj.find(name);
        place = next != nullptr ? next : &obj.insert_or_assign(std::string(name), json::Value(json::Object{}));
    }
    return {};
}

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

conflict::MergeResult MergeEngine::merge(json::Value base, json::Value current, json::Value proposed) const {
    normalization::merge_missing_into(base, current);
    normalization::merge_missing_into(base, proposed);
    return Run(schema_, *this, base, current, proposed).merge();
}

}  // namespace kiv::merge::merge_engine
