// The values inside properties, references or metadata of a manifest read from its JSON form when they are
// only carried through (written back as JSON) or only checked (validated): no value tree is built.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::model {

// Each key with the compact JSON text the manifest's JSON form writes for its value, all in one buffer.
// Read in any order with repeats; settle() then orders the keys by their bytes, each once, a later entry
// replacing an earlier one (the order and the replacing of the map the full record keeps).
class KeptValues {
public:
    struct Entry {
        std::string_view key;
        std::string_view text;
        bool plain_key;  // known to be written between quotes as it stands
    };

    // Starts an entry under `key`: the caller appends its value's text to buffer(), then calls end_entry.
    std::string& begin_entry(std::string_view key);
    void end_entry();
    // The same in one step, for a key known to be written between quotes as it stands.
    void add_plain(std::string_view key, std::string_view text);
    // Orders and folds the entries read since the last clear.
    void settle();

    // Insert or replace (on a settled map).
    void insert_or_assign(std::string_view key, std::string_view text);

    void clear();
    bool empty() const { return entries_.empty(); }
    // The bytes of the keys and texts (an estimate of their written size).
    std::size_t bytes() const { return buffer_.size(); }
    std::size_t size() const { return entries_.size(); }
    Entry entry(std::size_t i) const {
        const Slot& s = entries_[i];
        return {std::string_view(buffer_).substr(s.key_at, s.key_size),
                std::string_view(buffer_).substr(s.text_at, s.text_size), s.plain_key};
    }

    friend bool operator==(const KeptValues& a, const KeptValues& b);

private:
    struct Slot {
        std::size_t key_at;
        std::size_t key_size;
        std::size_t text_size;
        std::size_t text_at;
        bool plain_key = false;
    };
    std::string buffer_;
    std::vector<Slot> entries_;
};

// Only whether any entry was read: what validation needs of a map whose values the schema leaves open.
class CheckedValues {
public:
    void clear() { any_ = false; }
    void mark() { any_ = true; }
    bool empty() const { return !any_; }
    friend bool operator==(const CheckedValues&, const CheckedValues&) = default;

private:
    bool any_ = false;
};

}  // namespace kiv::model
