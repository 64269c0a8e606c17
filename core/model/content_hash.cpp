#include "core/model/content_hash.hpp"

#include "core/text/unicode.hpp"

namespace kiv::model {
namespace {

// A byte shown as a character literal: the character whose code point equals the byte, so the message
// stays valid UTF-8 (0xC3 shows as 'Ã'). Quotes, backslashes and characters that do not print are
// escaped, so the literal is readable and unambiguous.
std::string char_literal(unsigned char b) {
    std::string out = "'";
    text::append_escaped(out, b, '\'');
    out += "'";
    return out;
}

bool is_hex_digit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

ContentHash ContentHash::from_bytes(const void* data, std::size_t size) {
    return from_digest(blake3_digest(data, size));
}

ContentHash ContentHash::from_digest(const Blake3Digest& digest) {
    std::string text(kPrefix);
    text += to_hex(digest);
    return ContentHash(std::move(text));
}

std::expected<ContentHash, KivError> ContentHash::parse(std::string_view text) {
    if (!text.starts_with(kPrefix)) {
        std::string msg = "content hash must start with 'blake3:', got '";
        msg.append(text);
        msg += "'";
        return std::unexpected(KivError::other(std::move(msg)));
    }
    const std::string_view digits = text.substr(kPrefix.size());
    if (digits.size() != 64) {
        std::string msg = "BLAKE3 hex digest must be 64 chars, got ";
        msg += std::to_string(digits.size());
        return std::unexpected(KivError::other(std::move(msg)));
    }
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const auto c = static_cast<unsigned char>(digits[i]);
        if (is_hex_digit(c)) continue;
        std::string msg = "invalid hex in content hash: Invalid character ";
        msg += char_literal(c);
        msg += " at position ";
        msg += std::to_string(i);
        return std::unexpected(KivError::other(std::move(msg)));
    }
    return ContentHash(std::string(text));
}

std::expected<void, KivError> ContentHash::verify(const void* data, std::size_t size) const {
    ContentHash computed = from_bytes(data, size);
    if (computed.text_ == text_) return {};
    return std::unexpected(KivError::hash_mismatch(text_, std::move(computed.text_)));
}

}  // namespace kiv::model
