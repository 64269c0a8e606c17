// An operating-system input/output error as the core reports it: the file it concerns, the system's
// description of the error number and the number, or a text of our own for failures that have no number.
#pragma once

#include <cerrno>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::os {

struct IoError {
    std::optional<int> os_code;  // the errno value, when the failure came from the system
    std::string text;            // the system's description, or our own text when there is no number
    std::string path;            // the file the failure concerns (bytes as given); empty when not known
    bool complete = false;       // `text` is the whole message (a refusal that names its paths itself)

    // The description of `code` ("No such file or directory") with the number kept.
    static IoError from_errno(int code);
    // The same for a failure on `path`.
    static IoError at(std::string_view path, int code);
    // A failure of our own whose text is the whole message ("file name contained an unexpected NUL byte",
    // "'<path>' leaves '<root>' ..."); a path is never added to it.
    static IoError other(std::string text);
    // A failure of our own about the file `path` ("stream did not contain valid UTF-8").
    static IoError about(std::string_view path, std::string text);

    // Only a missing entry, or a missing directory on the way, means "absent"; any other failure is an error.
    static bool is_absence(int code) { return code == ENOENT || code == ENOTDIR; }
    bool means_absent() const { return os_code && is_absence(*os_code); }

    // Names `p` as the file concerned, unless the error already names one.
    IoError& on(std::string_view p) &;
    IoError&& on(std::string_view p) &&;

    // The one form of a file error: "{path}: {description} (os error N)". A missing file keeps the system's
    // words alone ("No such file or directory (os error 2)"), the text callers are promised for it.
    std::string message() const;
    // The message without the path, for a caller whose own message names the path already.
    std::string system_message() const;
    // message(), or system_message() when the path concerned is `shown`, which the caller's text names.
    std::string message_beside(std::string_view shown) const;

    friend bool operator==(const IoError&, const IoError&) = default;
};

// `result`, its error naming `path` as the file concerned (unless it names one already).
template <class T>
std::expected<T, IoError> named(std::expected<T, IoError> result, std::string_view path) {
    if (!result) result.error().on(path);
    return result;
}

}  // namespace kiv::os
