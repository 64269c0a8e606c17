// Sorting texts by their bytes, the order every listing of the system uses (entity types, entities,
// repositories), and the list that large listings gather their names in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::text {

// Sorts ascending by the bytes of each text (unsigned), as a byte-wise comparison would.
void sort_bytewise(std::vector<std::string>& texts);

namespace byte_sort_detail {
struct Key {
    std::uint64_t head;
    std::uint32_t index;
};
}  // namespace byte_sort_detail

// Texts kept back to back in one buffer: a listing of many names allocates nothing per name, and a list
// kept from one listing to the next (cleared, not destroyed) allocates nothing at all once it has grown.
class TextList {
public:
    void clear() {
        bytes_.clear();
        spans_.clear();
    }
    void push_back(std::string_view text) {
        spans_.push_back(Span{bytes_.size(), text.size()});
        bytes_.append(text);
    }
    std::size_t size() const { return spans_.size(); }
    std::string_view operator[](std::size_t i) const { return {bytes_.data() + spans_[i].start, spans_[i].size}; }
    // Every text back to back, in the order they were added.
    std::string_view bytes() const { return bytes_; }

    // Sorts ascending by bytes, in the order of sort_bytewise.
    void sort_bytewise();

private:
    struct Span {
        std::size_t start;
        std::size_t size;
    };
    std::string bytes_;
    std::vector<Span> spans_;
    // The sort's working space, kept with the list.
    std::vector<byte_sort_detail::Key> keys_, spare_keys_;
    std::vector<std::uint32_t> counts_;
    std::vector<Span> spare_spans_;
};

}  // namespace kiv::text
