#include "core/merge/diff.hpp"

#include <array>

#include "core/json/writer.hpp"
#include "core/merge/path.hpp"

namespace kiv::merge::diff {

DiffResult diff(const json::Value& base, const json::Value& candidate, const sdl::SdlDocument& schema) {
    const path::PathMap bm = path::build_path_map(base, schema);
    const path::PathMap cm = path::build_path_map(candidate, schema);
    DiffResult out;
    // Both maps are sorted: walking them together yields the changes already in path order.
    path::join_sorted<2>({bm.entries(), cm.entries()}, [&](std::string_view p, const auto& at) {
        const json::Value* old_v = at[0] ? at[0]->value : nullptr;
        const json::Value* new_v = at[1] ? at[1]->value : nullptr;
        if (old_v != nullptr) {
            if (new_v == nullptr || new_v->is_null())
                out.changes.push_back(Change{"root." + std::string(p), ChangeOp::Removed, *old_v, std::nullopt});
            else if (*new_v != *old_v)
                out.changes.push_back(Change{"root." + std::string(p), ChangeOp::Modified, *old_v, *new_v});
        } else if (!new_v->is_null()) {
            out.changes.push_back(Change{"root." + std::string(p), ChangeOp::Added, std::nullopt, *new_v});
        }
    });
    return out;
}

void DiffResult::serialize(std::string& out) const {
    static constexpr std::array<const char*, 3> ops = {"added", "removed", "modified"};
    out += "{\"changes\":[";
    bool first = true;
    for (const auto& c : changes) {
        if (!first) out += ',';
        first = false;
        out += "{\"path\":";
        json::write_string(out, c.path);
        out += ",\"op\":\"";
        out += ops[static_cast<std::size_t>(c.op)];
        out += '"';
        if (c.old_value) {
            out += ",\"old_value\":";
            json::write_to(out, *c.old_value);
        }
        if (c.new_value) {
            out += ",\"new_value\":";
            json::write_to(out, *c.new_value);
        }
        out += '}';
    }
    out += "]}";
}

std::string DiffResult::serialize() const {
    std::string out;
    serialize(out);
    return out;
}

}  // namespace kiv::merge::diff
