/*
 * Derives the names that init needs: the repository name from the id in repository.yaml or from
 * the root's last component, the repository URL from a base and that name, and a server directory
 * beside the root. A source that does not yield an ASCII word is passed over, and the last
 * fallback is "kiv-repo".
 */
#include "core/repo/vesk_naming.hpp"

#include <optional>

#include "core/os/fs.hpp"
#include "core/text/unicode.hpp"
#include "core/yaml/reader.hpp"

namespace kiv::repo::vesk_naming {

namespace {

constexpr std::string_view kFallbackName = "kiv-repo";

std::optional<std::string> name_from_manifest(const std::string& root) {
    auto text = os::read_file(os::join(root, "repository.yaml"));
    if (!text) return std::nullopt;
    auto doc = yaml::read_value(*text);
    if (!doc || !doc->is_mapping()) return std::nullopt;
    const yaml::Value* id = doc->as_mapping().find("id");
    while (id != nullptr && id->is_tagged()) id = &id->as_tagged().value;
    if (id == nullptr || !id->is_string()) return std::nullopt;
    std::string_view uri = id->as_string();
    constexpr std::string_view kPrefix = "kiv://";
    if (!uri.starts_with(kPrefix)) return std::nullopt;
    uri.remove_prefix(kPrefix.size());
    std::string_view candidate = uri.substr(0, uri.find('/'));
    if (!text::is_ascii_word(candidate)) return std::nullopt;
    return std::string(candidate);
}

}  // namespace

std::string repository_name(const std::string& root) {
    if (auto name = name_from_manifest(root)) return *name;
    auto last = os::last_component(root);
    std::string_view name = last && text::is_valid_utf8(*last) ? *last : kFallbackName;
    while (!name.empty() && (name.front() == '_' || name.front() == '.')) name.remove_prefix(1);
    return std::string(text::is_ascii_word(name) ? name : kFallbackName);
}

std::string repository_url(std::string_view url_base, std::string_view name) {
    while (!url_base.empty() && url_base.back() == '/') url_base.remove_suffix(1);
    std::string url(url_base);
    url += '/';
    url += name;
    return url;
}

std::string server_path(const std::string& root, std::string_view name) {
    std::string_view trimmed = os::without_trailing_current(root);
    // "/" has no parent; a bare name has the empty parent, so the server directory is relative too.
    std::string_view parent = trimmed == "/" ? trimmed : os::parent_of(trimmed);
    return os::join(os::join(parent, ".vesk-server"), name);
}

}  // namespace kiv::repo::vesk_naming
