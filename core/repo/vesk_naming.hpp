// How a new repository is named on the Vesk server: its name, its URL under the server's URL base, and the
// server-side directory beside the workspace.
#pragma once

#include <string>
#include <string_view>

namespace kiv::repo::vesk_naming {

// The repository part of the "kiv://" id in root/repository.yaml when it is a plain name; else the root's
// last component without leading "_" and "."; else "kiv-repo". A plain name is non-empty and made only of
// ASCII letters, digits, "-" and "_".
std::string repository_name(const std::string& root);

// `url_base` without trailing "/", then "/" and the name.
std::string repository_url(std::string_view url_base, std::string_view name);

// The root's parent (the root itself when it has none) joined with ".vesk-server" and the name.
std::string server_path(const std::string& root, std::string_view name);

}  // namespace kiv::repo::vesk_naming
