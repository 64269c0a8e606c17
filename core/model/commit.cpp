/*
 * Builds, hashes and converts commit records and their changes. Changes and commits are written
 * either straight into text or as json::Value trees. They are read back through
 * json::Decoder::read_record, which accepts both the object form and the positional array form and
 * reports the fields it saw as a bit mask. Each reader then checks that mask for required fields,
 * and the *_from_json entry points also check that nothing but white space follows. A commit's id
 * is computed from its other fields once they are all set.
 */
#include "core/model/commit.hpp"

#include <array>

#include "core/json/writer.hpp"
#include "core/model/blake3.hpp"

namespace kiv::model {

namespace commit {
namespace {

// These arrays are indexed by enum value or field number, so their order must match ChangeOp and
// the field numbers that read_record hands back.
constexpr std::array<std::string_view, 4> kJsonNames = {"set", "delete", "append", "remove"};
constexpr std::array<std::string_view, 4> kDisplayNames = {"Set", "Delete", "Append", "Remove"};
constexpr std::array<std::string_view, 4> kChangeFields = {"path", "operation", "old_value", "new_value"};

}  // namespace

// Indexes by the enum's underlying value, so Set maps to entry 0 and Remove to entry 3.
std::string_view json_name(ChangeOp op) { return kJsonNames[static_cast<std::size_t>(op)]; }
std::string_view display_name(ChangeOp op) { return kDisplayNames[static_cast<std::size_t>(op)]; }

Change Change::set(std::string path, std::optional<std::string> old_value, std::string new_value) {
    return Change{std::move(path), ChangeOp::Set, std::move(old_value), std::move(new_value)};
}

Change Change::append(std::string path, std::string value) {
    return Change{std::move(path), ChangeOp::Append, std::nullopt, std::move(value)};
}

// Produces a Delete change: the old value only, no new value.
Change Change::remove_value(std::string path, std::string old_value) {
    return Change{std::move(path), ChangeOp::Delete, std::move(old_value), std::nullopt};
}

// Values go through json::write_string for quoting and escaping; absent optionals leave their key
// out entirely rather than writing null.
void Change::write_json(std::string& out) const {
    out += "{\"path\":";
    json::write_string(out, path);
    out += ",\"operation\":";
    json::write_string(out, json_name(operation));
    if (old_value) {
        out += ",\"old_value\":";
        json::write_string(out, *old_value);
    }
    if (new_value) {
        out += ",\"new_value\":";
        json::write_string(out, *new_value);
    }
    out += '}';
}

std::string Change::to_json() const {
    std::string out;
    write_json(out);
    return out;
}

// Keys are pushed in the same order as write_json and are distinct by construction.
json::Value Change::to_json_value() const {
    json::Object o;
    o.push_back_unchecked("path", json::Value(path));
    o.push_back_unchecked("operation", json::Value(json_name(operation)));
    if (old_value) o.push_back_unchecked("old_value", json::Value(*old_value));
    if (new_value) o.push_back_unchecked("new_value", json::Value(*new_value));
    return json::Value(std::move(o));
}

json::Result<Change> read_change(json::Decoder& d) {
    Change c;
    // Bits 0 and 1 mark path and operation as required elements of the array form.
    const json::Decoder::RecordShape shape{"struct Change", kChangeFields, 0b11};
    auto given = d.read_record(shape, [&](std::size_t field) -> json::Result<void> {
        switch (field) {
            case 0: {
                auto s = d.read_string();
                if (!s) return std::unexpected(std::move(s.error()));
                c.path = std::move(*s);
                return {};
            }
            case 1: {
                // read_unit_variant returns the index of the matched name in kJsonNames, which is
                // cast straight to ChangeOp.
                auto op = d.read_unit_variant(kJsonNames);
                if (!op) return std::unexpected(std::move(op.error()));
                c.operation = static_cast<ChangeOp>(*op);
                return {};
            }
            // Fields 2 and 3 share one reader; the field number picks old_value or new_value.
            default: {
                auto s = d.read_optional_string();
                if (!s) return std::unexpected(std::move(s.error()));
                (field == 2 ? c.old_value : c.new_value) = std::move(*s);
                return {};
            }
        }
    });
    if (!given) return std::unexpected(std::move(given.error()));
    // Both forms are checked here, so an object lacking path or operation fails with the first
    // missing name, path before operation.
    for (std::size_t f = 0; f < 2; ++f)
        if (!(*given & (std::uint64_t{1} << f)))
            return std::unexpected(d.error("missing field `" + std::string(kChangeFields[f]) + "`"));
    return c;
}

json::Result<std::vector<Change>> changes_from_json(std::string_view text) {
    json::Decoder d(text);
    std::vector<Change> out;
    // Each element is read as one change and appended in order; an error from an element becomes
    // the result of the whole read.
    auto r = d.read_seq("a sequence", [&]() -> json::Result<void> {
        auto c = read_change(d);
        if (!c) return std::unexpected(std::move(c.error()));
        out.push_back(std::move(*c));
        return {};
    });
    if (!r) return std::unexpected(std::move(r.error()));
    if (auto f = d.finish(); !f) return std::unexpected(std::move(f.error()));
    return out;
}

}  // namespace commit

namespace {

// Field numbers are positions in this array; read_record passes them to the callback and uses them
// as bit positions in the returned mask.
constexpr std::array<std::string_view, 8> kCommitFields = {
    "id", "parent", "timestamp", "author", "signature", "message", "manifest_hash", "changes"};
// Required in the object form; reported in this order when missing.
constexpr std::array<std::size_t, 5> kRequiredByName = {0, 2, 3, 5, 6};
// Required in the array form: all but the signature and the changes (the parent may be null there, but
// its element must be present).
constexpr std::uint64_t kRequiredElements = 0b0110'1111;

}  // namespace

Commit Commit::create(std::optional<std::string> parent, std::string author, std::string message,
                      std::string manifest_hash, std::vector<commit::Change> changes) {
    Commit c;
    c.parent = std::move(parent);
    c.timestamp = now_utc();
    c.author = std::move(author);
    c.message = std::move(message);
    c.manifest_hash = std::move(manifest_hash);
    c.changes = std::move(changes);
    // The id is computed last, since compute_id reads every other field, including the timestamp
    // just stamped.
    c.id = c.compute_id();
    return c;
}

std::string Commit::compute_id() const {
    Blake3 h;
    h.update(parent ? std::string_view(*parent) : std::string_view("root"));
    h.update(format_rfc3339_offset(timestamp));
    h.update(author);
    h.update(message);
    h.update(manifest_hash);
    for (const auto& c : changes) {
        h.update(c.path);
        h.update(commit::display_name(c.operation));
    }
    return h.hex_digest();
}

bool Commit::verify_id() const { return compute_id() == id; }

std::string Commit::to_json() const {
    std::string out;
    // Reserves a guess at the final length, 256 bytes plus 64 per change, to cut reallocations.
    out.reserve(256 + changes.size() * 64);
    out += "{\"id\":";
    json::write_string(out, id);
    out += ",\"parent\":";
    if (parent) json::write_string(out, *parent);
    else out += "null";
    out += ",\"timestamp\":";
    json::write_string(out, format_rfc3339_z(timestamp));
    out += ",\"author\":";
    json::write_string(out, author);
    if (signature) {
        out += ",\"signature\":";
        json::write_string(out, *signature);
    }
    out += ",\"message\":";
    json::write_string(out, message);
    out += ",\"manifest_hash\":";
    json::write_string(out, manifest_hash);
    out += ",\"changes\":[";
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (i) out += ',';
        changes[i].write_json(out);
    }
    out += "]}";
    return out;
}

json::Value Commit::to_json_value() const {
    json::Object o;
    // Reserves the eight slots that a full record uses.
    o.reserve(8);
    o.push_back_unchecked("id", json::Value(id));
    o.push_back_unchecked("parent", parent ? json::Value(*parent) : json::Value(nullptr));
    o.push_back_unchecked("timestamp", json::Value(format_rfc3339_z(timestamp)));
    o.push_back_unchecked("author", json::Value(author));
    if (signature) o.push_back_unchecked("signature", json::Value(*signature));
    o.push_back_unchecked("message", json::Value(message));
    o.push_back_unchecked("manifest_hash", json::Value(manifest_hash));
    json::Array list;
    list.reserve(changes.size());
    for (const auto& c : changes) list.push_back(c.to_json_value());
    o.push_back_unchecked("changes", json::Value(std::move(list)));
    return json::Value(std::move(o));
}

json::Result<Commit> read_commit(json::Decoder& d) {
    Commit c;
    // The form is decided by peeking before the record is read, since read_record consumes it.
    const bool array_form = d.peek() == json::Decoder::Next::Array;
    // kRequiredElements goes to read_record for the array form; the object form is checked by name
    // after reading.
    const json::Decoder::RecordShape shape{"struct Commit", kCommitFields, kRequiredElements};
    // Shared readers for the plain and optional string fields; each moves the decoded text into
    // its destination.
    auto text_field = [&](std::string& dst) -> json::Result<void> {
        auto s = d.read_string();
        if (!s) return std::unexpected(std::move(s.error()));
        dst = std::move(*s);
        return {};
    };
    auto optional_field = [&](std::optional<std::string>& dst) -> json::Result<void> {
        auto s = d.read_optional_string();
        if (!s) return std::unexpected(std::move(s.error()));
        dst = std::move(*s);
        return {};
    };
    auto given = d.read_record(shape, [&](std::size_t field) -> json::Result<void> {
        switch (field) {
            case 0: return text_field(c.id);
            case 1: return optional_field(c.parent);
            case 2: {
                auto s = d.read_string("an RFC 3339 formatted date and time string");
                if (!s) return std::unexpected(std::move(s.error()));
                auto t = parse_rfc3339(*s);
                // Placed right after the string, where the value was read.
                if (!t) return std::unexpected(d.error(std::move(t.error())));
                c.timestamp = *t;
                return {};
            }
            case 3: return text_field(c.author);
            case 4: return optional_field(c.signature);
            case 5: return text_field(c.message);
            case 6: return text_field(c.manifest_hash);
            // Field 7 is the changes list, each element read with read_change and appended in
            // order.
            default:
                return d.read_seq("a sequence", [&]() -> json::Result<void> {
                    auto ch = commit::read_change(d);
                    if (!ch) return std::unexpected(std::move(ch.error()));
                    c.changes.push_back(std::move(*ch));
                    return {};
                });
        }
    });
    if (!given) return std::unexpected(std::move(given.error()));
    // Only the object form needs this check: parent, signature and changes may be absent there,
    // leaving nullopt and an empty list, and the first missing required name in kRequiredByName
    // order is reported.
    if (!array_form) {
        for (std::size_t f : kRequiredByName)
            if (!(*given & (std::uint64_t{1} << f)))
                return std::unexpected(d.error("missing field `" + std::string(kCommitFields[f]) + "`"));
    }
    return c;
}

json::Result<Commit> commit_from_json(std::string_view text) {
    json::Decoder d(text);
    auto c = read_commit(d);
    // A decode error is returned as is, before finish() runs.
    if (!c) return c;
    if (auto f = d.finish(); !f) return std::unexpected(std::move(f.error()));
    return c;
}

}  // namespace kiv::model
