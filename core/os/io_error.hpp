// An operating-system input/output error as the core reports it: the system's description of the error
// number followed by the number, or a bare text for failures that have no error number.
#pragma once

#include <optional>
#include <string>

namespace kiv::os {

struct IoError {
    std::optional<int> os_code;  // the errno value, when the failure came from the system
    std::string text;            // the system's description, or the whole message when there is no number

    // The description of `code` ("No such file or directory") with the number kept.
    static IoError from_errno(int code);
    // A failure without an error number ("file name contained an unexpected NUL byte").
    static IoError other(std::string text);

    // "No such file or directory (os error 2)", or the bare text.
    std::string message() const;

    friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace kiv::os
