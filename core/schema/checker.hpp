// A JSON Schema (draft 2020-12) checker for the keywords the system's documents use ("type", "pattern", "enum",
// "minLength", "minimum", "required", "properties", "additionalProperties", "items", "$ref" into the same
// document; "format" is an annotation only). Every violation is reported as "{JSON Pointer}: {message}".
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/json/value.hpp"

namespace kiv::schema {

// The draft the documents declare, and the only one the checker compiles.
inline constexpr const char* kDraft202012 = "https://json-schema.org/draft/2020-12/schema";

// Every violation of `instance` against `document`, in the order the walk meets them (keywords in the
// document's member order, depth first). A document the checker cannot compile gives the one text
// "schema compilation error: {}".
std::vector<std::string> validate_value(const json::Value& document, const json::Value& instance);

// A document compiled once, to check any number of instances; the document must outlive it.
class CompiledSchema {
public:
    // The document's compilation error text (what follows "schema compilation error: ") on failure.
    static std::expected<CompiledSchema, std::string> compile(const json::Value& document);
    // Every violation, as validate_value gives them.
    std::vector<std::string> validate(const json::Value& instance) const;

    struct Program;

private:
    std::shared_ptr<const Program> program_;
    std::size_t root_ = 0;
};

}  // namespace kiv::schema
