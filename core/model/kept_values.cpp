/*
 * Stores keyed JSON texts compactly: each key and its value's text are appended to one shared
 * string, and a Slot records their offsets and sizes. Entries are first read with
 * begin_entry/end_entry or add_plain. settle() then orders them by key and folds repeats, and
 * insert_or_assign edits only that settled form. Views returned by entry() point into the buffer
 * and stop being valid when it grows.
 */
#include "core/model/kept_values.hpp"

#include <algorithm>
#include <numeric>

namespace kiv::model {

std::string& KeptValues::begin_entry(std::string_view key) {
    // The key is appended now and the text starts right after it. end_entry measures the text from
    // what was appended since, so nothing else may be added to the buffer between the two calls.
    Slot s{buffer_.size(), key.size(), 0, 0, false};
    buffer_.append(key);
    s.text_at = buffer_.size();
    entries_.push_back(s);
    return buffer_;
}

void KeptValues::end_entry() {
    Slot& s = entries_.back();
    s.text_size = buffer_.size() - s.text_at;
}

void KeptValues::add_plain(std::string_view key, std::string_view text) {
    begin_entry(key).append(text);
    end_entry();
    entries_.back().plain_key = true;
}

void KeptValues::settle() {
    auto key = [&](const Slot& s) { return std::string_view(buffer_).substr(s.key_at, s.key_size); };
    // Mostly already ordered: the manifest's own writer wrote them so.
    bool ordered = true;
    // A strictly ascending run proves there are no repeats either, so nothing needs folding.
    for (std::size_t i = 1; i < entries_.size() && ordered; ++i) ordered = key(entries_[i - 1]) < key(entries_[i]);
    if (ordered) return;
    // Equal keys stay in the order read: their place in the buffer tells it.
    std::sort(entries_.begin(), entries_.end(), [&](const Slot& a, const Slot& b) {
        const auto ka = key(a);
        const auto kb = key(b);
        // key_at grows with each entry read, so it stands for reading order among equal keys.
        return ka < kb || (ka == kb && a.key_at < b.key_at);
    });
    // Of a run of equal keys the last read stays.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (i + 1 < entries_.size() && key(entries_[i]) == key(entries_[i + 1])) continue;
        entries_[kept++] = entries_[i];
    }
    entries_.resize(kept);
}

void KeptValues::insert_or_assign(std::string_view key, std::string_view text) {
    // The binary search requires the order settle() produces.
    auto at = std::lower_bound(entries_.begin(), entries_.end(), key, [&](const Slot& s, std::string_view k) {
        return std::string_view(buffer_).substr(s.key_at, s.key_size) < k;
    });
    // The new key and text are always appended. A replaced slot's old bytes stay in the buffer, so
    // bytes() keeps counting them until clear().
    Slot s{buffer_.size(), key.size(), text.size(), 0, false};
    buffer_.append(key);
    s.text_at = buffer_.size();
    buffer_.append(text);
    if (at != entries_.end() && std::string_view(buffer_).substr(at->key_at, at->key_size) == key) *at = s;
    else entries_.insert(at, s);
}

void KeptValues::clear() {
    buffer_.clear();
    entries_.clear();
}

// Only keys and texts are compared, in order. Leftover buffer bytes and plain_key play no part.
bool operator==(const KeptValues& a, const KeptValues& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = a.entry(i);
        const auto y = b.entry(i);
        if (x.key != y.key || x.text != y.text) return false;
    }
    return true;
}

}  // namespace kiv::model
