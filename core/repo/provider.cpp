#include "core/repo/provider.hpp"

#include "core/os/env.hpp"
#include "core/os/fs.hpp"
#include "core/repo/vesk_config.hpp"
#include "core/text/events.hpp"

namespace kiv::repo::provider {

namespace {

using model::ContextError;

// ASCII lower-casing. The texts compared against are ASCII words without the letter k, the only ASCII letter
// that a non-ASCII character (the Kelvin sign) lower-cases to, so full Unicode lower-casing decides alike.
std::string ascii_lower(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void debug(std::string message) { text::emit(text::Level::Debug, std::move(message)); }

}  // namespace

// Matching uses the lower-cased copy, but the error quotes the text as given: "REMOTE" gives
// Remote, while "Tessaly Cloud" (with a space) or "tessaly_cloud" is refused.
std::expected<ProviderType, ContextError> ProviderType::parse_from_str(const std::string& text) {
    const std::string lower = ascii_lower(text);
    if (lower == "local") return ProviderType(Local);
    if (lower == "tessaly-cloud" || lower == "tessalycloud") return ProviderType(TessalyCloud);
    if (lower == "remote") return ProviderType(Remote);
    return std::unexpected(ContextError("Unknown provider type: " + text));
}

std::expected<ProviderConfig, ContextError> ProviderConfig::parse(const std::string& toml_text) {
    auto read = ProviderConfigToml::parse(toml_text);
    // Only the first finding of the TOML reader's error is kept as the message.
    if (!read) return std::unexpected(ContextError(read.error().first()));
    return ProviderConfig{std::move(read->provider_type), std::move(read->remote_url), std::move(read->workspace_id)};
}

std::expected<void, ContextError> ProviderConfig::validate() const {
    if (is_debug_enabled()) debug("KIV debug mode: Validating provider config for type: " + provider_type);
    auto type = ProviderType::parse_from_str(provider_type);
    // The "Unknown provider type" error is kept and wrapped with a hint that lists the accepted
    // spellings and how to repair the file.
    if (!type)
        return std::unexpected(std::move(type.error())
                                   .context("Invalid provider_type '" + provider_type +
                                            "' in provider.toml. Expected one of: 'local', 'tessaly-cloud', "
                                            "'remote'. Fix the file at the KIV home directory or run 'kiv init' "
                                            "to reconfigure."));
    // Local and TessalyCloud accept the config whether or not remote_url and workspace_id are
    // present; neither field is looked at for them.
    switch (type->kind()) {
        case ProviderType::Local: debug("Local provider config validated (no additional fields required)"); break;
        case ProviderType::TessalyCloud: debug("Tessaly Cloud provider config validated (auth from environment)"); break;
        case ProviderType::Remote:
            // Checks run in a fixed order: a missing remote_url is reported before a missing
            // workspace_id, and the scheme is checked last.
            if (!remote_url)
                return std::unexpected(ContextError(
                    "Remote provider requires 'remote_url' in provider.toml. Add remote_url = \"vesk://host:port\" "
                    "to the [provider] section, or reconfigure with 'kiv init'."));
            if (!workspace_id)
                return std::unexpected(ContextError(
                    "Remote provider requires 'workspace_id' in provider.toml. Add workspace_id = "
                    "\"your-workspace\" to the [provider] section, or reconfigure with 'kiv init'."));
            if (!remote_url->starts_with("vesk://") && !remote_url->starts_with("vesks://"))
                return std::unexpected(ContextError("Invalid remote_url '" + *remote_url +
                                                    "' in provider.toml. URL must start with 'vesk://' or "
                                                    "'vesks://'. Example: " +
                                                    default_vesk_url_base()));
            break;
    }
    if (is_debug_enabled()) debug("KIV debug mode: Provider config validation successful for type: " + provider_type);
    return {};
}

bool is_debug_enabled() {
    auto value = os::env_text("KIV_DEBUG");
    if (!value) return false;
    // Only this exact text counts as the digit form: " 1", "0" and "on" all give false.
    if (*value == "1") return true;
    const std::string lower = ascii_lower(*value);
    return lower == "true" || lower == "yes";
}

bool version_control_configured(const std::string& dir) {
    // A missing or unreadable file gives false with no error reported, the same as an invalid one.
    auto text = os::read_utf8_file(os::join(dir, "provider.toml"));
    if (!text) return false;
    auto config = ProviderConfig::parse(*text);
    return config && config->validate().has_value();
}

}  // namespace kiv::repo::provider
