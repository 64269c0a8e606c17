#include "core/merge/diff.hpp"

#include <algorithm>
#include <array>

#include "core/json/writer.hpp"
#include "core/merge/path.hpp"

namespace kiv::merge::diff {

DiffResult diff(const json::Value& base, const json::Value& candidate, const sdl::SdlDocument& schema) {
    const path::PathMap bm = path::build_path_map(base, schema);
    const path::PathMap cm = path::build_path_map(candidate, schema);
    DiffResult out;
    auto root = [](std::string_view p) { return "root." + std::string(p); };
    std::vector<bool> matched(cm.entries().size());
    for (const auto& e : bm.entries()) {
        const path::Entry* n = cm.find(e.path);
        if (n != nullptr) matched[static_cast<std::size_t>(n - cm.entries().data())] = true;
        if (n == nullptr || n->value->is_null())
            out.changes.push_back(Change{root(e.path), ChangeOp::Removed, *e.value, std::nullopt});
        else if (*n->value != *e.value)
            out.changes.push_back(Change{root(e.path), ChangeOp::Modified, *e.value, *n->value});
    }
    for (std::size_t i = 0; i < cm.entries().size(); ++i) {
        const auto& e = cm.entries()[i];
        if (!matched[i] && !e.value->is_null())
            out.changes.push_back(Change{root(e.path), ChangeOp::Added, std::nullopt, *e.value});
    }
    // Each path occurs once, so this is simply path order.
    std::sort(out.changes.begin(), out.changes.end(), [](const Change& x, const Change& y) { return x.path < y.path; });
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
