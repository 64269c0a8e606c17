// Reading a manifest from its YAML text (the form of manifest files and of the text hashed).
#pragma once

#include <expected>
#include <string_view>

#include "core/model/manifest.hpp"
#include "core/yaml/reader.hpp"

namespace kiv::model {

// Reads exactly one YAML document into a Manifest. Text fields take scalars as written; the error's
// message() is the reader's text with the path of the faulty place and its line and column.
std::expected<Manifest, kiv::yaml::ReadError> manifest_from_yaml_text(std::string_view text);

}  // namespace kiv::model
