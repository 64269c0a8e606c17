/*
 * Builds IoError values from error numbers, paths or texts of our own, and formats them into
 * messages. on() fills the path only when none is set and the error is not complete, so the first
 * path named is the one kept.
 */
#include "core/os/io_error.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "core/text/unicode.hpp"

namespace kiv::os {

IoError IoError::from_errno(int code) {
    // strerrordesc_np gives the untranslated description and is safe from any thread.
    const char* desc = ::strerrordesc_np(code);
    if (desc != nullptr) return IoError{code, std::string(desc), {}, false};
    // With no known description the text is the prefix and the number, such as "Unknown error
    // 4095"; the 32 bytes hold the 14-character prefix plus any int's sign and digits.
    char buf[32] = "Unknown error ";
    const std::size_t head = std::strlen(buf);
    auto res = std::to_chars(buf + head, buf + sizeof buf, code);
    return IoError{code, std::string(buf, res.ptr), {}, false};
}

IoError IoError::at(std::string_view path, int code) { return from_errno(code).on(path); }

IoError IoError::other(std::string text) { return IoError{std::nullopt, std::move(text), {}, true}; }

IoError IoError::about(std::string_view path, std::string text) {
    return IoError{std::nullopt, std::move(text), std::string(path), false};
}

IoError& IoError::on(std::string_view p) & {
    // A complete error already names its paths in its text, and an existing path is never
    // replaced, so nested callers cannot override the first one named.
    if (!complete && path.empty()) path = p;
    return *this;
}

// Lets a temporary be named and returned in one expression, as at() does with
// from_errno(code).on(path).
IoError&& IoError::on(std::string_view p) && { return std::move(on(p)); }

std::string IoError::system_message() const {
    if (!os_code) return text;
    std::string out = text;
    out += " (os error ";
    char buf[16];
    auto res = std::to_chars(buf, buf + sizeof buf, *os_code);
    out.append(buf, res.ptr);
    out += ')';
    return out;
}

std::string IoError::message() const {
    if (path.empty() || os_code == ENOENT) return system_message();
    return text::decode_lossy(path) + ": " + system_message();
}

std::string IoError::message_beside(std::string_view shown) const {
    // Compares both the raw bytes and their lossy decoding, so a caller that shows the decoded
    // form still drops the repeated path.
    return path == shown || text::decode_lossy(path) == shown ? system_message() : message();
}

}  // namespace kiv::os
