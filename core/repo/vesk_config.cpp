/*
 * Chooses where a backend connects. from_env tries environment variables, then provider.toml under
 * KIV_INIT_BASE_DIR, then provider.toml in the kiv home directory, then built-in defaults, and
 * takes the first source that yields a backend. Each choice goes through chosen, which logs a
 * debug event with the URL base and workspace id. Provider files that fail to read or parse, or
 * that from_provider cannot use, are passed over without an error, so from_env always returns a
 * backend.
 */
#include "core/repo/vesk_config.hpp"

#include "core/os/env.hpp"
#include "core/os/fs.hpp"
#include "core/repo/server_hook.hpp"
#include "core/repo/toml/table.hpp"
#include "core/repo/vcs_vesk.hpp"
#include "core/text/events.hpp"

namespace kiv::repo {

namespace {

constexpr std::string_view kProviderFile = "provider.toml";

// When neither variable is set, "." makes paths under the home directory relative to the current
// directory.
std::string home_dir() {
    if (auto home = os::env_text("HOME")) return *home;
    if (auto profile = os::env_text("USERPROFILE")) return *profile;
    return ".";
}

// provider.toml in `dir` when it reads and parses; anything else (a missing file too) passes the file over.
std::optional<ProviderConfigToml> read_provider_file(const std::string& dir) {
    // Any read or parse failure gives nullopt and its error is dropped, so from_env moves on to
    // the next source.
    auto text = os::read_utf8_file(os::join(dir, kProviderFile));
    if (!text) return std::nullopt;
    auto config = ProviderConfigToml::parse(*text);
    if (!config) return std::nullopt;
    return std::move(*config);
}

VeskBackend chosen(std::string message, std::string url_base, std::string workspace_id) {
    text::emit(text::Level::Debug, std::move(message), {{"url_base", url_base}, {"workspace_id", workspace_id}});
    return VeskBackend(std::move(url_base), std::move(workspace_id));
}

// The backend a provider file asks for, by its type compared byte for byte; absent when the file is passed
// over. `source` ends the event message: " from KIV_INIT_BASE_DIR" or " configuration".
std::optional<VeskBackend> from_provider(const ProviderConfigToml& config, std::string_view source) {
    const std::string head = "VeskBackend::from_env using ";
    const std::string tail(source);
    // A "local" file ignores its own remote_url and workspace_id.
    if (config.provider_type == "local")
        return chosen(head + "local provider" + tail, default_vesk_url_base(), std::string(DEFAULT_WORKSPACE_ID));
    if (config.provider_type == "remote") {
        // A "remote" file missing either key gives nullopt, and from_env falls through to the next
        // source.
        if (!config.remote_url || !config.workspace_id) return std::nullopt;
        return chosen(head + "remote provider" + tail, *config.remote_url, *config.workspace_id);
    }
    // Here workspace_id is optional and defaults to "default"; the URL base comes from
    // tessaly_cloud_url_base.
    if (config.provider_type == "tessaly-cloud")
        return chosen(head + "tessaly-cloud provider" + tail, tessaly_cloud_url_base(),
                      config.workspace_id.value_or(std::string(DEFAULT_WORKSPACE_ID)));
    return std::nullopt;
}

}  // namespace

std::string default_vesk_url_base() { return "vesk://localhost:41337"; }

std::string tessaly_cloud_url_base() {
    auto host = os::env_text("KIV_TESSALY_CLOUD_HOST");
    return "grpcs://" + (host ? *host : std::string(DEFAULT_TESSALY_CLOUD_HOST));
}

std::string kiv_home_dir() {
    auto kiv_dir = os::env_text("KIV_DIR");
    if (!kiv_dir) return os::join(home_dir(), ".kiv");
    std::string_view value = *kiv_dir;
    // Only a leading "~" is replaced. For example, KIV_DIR = "~/kiv" with HOME = "/h" gives the
    // join of "/h" and "kiv".
    if (!value.starts_with('~')) return *kiv_dir;
    value.remove_prefix(1);
    while (value.starts_with('/')) value.remove_prefix(1);
    return os::join(home_dir(), value);
}

std::expected<ProviderConfigToml, model::KivError> ProviderConfigToml::parse(std::string_view toml_text) {
    auto table = read_toml_top_level(toml_text);
    if (!table) return std::unexpected(std::move(table.error()));
    ProviderConfigToml config;
    // A key that is there must hold a string; only provider_type must be there.
    auto take = [&](const char* key, std::optional<std::string>& into) -> std::expected<void, model::KivError> {
        auto it = table->find(key);
        if (it == table->end()) return {};
        if (!it->second)
            return std::unexpected(model::KivError::vcs(std::string("invalid type for `") + key + "`, expected a string"));
        into = *it->second;
        return {};
    };
    std::optional<std::string> type;
    // Keys are checked in this order and the first error is returned, so a wrong-typed remote_url
    // fails even when provider_type is missing.
    for (auto [key, into] : {std::pair<const char*, std::optional<std::string>*>{"provider_type", &type},
                             {"remote_url", &config.remote_url},
                             {"workspace_id", &config.workspace_id}})
        if (auto ok = take(key, *into); !ok) return std::unexpected(std::move(ok.error()));
    if (!type) return std::unexpected(model::KivError::vcs("missing field `provider_type`"));
    config.provider_type = std::move(*type);
    return config;
}

VeskBackend VeskBackend::from_env(ServerStart server) {
    // Starts the local server only when the caller allows it and KIV_DIR is set; the outcome is dropped.
    start_server_if_allowed(server);

    auto url_base = os::env_text("KIV_VESK_URL_BASE");
    auto workspace = os::env_text("KIV_WORKSPACE_ID");
    // Either variable alone is enough. For example, KIV_WORKSPACE_ID = "w" alone gives the default
    // URL base with workspace "w".
    if (url_base || workspace)
        return chosen("VeskBackend::from_env using environment variables (override)",
                      url_base.value_or(default_vesk_url_base()),
                      workspace.value_or(std::string(DEFAULT_WORKSPACE_ID)));

    // A failure at any of these three steps falls through to the kiv home's provider file.
    if (auto init_dir = os::env_text("KIV_INIT_BASE_DIR"))
        if (auto config = read_provider_file(*init_dir))
            if (auto backend = from_provider(*config, " from KIV_INIT_BASE_DIR")) return std::move(*backend);

    if (auto config = read_provider_file(kiv_home_dir())) {
        if (auto backend = from_provider(*config, " configuration")) return std::move(*backend);
        // A "remote" file without its keys falls back to the defaults with no event; only other
        // unknown types are logged.
        if (config->provider_type != "remote")
            text::emit(text::Level::Debug, "Unknown provider type, falling back to defaults",
                       {{"provider_type", config->provider_type}});
    }
    return chosen("VeskBackend::from_env using defaults", default_vesk_url_base(), std::string(DEFAULT_WORKSPACE_ID));
}

}  // namespace kiv::repo
