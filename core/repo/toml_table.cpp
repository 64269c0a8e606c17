#include "core/repo/toml_table.hpp"

// The core never throws across its API: toml++ reports parse errors as values here.
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include "core/json/writer.hpp"
#include "core/text/unicode.hpp"

namespace kiv::repo {

namespace {

// A TOML basic string takes JSON's escapes; it also wants DEL escaped, which JSON writes as it is (the byte
// 0x7F never occurs inside a multi-byte UTF-8 sequence).
void append_toml_string(std::string& out, std::string_view s) {
    for (char c : json::quote(s)) {
        if (c == '\x7F') out += "\\u007F";
        else out += c;
    }
}

}  // namespace

std::expected<TomlTopLevel, std::string> read_toml_top_level(std::string_view text) {
    toml::parse_result parsed = toml::parse(text);
    if (!parsed) return std::unexpected(std::string(parsed.error().description()));
    TomlTopLevel out;
    for (auto&& [key, node] : parsed.table()) {
        std::optional<std::string> value;
        if (const auto* s = node.as_string()) value = s->get();
        out.emplace(std::string(key.str()), std::move(value));
    }
    return out;
}

std::expected<std::string, std::string> write_toml_string_table(const std::map<std::string, std::string>& table) {
    std::string out;
    for (const auto& [key, value] : table) {
        if (!text::is_valid_utf8(key) || !text::is_valid_utf8(value))
            return std::unexpected("TOML text must be valid UTF-8: entry " + text::debug_quote(key));
        if (text::is_ascii_word(key)) out += key;
        else append_toml_string(out, key);
        out += " = ";
        append_toml_string(out, value);
        out += '\n';
    }
    return out;
}

}  // namespace kiv::repo
