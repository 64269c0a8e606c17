#include "core/repo/toml_table.hpp"

// The core never throws across its API: toml++ reports parse errors as values here.
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include "core/text/unicode.hpp"

namespace kiv::repo {

namespace {

bool is_bare_key(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

void append_toml_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '"';
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0x0F];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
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
        if (is_bare_key(key)) out += key;
        else append_toml_string(out, key);
        out += " = ";
        append_toml_string(out, value);
        out += '\n';
    }
    return out;
}

}  // namespace kiv::repo
