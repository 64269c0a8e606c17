/*
 * Gives each list item an identity text under the schema's rule and builds two views of a list on
 * it: a hashed IdentityIndex that keeps list order, and a sorted, deduplicated SortedItems. Both
 * resolve a repeated identity to the last item holding it, so conflict detection and merging
 * compare the same items whichever view is used. detect_conflicts and detect_conflicts_sorted
 * apply the same per-identity three-way test, and both report in ascending identity order.
 * merge_ordered_unique builds the three indexes and returns at the first conflicts. Otherwise it
 * lays out base's identities, then those new in current, then those new in proposed.
 */
#include "core/merge/strategies/ordered_unique.hpp"

#include <algorithm>
#include <utility>
#include <bit>
#include <cstring>
#include <functional>

#include "core/json/writer.hpp"

namespace kiv::merge::strategies::ordered_unique {

namespace {

// Picks the writer call by the stored number kind. This function is only reached for numbers, so
// any kind other than UInt or NegInt is written as a float.
void number_text(std::string& out, const json::Node& v) {
    if (v.kind() == json::Kind::UInt) json::write_uint(out, v.as_uint());
    else if (v.kind() == json::Kind::NegInt) json::write_int(out, v.as_negint());
    else json::write_float(out, v.as_float());
}

}  // namespace

// The view may point into the item, into a string constant, or into `scratch`. In the last case it
// is valid only until `scratch` is next written, so code holding two views at once passes two
// scratch strings.
std::string_view identity_view(const json::Node& item, const sdl::IdentityRule& rule, std::string& scratch) {
    if (rule.is_key()) {
        const json::Node* v = item.find(rule.key_name());
        // A string field and a number field whose written text equals that string give the same
        // identity. Every item whose field is missing or of another type shares the identity
        // "unknown", as does a field holding that very string.
        if (v != nullptr && v->is_string()) return v->as_string();
        if (v == nullptr || !v->is_number()) return "unknown";
        scratch.clear();
        number_text(scratch, *v);
        return scratch;
    }
    switch (item.kind()) {
        case json::Kind::Null: return "null";
        case json::Kind::Bool: return item.as_bool() ? "true" : "false";
        case json::Kind::String: return item.as_string();
        case json::Kind::UInt:
        case json::Kind::NegInt:
        case json::Kind::Float:
            scratch.clear();
            number_text(scratch, item);
            return scratch;
        // Arrays and objects match only when their compact written forms are equal.
        default:
            scratch.clear();
            json::write_to(scratch, item);
            return scratch;
    }
}

// Copies the view out before `scratch` is destroyed, since the view may point into it.
std::string extract_identity(const json::Node& item, const sdl::IdentityRule& rule) {
    std::string scratch;
    return std::string(identity_view(item, rule, scratch));
}

namespace {

// Identity texts are short: a multiply-mix of their first and last eight bytes and their length.
std::uint64_t hash_id(std::string_view id) {
    auto load = [](const char* p, std::size_t n) {
        std::uint64_t v = 0;
        std::memcpy(&v, p, n);
        return v;
    };
    const std::size_t n = id.size();
    // For n up to 8 only `a` holds bytes and `b` is zero. For 8 < n < 16 the first and last
    // eight-byte loads overlap. For n > 16 the bytes between them are mixed in through std::hash.
    // Adding n separates texts that differ only by trailing zero bytes. The loads follow the
    // platform's byte order, so hash values are consistent within a run but not portable.
    std::uint64_t a = n >= 8 ? load(id.data(), 8) : load(id.data(), n);
    std::uint64_t b = n > 8 ? load(id.data() + n - 8, 8) : 0;
    if (n > 16) b ^= std::hash<std::string_view>{}(id.substr(8, n - 16));
    std::uint64_t h = (a ^ 0x9e3779b97f4a7c15ULL) * 0xbf58476d1ce4e5b9ULL;
    h ^= (b + n) * 0x94d049bb133111ebULL;
    h ^= h >> 31;
    h *= 0xd6e8feb86659fd93ULL;
    return h ^ (h >> 32);
}


// The first eight bytes of a text as a number that orders as the bytes do.
std::uint64_t order_prefix(std::string_view s) {
    std::uint64_t out = 0;
    // Bytes go in most significant first, and short texts are padded with zero bytes, so a smaller
    // prefix means a smaller text. Texts with equal prefixes (any two sharing eight leading bytes,
    // or "ab" and "ab" followed by a zero byte) still need a full comparison.
    for (std::size_t i = 0; i < 8; ++i) out = (out << 8) | (i < s.size() ? static_cast<unsigned char>(s[i]) : 0u);
    return out;
}

}  // namespace

IdentityIndex::IdentityIndex(const json::Node& list, const sdl::IdentityRule& rule) {
    // A non-list leaves every vector, slots_ included, empty; position() reads that as no
    // identities.
    if (!list.is_array()) return;
    list_ = &list;
    const std::size_t n = list.size();
    ids_.reserve(n);
    std::string scratch;
    for (std::size_t at = 0; at < n; ++at) {
        std::string_view id = identity_view(list.item(at), rule, scratch);
        // A view into `scratch` would be overwritten by the next item, so such texts are copied
        // into store_. A deque keeps existing elements in place when appending, so the views
        // already taken stay valid.
        if (id.data() == scratch.data()) id = store_.emplace_back(scratch);
        ids_.push_back(id);
    }
    entry_of_.reserve(n);
    // The table size is a power of two at least twice the item count, with a minimum of 16. This
    // lets `mask` replace a modulo and keeps at most half the slots filled. A slot value of 0
    // marks an empty slot.
    slots_.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * n)), 0);
    tags_ = json::SlotTags(n);
    std::uint32_t* const table = slots_.data();
    const std::size_t mask = slots_.size() - 1;
    // entry_of_ and last_ are filled by push_back, so they line up with the items only if the
    // visitor runs over the items in list order.
    json::visit_prefetched(
        n, table, mask, [&](std::size_t at) { return hash_id(ids_[at]); },
        [&](std::size_t at, std::uint64_t h) {
            const std::string_view id = ids_[at];
            const std::size_t s = tags_.probe(table, mask, h, [&](std::size_t e) { return ids_[last_[e]] == id; });
            // A known identity: this item joins the existing entry and becomes the entry's item,
            // so among repeats the last one wins. Example: ids [a, b, a] give entries a=0 and b=1,
            // entry_of_ [0, 1, 0] and last_ [2, 1].
            if (table[s] != 0) {
                const std::size_t e = tags_.entry(table[s]);
                entry_of_.push_back(static_cast<std::uint32_t>(e));
                last_[e] = static_cast<std::uint32_t>(at);
                return;
            }
            // A new identity: its entry number is its rank of first appearance, encoded into the
            // slot by tags_ together with the hash.
            table[s] = tags_.slot(last_.size(), h);
            entry_of_.push_back(static_cast<std::uint32_t>(last_.size()));
            last_.push_back(static_cast<std::uint32_t>(at));
        });
}

std::size_t IdentityIndex::position(std::string_view id) const {
    // slots_ is empty only for a non-list, where every identity is absent.
    if (slots_.empty()) return npos;
    const std::size_t mask = slots_.size() - 1;
    const std::size_t s = tags_.probe(slots_.data(), mask, hash_id(id), [&](std::size_t e) { return ids_[last_[e]] == id; });
    return slots_[s] != 0 ? tags_.entry(slots_[s]) : npos;
}

std::size_t IdentityIndex::position(std::string_view id, std::size_t& guess) const {
    std::size_t e = npos;
    // Fast path: the guessed item holds the identity and is the item its entry stands for.
    // Otherwise the hash look-up finds the same entry. Example: looking up x, y and z in [x, y, z]
    // from guess 0 hits each time, and guess goes to 1, 2, 3.
    if (guess < ids_.size() && ids_[guess] == id && last_[entry_of_[guess]] == guess) {
        e = entry_of_[guess];
    } else {
        e = position(id);
        if (e == npos) return npos;
    }
    // The next look-up expects the item after the entry's last holder.
    guess = last_[e] + 1;
    return e;
}

SortedItems sort_by_identity(const json::Node& list, const sdl::IdentityRule& rule, bool key_strings_only) {
    SortedItems out;
    if (!list.is_array()) return out;
    // A stable radix sort on a numeric prefix of the identity texts (items keep list order within equal
    // prefixes), then the texts themselves only within runs of equal prefixes. The texts are taken from
    // the items again where needed rather than kept.
    struct Key {
        std::uint64_t prefix;
        const json::Node* item;
    };
    mem::HugeVector<Key> keys;
    keys.reserve(list.size());
    std::string scratch, other;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const json::Node& item = list.item(i);
        // Items whose key field is missing or not a string are left out entirely, and `named` does
        // not count them.
        if (key_strings_only && rule.is_key()) {
            const json::Node* v = item.find(rule.key_name());
            if (v == nullptr || !v->is_string()) continue;
        }
        keys.push_back(Key{order_prefix(identity_view(item, rule, scratch)), &item});
    }
    const std::size_t n = keys.size();
    out.named = n;
    {
        mem::HugeVector<Key> spare(n);
        // An LSD radix sort over four 16-bit digits, lowest first. Each pass is a stable counting
        // sort, so keys end up ordered by the whole prefix, and by list order within equal
        // prefixes.
        for (int shift = 0; shift < 64; shift += 16) {
            std::vector<std::uint32_t> count(1 << 16, 0);
            for (const Key& k : keys) ++count[(k.prefix >> shift) & 0xffff];
            // A pass over a digit shared by every key would leave the order unchanged. Example:
            // identities of six bytes or fewer all have a zero lowest digit.
            if (std::find(count.begin(), count.end(), n) != count.end()) continue;  // one digit throughout
            std::uint32_t sum = 0;
            // Turns the counts into starting offsets. Example: counts [2, 0, 3] become [0, 2, 2].
            for (auto& c : count) sum += std::exchange(c, sum);
            for (const Key& k : keys) spare[count[(k.prefix >> shift) & 0xffff]++] = k;
            keys.swap(spare);
        }
    }
    // `less` and `before` read their two sides into separate scratch strings, because both views
    // must stay valid during one comparison.
    auto less = [&](const Key& a, const Key& b) {
        return identity_view(*a.item, rule, scratch) < identity_view(*b.item, rule, other);
    };
    // Equal texts keep list order: an array's items sit side by side, so their addresses are their places
    // (the same order as a stable sort, whose temporary buffer the standard library marks deprecated).
    auto before = [&](const Key& a, const Key& b) {
        const int c = identity_view(*a.item, rule, scratch).compare(identity_view(*b.item, rule, other));
        return c < 0 || (c == 0 && std::less<>{}(a.item, b.item));
    };
    // After the radix passes only runs of equal prefix can be out of text order, so only those
    // runs are sorted by full text.
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && keys[j].prefix == keys[i].prefix) ++j;
        if (j - i > 1)
            std::sort(keys.begin() + static_cast<std::ptrdiff_t>(i), keys.begin() + static_cast<std::ptrdiff_t>(j), before);
        i = j;
    }
    // Of items sharing an identity the last one stays.
    out.items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Equal texts now sit together in list order, so an item is dropped when the next one's
        // text is not greater. This keeps the last item of each run. Example: ids a(v1), b, a(v2)
        // sort to a(v1), a(v2), b and keep a(v2) and b.
        if (i + 1 < n && keys[i + 1].prefix == keys[i].prefix && !less(keys[i], keys[i + 1])) continue;
        out.items.push_back(keys[i].item);
    }
    return out;
}

std::vector<conflict::Conflict> detect_conflicts_sorted(const std::string& path, const sdl::IdentityRule& rule,
                                                        const SortedItems& bs, const SortedItems& cs,
                                                        const SortedItems& ps) {
    std::vector<conflict::Conflict> out;
    std::string cid_text, pid_text, bid_text;
    std::size_t bi = 0, pi = 0;
    // All three item lists ascend by identity, so pi and bi only move forward, giving one
    // merge-like pass. pid and bid each view their own scratch string.
    for (const json::Node* citem : cs.items) {
        std::string_view id = identity_view(*citem, rule, cid_text);
        std::string_view pid;
        while (pi < ps.items.size() && (pid = identity_view(*ps.items[pi], rule, pid_text)) < id) ++pi;
        // An identity that proposed does not hold cannot conflict with current.
        if (pi == ps.items.size() || pid != id) continue;
        const json::Node* pitem = ps.items[pi];
        if (*citem == *pitem) continue;
        std::string_view bid;
        while (bi < bs.items.size() && (bid = identity_view(*bs.items[bi], rule, bid_text)) < id) ++bi;
        const json::Node* bitem = bi < bs.items.size() && bid == id ? bs.items[bi] : nullptr;
        // If base holds the identity and matches either side, only one side changed it. If base
        // lacks it, both sides added it with different items, and the conflict carries a default
        // MValue as base.
        if (bitem != nullptr && (*bitem == *citem || *bitem == *pitem)) continue;
        out.push_back(conflict::Conflict::value_mismatch(path + "[" + std::string(id) + "]",
                                                         bitem != nullptr ? MValue(*bitem) : MValue(), *citem,
                                                         *pitem));
    }
    return out;
}

std::vector<conflict::Conflict> detect_conflicts(const std::string& path, const IdentityIndex& b,
                                                 const IdentityIndex& c, const IdentityIndex& p) {
    // Each conflict is paired with its identity for the final sort. The views point into c's items
    // or store, so they live as long as c.
    std::vector<std::pair<std::string_view, conflict::Conflict>> found;
    std::size_t in_b = 0, in_p = 0;
    // Walks current's entries in order of first appearance. The guesses make look-ups into p and b
    // cheap when those lists hold the same identities in the same order.
    for (std::size_t e = 0; e < c.distinct(); ++e) {
        std::string_view id = c.entry_id(e);
        const json::Node& citem = c.entry_item(e);
        std::size_t pe = p.position(id, in_p);
        if (pe == IdentityIndex::npos || citem == p.entry_item(pe)) continue;
        std::size_t be = b.position(id, in_b);
        const json::Node* bitem = be == IdentityIndex::npos ? nullptr : &b.entry_item(be);
        const json::Node* pitem = &p.entry_item(pe);
        if (bitem != nullptr && (*bitem == citem || *bitem == *pitem)) continue;
        found.emplace_back(id, conflict::Conflict::value_mismatch(path + "[" + std::string(id) + "]",
                                                                  bitem != nullptr ? MValue(*bitem) : MValue(),
                                                                  citem, *pitem));
    }
    // In ascending byte order of the identities.
    std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<conflict::Conflict> out;
    out.reserve(found.size());
    for (auto& [id, conflict] : found) out.push_back(std::move(conflict));
    return out;
}

StrategyResult merge_ordered_unique(const std::string& path, const json::Node& base, const json::Node& current,
                                    const json::Node& proposed, const sdl::IdentityRule& rule) {
    // Builds the three indexes, and any conflict returns before the merged list is built.
    IdentityIndex b(base, rule), c(current, rule), p(proposed, rule);
    if (auto conflicts = detect_conflicts(path, b, c, p); !conflicts.empty()) return std::unexpected(std::move(conflicts));

    // Each identity is placed once, where its first item stands, and the last item holding it stands for
    // it there, as in every comparison: base's, then current's new ones, then proposed's.
    MValues out;
    // An upper bound: every placed item is a distinct entry of one of the three lists.
    out.reserve(b.distinct() + c.distinct() + p.distinct());
    constexpr std::uint32_t kUnplaced = UINT32_MAX;
    // Records where each base entry sits in `out`, so the final loop can overwrite it there.
    mem::HugeVector<std::uint32_t> base_place(b.distinct(), kUnplaced);  // by entry of b
    std::vector<bool> c_placed(c.distinct()), p_placed(p.distinct());
    // Entries are numbered by first appearance, so base's entries fill the front of `out` in that
    // order, each holding the last base item with its identity.
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::uint32_t& place = base_place[b.entry_of(i)];
        if (place != kUnplaced) continue;
        place = static_cast<std::uint32_t>(out.size());
        out.emplace_back(b.entry_item(b.entry_of(i)));
    }
    std::size_t in_b = 0, in_c = 0, in_p = 0;  // where the next look-up expects its item
    for (std::size_t i = 0; i < c.size(); ++i) {
        // c_placed is tested first, so repeats in current skip the base look-up.
        if (c_placed[c.entry_of(i)] || b.position(c.id(i), in_b) != IdentityIndex::npos) continue;
        c_placed[c.entry_of(i)] = true;
        out.emplace_back(c.entry_item(c.entry_of(i)));
    }
    // in_b restarts because proposed is walked from its beginning; in_c is still at zero for this
    // loop.
    in_b = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p_placed[p.entry_of(i)] || b.position(p.id(i), in_b) != IdentityIndex::npos ||
            c.position(p.id(i), in_c) != IdentityIndex::npos)
            continue;
        p_placed[p.entry_of(i)] = true;
        out.emplace_back(p.entry_item(p.entry_of(i)));
    }

    // in_c moved through current during the proposed loop, so it restarts for this walk over base;
    // in_p has not been used before.
    in_c = 0;
    // Visits every base item, repeats included, each mapping to its entry's place in `out`.
    for (std::size_t i = 0; i < b.size(); ++i) {
        const json::Node& item = b.item(i);
        std::string_view id = b.id(i);
        MValue& entry = out[base_place[b.entry_of(i)]];
        std::size_t ce = c.position(id, in_c);
        const json::Node* citem = ce == IdentityIndex::npos ? nullptr : &c.entry_item(ce);
        // Current's item replaces the placed one when it differs from this base item.
        if (citem != nullptr && !(*citem == item)) entry = MValue(*citem);
        std::size_t pe = p.position(id, in_p);
        const json::Node* pitem = pe == IdentityIndex::npos ? nullptr : &p.entry_item(pe);
        if (pitem != nullptr && citem == nullptr && !(*pitem == *entry.node())) entry = MValue(*pitem);
    }
    return MValue::array(std::move(out));
}

}  // namespace kiv::merge::strategies::ordered_unique
