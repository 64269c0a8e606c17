/*
 * Builds, parses and verifies ContentHash texts. parse checks the blake3: prefix, a 64-digit
 * length and each digit in turn. It stops at the first failure, with a message built from the
 * helpers here. verify recomputes the hash of the data and compares the two texts.
 */
#include "core/model/content.hpp"

#include <charconv>

namespace kiv::model {
namespace {

// Encodes a code point below 0x800 as UTF-8; callers pass single bytes, so 0xC3 becomes the two
// bytes C3 83.
void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void append_decimal(std::string& out, std::size_t n) {
    // A 64-bit value has at most 20 decimal digits, so the 24-byte buffer holds any 64-bit size_t
    // and the error code goes unused.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    (void)ec;
    out.append(buf, end);
}

// A byte shown as a character literal: the character whose code point equals the byte, so the message
// stays valid UTF-8 (0xC3 shows as 'Ã'). Quotes, backslashes and characters that do not print are
// escaped, so the literal is readable and unambiguous.
std::string char_literal(unsigned char b) {
    std::string out = "'";
    switch (b) {
        case '\0': out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (b < 0x20 || (b >= 0x7F && b <= 0xA0) || b == 0xAD) {
                static constexpr char kDigits[] = "0123456789abcdef";
                out += "\\u{";
                if (b >= 0x10) out.push_back(kDigits[b >> 4]);
                out.push_back(kDigits[b & 0x0F]);
                out += "}";
            } else {
                append_utf8(out, b);
            }
    }
    out += "'";
    return out;
}

// Accepts both cases; parse keeps whatever case it was given.
bool is_hex_digit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

ContentHash ContentHash::from_bytes(const void* data, std::size_t size) {
    return from_digest(blake3_digest(data, size));
}

ContentHash ContentHash::from_digest(const Blake3Digest& digest) {
    // The prefix plus 64 lower-case digits makes 71 characters.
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
    // Positions below count from the first digit, not from the start of the text; for the prefix
    // followed by 63 digits, the message ends with got 63.
    const std::string_view digits = text.substr(kPrefix.size());
    if (digits.size() != 64) {
        std::string msg = "BLAKE3 hex digest must be 64 chars, got ";
        append_decimal(msg, digits.size());
        return std::unexpected(KivError::other(std::move(msg)));
    }
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const auto c = static_cast<unsigned char>(digits[i]);
        if (is_hex_digit(c)) continue;
        std::string msg = "invalid hex in content hash: Invalid character ";
        msg += char_literal(c);
        msg += " at position ";
        append_decimal(msg, i);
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
