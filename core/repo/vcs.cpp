/*
 * Serializes CommitInfo entries as compact JSON text. A single private appender writes one object
 * into a shared buffer, and both the single-entry and the list functions build on it, so they
 * share key order and escaping.
 */
#include "core/repo/vcs.hpp"

#include "core/json/writer.hpp"

namespace kiv::repo {

namespace {

void append_commit_info(std::string& out, const CommitInfo& info) {
    out += "{\"id\":";
    json::write_string(out, info.id);
    out += ",\"parent\":";
    // An absent parent becomes the JSON literal null, not an empty string.
    if (info.parent) json::write_string(out, *info.parent);
    else out += "null";
    out += ",\"author\":";
    json::write_string(out, info.author);
    out += ",\"message\":";
    json::write_string(out, info.message);
    out += ",\"timestamp\":";
    json::write_string(out, info.timestamp);
    out += '}';
}

}  // namespace

std::string commit_info_json(const CommitInfo& info) {
    std::string out;
    append_commit_info(out, info);
    return out;
}

std::string commit_infos_json(const std::vector<CommitInfo>& infos) {
    std::string out = "[";
    for (std::size_t i = 0; i < infos.size(); ++i) {
        if (i > 0) out += ',';
        append_commit_info(out, infos[i]);
    }
    out += ']';
    return out;
}

}  // namespace kiv::repo
