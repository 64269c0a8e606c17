// The block-style YAML text of manifests. Content hashes are computed over this text, so every byte of it
// is fixed: key layout, indentation, the choice of plain, single-quoted, double-quoted or literal style for
// each text, escapes and the layout of floating-point numbers.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/yaml/value.hpp"

namespace kiv::yaml {

// Writes `root` as one YAML document (no start or end marker) ending with one line break. Texts must be
// valid UTF-8; the error is the emitter's message.
std::expected<std::string, std::string> emit(const Value& root);

// The YAML text of a floating-point number: .inf, -.inf, .nan, or the shortest round-trip digits laid out
// as 12.0, 0.1, 1e20, 1.5e-7.
void write_yaml_float(std::string& out, double d);

}  // namespace kiv::yaml
