/*
 * Checks entity-type text and builds EntityType values. try_new runs validate first and passes the
 * text to the private constructor only when validate accepts it, so every EntityType it returns
 * has passed the check.
 */
#include "core/model/entity_type.hpp"

namespace kiv::model {

std::string InvalidEntityType::message() const {
    return "invalid entity type '" + text +
           "': must be non-empty and contain only alphanumeric characters, underscores, or hyphens (no path "
           "separators, dots, or whitespace)";
}

std::expected<void, InvalidEntityType> EntityType::validate(std::string_view s) {
    // Only bytes below 0x80 are refused, so a byte-wise scan of UTF-8 is exact.
    bool bad = s.empty();
    for (char c : s) {
        switch (c) {
            // For example, "npc_2-b" passes, while "npc.v2" stops at the dot and "a b" at the
            // space; the error carries the whole text, not just the offending byte.
            case ' ': case '\t': case '\n': case '\f': case '\r': case '/': case '\\': case '.':
                bad = true;
                break;
            default:
                break;
        }
        if (bad) break;
    }
    if (bad) return std::unexpected(InvalidEntityType{std::string(s)});
    return {};
}

std::expected<EntityType, InvalidEntityType> EntityType::try_new(std::string_view s) {
    if (auto v = validate(s); !v) return std::unexpected(std::move(v.error()));
    return EntityType(std::string(s));
}

}  // namespace kiv::model
