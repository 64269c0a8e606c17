// Where a Vesk backend connects to: the fixed URL bases, the kiv home directory, and provider.toml as
// VeskBackend::from_env reads it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/error.hpp"

namespace kiv::repo {

inline constexpr std::string_view DEFAULT_WORKSPACE_ID = "default";
// The hosted service's endpoint host unless KIV_TESSALY_CLOUD_HOST names another.
inline constexpr std::string_view DEFAULT_TESSALY_CLOUD_HOST = "vesk.tessaly.cloud:443";

// "vesk://localhost:41337": the local server.
std::string default_vesk_url_base();
// "grpcs://" and the hosted service's host (KIV_TESSALY_CLOUD_HOST when set, else the default host).
std::string tessaly_cloud_url_base();

// KIV_DIR with a leading "~" (and the "/" after it) replaced by the home directory; KIV_DIR as given
// otherwise; unset: the home directory's ".kiv". The home directory is HOME, else USERPROFILE, else ".".
std::string kiv_home_dir();

// provider.toml as the backend reads it: three keys at the top level; other keys are ignored.
struct ProviderConfigToml {
    std::string provider_type;
    std::optional<std::string> remote_url;
    std::optional<std::string> workspace_id;

    // Fails on invalid TOML, a missing provider_type, or one of the three keys holding a non-string.
    static std::expected<ProviderConfigToml, model::KivError> parse(std::string_view toml_text);
};

}  // namespace kiv::repo
