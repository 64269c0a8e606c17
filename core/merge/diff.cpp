/*
 * Computes the place-by-place changes from a base document to a candidate. places::find in Diff
 * mode walks both roots under the schema and yields each differing place with its two values. Each
 * place is then classified by which side holds a value. The result serializes to compact JSON,
 * writing old and new values only where the change has them.
 */
#include "core/merge/diff.hpp"

#include <array>

#include "core/json/writer.hpp"
#include "core/merge/places.hpp"

namespace kiv::merge::diff {

DiffResult diff(const json::Doc& base, const json::Doc& candidate, const sdl::SdlDocument& schema,
                bool through_path_maps) {
    const json::Node* sides[] = {&base.root(), &candidate.root()};
    const places::Places found = places::find(places::Mode::Diff, sides, schema,
                                              base.odd_keys() || candidate.odd_keys(), through_path_maps);
    DiffResult out;
    out.changes.reserve(found.list().size());
    for (const places::Place& d : found.list()) {
        // Place paths carry no root prefix; "a.b" becomes "root.a.b".
        std::string path = "root." + std::string(d.path);
        const json::Node* b = d.value[0];
        const json::Node* c = d.value[1];
        // No base value means Added. A missing or JSON-null candidate means Removed, so base 1
        // against candidate null gives Removed with old value 1. Anything else is Modified.
        if (b == nullptr) out.changes.push_back(Change{std::move(path), ChangeOp::Added, nullptr, c});
        else if (c == nullptr || c->is_null()) out.changes.push_back(Change{std::move(path), ChangeOp::Removed, b, nullptr});
        else out.changes.push_back(Change{std::move(path), ChangeOp::Modified, b, c});
    }
    return out;
}

void DiffResult::serialize(mem::HugeString& out) const {
    // Indexed by the ChangeOp value, so this order must match the enum's order Added, Removed,
    // Modified.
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
        if (c.old_value != nullptr) {
            out += ",\"old_value\":";
            json::write_to(out, *c.old_value);
        }
        if (c.new_value != nullptr) {
            out += ",\"new_value\":";
            json::write_to(out, *c.new_value);
        }
        out += '}';
    }
    out += "]}";
}

std::string DiffResult::serialize() const { return json::serialized(*this); }

}  // namespace kiv::merge::diff
