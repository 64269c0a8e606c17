// The general error of the provider configuration and the server manager: a message with the causes beneath
// it. Its own text is the outermost message; the causes show only where the whole chain is displayed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/os/io_error.hpp"

namespace kiv::model {

class ContextError {
public:
    explicit ContextError(std::string message) { chain_.push_back(std::move(message)); }

    // Wraps this error as the cause of a new outermost message.
    ContextError context(std::string message) && {
        chain_.insert(chain_.begin(), std::move(message));
        return std::move(*this);
    }

    const std::string& message() const { return chain_.front(); }
    // Outermost first, the root cause last.
    const std::vector<std::string>& chain() const { return chain_; }
    // "outer: cause: root cause", for diagnostics.
    std::string display_chain() const {
        std::string out;
        for (const auto& m : chain_) {
            if (!out.empty()) out += ": ";
            out += m;
        }
        return out;
    }

private:
    std::vector<std::string> chain_;
};

// An operating-system failure kept as the cause beneath `message`.
inline ContextError io_context(const os::IoError& cause, std::string message) {
    return ContextError(cause.message()).context(std::move(message));
}

}  // namespace kiv::model
