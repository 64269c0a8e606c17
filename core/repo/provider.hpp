// provider.toml as the provider module reads it: which version-control provider a directory is set up for.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/model/context_error.hpp"

namespace kiv::repo::provider {

class ProviderType {
public:
    enum Kind { Local, TessalyCloud, Remote };

    constexpr ProviderType(Kind kind) : kind_(kind) {}
    constexpr Kind kind() const { return kind_; }
    friend constexpr bool operator==(ProviderType, ProviderType) = default;

    // "local", "tessaly-cloud" or "tessalycloud", "remote", in any case; otherwise
    // "Unknown provider type: {}" with the text as given.
    static std::expected<ProviderType, model::ContextError> parse_from_str(const std::string& text);

private:
    Kind kind_;
};

struct ProviderConfig {
    std::string provider_type;
    std::optional<std::string> remote_url;
    std::optional<std::string> workspace_id;

    // Reads the three keys from the top level of a TOML text.
    static std::expected<ProviderConfig, model::ContextError> parse(const std::string& toml_text);
    std::expected<void, model::ContextError> validate() const;
};

// KIV_DEBUG is "1", or "true"/"yes" in any case.
bool is_debug_enabled();
// True exactly when `dir`/provider.toml can be read, parsed and validated.
bool version_control_configured(const std::string& dir);

}  // namespace kiv::repo::provider
