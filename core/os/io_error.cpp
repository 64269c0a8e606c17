#include "core/os/io_error.hpp"

#include <charconv>
#include <cstring>

namespace kiv::os {

IoError IoError::from_errno(int code) {
    // strerrordesc_np gives the untranslated description and is safe from any thread.
    const char* desc = ::strerrordesc_np(code);
    if (desc != nullptr) return IoError{code, std::string(desc)};
    char buf[32] = "Unknown error ";
    const std::size_t head = std::strlen(buf);
    auto res = std::to_chars(buf + head, buf + sizeof buf, code);
    return IoError{code, std::string(buf, res.ptr)};
}

IoError IoError::other(std::string text) { return IoError{std::nullopt, std::move(text)}; }

std::string IoError::message() const {
    if (!os_code) return text;
    std::string out = text;
    out += " (os error ";
    char buf[16];
    auto res = std::to_chars(buf, buf + sizeof buf, *os_code);
    out.append(buf, res.ptr);
    out += ')';
    return out;
}

}  // namespace kiv::os
