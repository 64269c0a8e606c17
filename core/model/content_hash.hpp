// Content hashes: "blake3:" followed by the 64 hexadecimal digits of a BLAKE3-256 digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/model/blake3.hpp"
#include "core/model/error.hpp"

namespace kiv::model {

class ContentHash {
public:
    static constexpr std::string_view kPrefix = "blake3:";

    // Computed hashes carry lower-case digits.
    static ContentHash from_bytes(const void* data, std::size_t size);
    static ContentHash from_bytes(std::span<const std::uint8_t> bytes) {
        return from_bytes(bytes.data(), bytes.size());
    }
    static ContentHash from_str_content(std::string_view text) { return from_bytes(text.data(), text.size()); }
    // For callers that fed a Blake3 hasher piece by piece.
    static ContentHash from_digest(const Blake3Digest& digest);

    // Checks the prefix, the length and the digits; the input is kept unchanged (upper-case digits stay).
    // Failures are KivError::Other with the message alone.
    static std::expected<ContentHash, KivError> parse(std::string_view text);

    // The text after the prefix, unchanged.
    std::string_view hex_digest() const { return std::string_view(text_).substr(kPrefix.size()); }

    // Succeeds when the hash of `data`, as computed, equals this text byte for byte (so a hash written
    // with upper-case digits never verifies); otherwise HashMismatch (expected = this, got = computed).
    std::expected<void, KivError> verify(const void* data, std::size_t size) const;
    std::expected<void, KivError> verify(std::span<const std::uint8_t> bytes) const {
        return verify(bytes.data(), bytes.size());
    }

    const std::string& to_string() const { return text_; }

    friend bool operator==(const ContentHash&, const ContentHash&) = default;

private:
    explicit ContentHash(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace kiv::model
