/*
 * Turns the text the Vesk tool prints into values. Every reader goes through `lines` and then
 * matches labelled lines such as a signature label, "Date:" or "Local branches". The readers share
 * no state and may be called in any order. The views `lines` returns point into the caller's
 * string, so that string must outlive them. `file_metadata` tries JSON first and falls back to
 * key/value lines.
 */
#include "core/repo/vesk_parse.hpp"

#include <initializer_list>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text/unicode.hpp"

namespace kiv::repo::vesk_parse {

namespace {

using text::trim_white_space;

// An empty prefix list gives false.
bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
    for (auto p : prefixes)
        if (s.starts_with(p)) return true;
    return false;
}

// The rest of a line after whichever signature label it begins with; absent when it has none.
std::optional<std::string_view> after_signature_label(std::string_view line) {
    // The two spellings differ at their tenth character, so at most one can match a line.
    for (std::string_view label : {"Signature :", "Signature:"})
        if (line.starts_with(label)) return line.substr(label.size());
    return std::nullopt;
}

// The text after a line's first colon, trimmed.
std::string after_first_colon(std::string_view line) {
    // With no colon, npos + 1 wraps to 0 and the whole line comes back trimmed; callers only pass
    // lines that begin with a label holding a colon.
    std::size_t colon = line.find(':');
    return std::string(trim_white_space(line.substr(colon + 1)));
}

// The first run of characters that are not white space, or empty.
std::string_view first_word(std::string_view s) {
    // Steps one decoded character at a time, so a multi-byte white-space character ends the word
    // as well as an ASCII space does; a byte that does not decode stays in the word.
    s = trim_white_space(s);
    std::size_t i = 0;
    while (i < s.size()) {
        text::Decoded d = text::decode_one(s.substr(i));
        if (d.valid && text::is_white_space(d.code_point)) break;
        i += d.length;
    }
    return s.substr(0, i);
}

}  // namespace

// Example: "a\r\n\nb" gives "a", "" and "b"; empty input gives no lines at all.
std::vector<std::string_view> lines(std::string_view out) {
    std::vector<std::string_view> result;
    while (!out.empty()) {
        std::size_t nl = out.find('\n');
        std::string_view line = out.substr(0, nl);
        // A carriage return is dropped only right before a line feed, so a final line without one
        // keeps its "\r".
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        result.push_back(line);
        if (nl == std::string_view::npos) break;
        out.remove_prefix(nl + 1);
    }
    return result;
}

std::string commit_identifier(std::string_view out) {
    const auto all = lines(out);
    for (auto line : all)
        if (auto rest = after_signature_label(line)) return std::string(trim_white_space(*rest));
    // The "Created revision " fallback looks at the first line only, trimmed.
    if (!all.empty()) {
        constexpr std::string_view kCreated = "Created revision ";
        std::string_view first = trim_white_space(all.front());
        if (first.starts_with(kCreated)) {
            std::string_view word = first_word(first.substr(kCreated.size()));
            if (!word.empty()) return std::string(word);
        }
    }
    return std::string(out);
}

std::string revert_identifier(std::string_view out) {
    constexpr std::string_view kCreated = "Created revert revision ";
    // Matches only at the very start of the output, and the rest is returned untrimmed.
    if (out.starts_with(kCreated)) return std::string(out.substr(kCreated.size()));
    return std::string(out);
}

std::optional<std::string> head_signature(std::string_view out) {
    for (auto line : lines(out))
        if (auto rest = after_signature_label(trim_white_space(line))) return std::string(trim_white_space(*rest));
    return std::nullopt;
}

std::vector<CommitInfo> log_entries(std::string_view out) {
    std::vector<CommitInfo> entries;
    if (trim_white_space(out).empty()) return entries;
    CommitInfo current;
    bool in_message = false;
    for (auto raw : lines(out)) {
        std::string_view line = trim_white_space(raw);
        if (auto rest = after_signature_label(line)) {
            // A signature opens a new entry and pushes the previous one. A date or creator seen
            // before the first signature stays in `current`, so it lands in that first entry.
            if (!current.id.empty()) entries.push_back(std::exchange(current, CommitInfo{}));
            current.id = std::string(trim_white_space(*rest));
            in_message = false;
        } else if (starts_with_any(line, {"Date      :", "Date:"})) {
            current.timestamp = after_first_colon(line);
            // Message text is the lines after a Date line, up to the next label, blank line or
            // "Commit succeeded", which all clear `in_message`.
            in_message = true;
        } else if (starts_with_any(line, {"Creator   :", "Creator:"})) {
            current.author = after_first_colon(line);
            in_message = false;
        } else if (starts_with_any(line, {"Revision  :", "Revision:", "Branch    :", "Branch:", "Committer :",
                                          "Committer:"})) {
            in_message = false;
        } else if (in_message && !line.empty() && line != "Commit succeeded") {
            if (!current.message.empty()) current.message += '\n';
            current.message += line;
        } else {
            in_message = false;
        }
    }
    // A trailing entry is kept only if it got a signature.
    if (!current.id.empty()) entries.push_back(std::move(current));
    return entries;
}

std::vector<std::string> branch_names(std::string_view out) {
    std::vector<std::string> names;
    bool local = false;
    for (auto raw : lines(out)) {
        std::string_view line = trim_white_space(raw);
        // Section headers switch collection on and off; names before any header, and under "Remote
        // branches", are skipped.
        if (line.starts_with("Local branches")) {
            local = true;
        } else if (line.starts_with("Remote branches")) {
            local = false;
        } else if (local && !line.empty()) {
            // Only the exact "* " mark is stripped.
            if (line.starts_with("* ")) line.remove_prefix(2);
            names.emplace_back(line);
        }
    }
    return names;
}

std::expected<std::optional<FileMetadata>, KivError> file_metadata(std::string_view out) {
    std::string_view trimmed = trim_white_space(out);
    // "null" is compared with the untrimmed input.
    if (trimmed.empty() || out == "null") return std::nullopt;
    FileMetadata map;
    // Any text that parses as JSON takes this path, and a JSON value that is not an object yields
    // an empty map.
    if (auto doc = json::parse(out)) {
        if (doc->is_object()) {
            for (const auto& m : doc->as_object()) {
                const json::Value& v = m.value;
                switch (v.kind()) {
                    case json::Kind::Null: continue;
                    case json::Kind::Bool: map[m.key] = v.as_bool() ? "true" : "false"; break;
                    case json::Kind::String: map[m.key] = v.as_string(); break;
                    default: map[m.key] = json::write(v); break;
                }
            }
        }
        return map;
    }
    for (auto raw : lines(out)) {
        std::string_view line = trim_white_space(raw);
        if (line.empty()) continue;
        std::size_t at = line.find('=');
        if (at == std::string_view::npos) at = line.find(':');
        if (at == std::string_view::npos) continue;
        std::string_view key = trim_white_space(line.substr(0, at));
        if (key.empty()) continue;
        map[std::string(key)] = std::string(trim_white_space(line.substr(at + 1)));
    }
    return map;
}

}  // namespace kiv::repo::vesk_parse
