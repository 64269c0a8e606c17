// The insertion-ordered map behind JSON objects and YAML mappings: entries kept in a vector in the order
// they were added, each key once, with O(1) look-up by key through a hash index of positions once the map
// holds more than a few entries.
//
// `Entry` is an aggregate of `Key key` and `Mapped value`. `Keys` hashes and compares keys: `Keys::hash(k)`
// and `Keys::equal(entry_key, k)` for the key type and for every other form a caller looks up by (such as
// a text for a map whose keys are values); equal keys must hash alike.
//
// Nothing here needs `Mapped` or `Entry` to be complete before a member is used (no deduced return types,
// no constexpr members), so a value type may hold this map while its entry type is still incomplete.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "core/mem/huge_pages.hpp"
#include "core/text/position_index.hpp"

namespace kiv::text {

template <class Key, class Mapped, class Entry, class Keys>
class OrderedMap {
public:
    using iterator = typename mem::HugeVector<Entry>::iterator;
    using const_iterator = typename mem::HugeVector<Entry>::const_iterator;

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void reserve(std::size_t n) { entries_.reserve(n); }

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const Entry& at_index(std::size_t i) const { return entries_[i]; }

    // The value under `key`, or null.
    template <class K>
    const Mapped* find(const K& key) const {
        std::size_t pos = position(key);
        return pos == PositionIndex::npos ? nullptr : &entries_[pos].value;
    }
    template <class K>
    Mapped* find(const K& key) {
        std::size_t pos = position(key);
        return pos == PositionIndex::npos ? nullptr : &entries_[pos].value;
    }
    template <class K>
    bool contains(const K& key) const {
        return position(key) != PositionIndex::npos;
    }

    // Inserts at the end, or replaces the value of an existing key in place (its position kept).
    Mapped& insert_or_assign(Key key, Mapped value) {
        if (Mapped* v = find(key)) {
            *v = std::move(value);
            return *v;
        }
        return push_back_unchecked(std::move(key), std::move(value));
    }

    // Appends when the key is new and returns true; returns false (and changes nothing) when present.
    bool insert_new(Key key, Mapped value) {
        if (contains(key)) return false;
        push_back_unchecked(std::move(key), std::move(value));
        return true;
    }

    // Appends without looking for the key first: the caller knows it is new (readers that checked it).
    Mapped& push_back_unchecked(Key key, Mapped value) {
        entries_.push_back(Entry{std::move(key), std::move(value)});
        if (index_.grow_needed(entries_.size())) rebuild_index();
        else if (!index_.empty()) index_.insert(Keys::hash(entries_.back().key), entries_.size() - 1);
        return entries_.back().value;
    }

    // Replaces the contents with the given entries in order; a repeated key keeps its first place and
    // takes the later value. The entries are moved from.
    void assign_members(Entry* first, Entry* last) {
        entries_.clear();
        index_.clear();
        std::size_t n = static_cast<std::size_t>(last - first);
        entries_.reserve(n);
        // Sized once for all entries, so no rebuild happens on the way.
        if (n > PositionIndex::kLinearLimit) index_.reset(n);
        for (; first != last; ++first) {
            if (index_.empty()) {
                if (Mapped* v = find(first->key)) {
                    *v = std::move(first->value);
                    continue;
                }
                entries_.push_back(std::move(*first));
                continue;
            }
            // Hashed once for both the look-up and the insertion.
            std::size_t h = Keys::hash(first->key);
            std::size_t pos = index_.find(h, [&](std::size_t i) { return Keys::equal(entries_[i].key, first->key); });
            if (pos != PositionIndex::npos) {
                entries_[pos].value = std::move(first->value);
                continue;
            }
            entries_.push_back(std::move(*first));
            index_.insert(h, entries_.size() - 1);
        }
    }

    // Removes the key, keeping the order of the others. Returns whether it was there. O(n).
    template <class K>
    bool erase(const K& key) {
        std::size_t pos = position(key);
        if (pos == PositionIndex::npos) return false;
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
        rebuild_index();
        return true;
    }

    // Equality ignores the order of the keys: the same keys, each with an equal value.
    friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
        if (a.size() != b.size()) return false;
        // Same sizes and keys unique: every key of a found in b with an equal value means equal sets.
        for (const Entry& e : a.entries_) {
            const Mapped* v = b.find(e.key);
            if (v == nullptr || !(*v == e.value)) return false;
        }
        return true;
    }

private:
    template <class K>
    std::size_t position(const K& key) const {
        if (index_.empty()) {
            for (std::size_t i = 0; i < entries_.size(); ++i)
                if (Keys::equal(entries_[i].key, key)) return i;
            return PositionIndex::npos;
        }
        return index_.find(Keys::hash(key), [&](std::size_t i) { return Keys::equal(entries_[i].key, key); });
    }

    void rebuild_index() {
        index_.clear();
        if (entries_.size() <= PositionIndex::kLinearLimit) return;
        index_.reset(entries_.size());
        for (std::size_t i = 0; i < entries_.size(); ++i) index_.insert(Keys::hash(entries_[i].key), i);
    }

    mem::HugeVector<Entry> entries_;
    PositionIndex index_;  // empty while the map is small enough to scan
};

}  // namespace kiv::text
