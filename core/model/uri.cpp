#include "core/model/uri.hpp"

#include <charconv>
#include <vector>

#include "core/json/writer.hpp"
#include "core/text/path_segments.hpp"
#include "core/text/unicode.hpp"

namespace kiv::model {

namespace {

// Dropped by from_str when present; always written by identity.
constexpr std::string_view kPrefix = "kiv://";

}  // namespace

std::expected<KivUri, KivError> KivUri::from_str(std::string_view text) {
    const std::string_view trimmed = text::trim_white_space(text);
    if (!text::is_valid_utf8(trimmed)) {
        // Every part of a URI is text; the message shows the bytes as text, each bad one as U+FFFD.
        return std::unexpected(KivError::invalid_uri(text::decode_lossy(trimmed), "not valid UTF-8"));
    }
    std::string_view rest = trimmed;
    if (rest.starts_with(kPrefix)) rest.remove_prefix(kPrefix.size());

    std::optional<std::string> fragment;
    std::string_view path = rest;
    // Only the first '#' splits, so any later '#' stays in the fragment; a fragment of only white
    // space leaves none.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        path = rest.substr(0, hash);
        const std::string_view frag = text::trim_white_space(rest.substr(hash + 1));
        if (!frag.empty()) fragment = std::string(frag);
    }

    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    // Empty pieces are dropped, so "a//b/c/" gives a, b, c; when i reaches path.size(), j equals
    // it, nothing is pushed and i passes the end.
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) pieces.push_back(path.substr(i, j - i));
        i = j + 1;
    }

    if (pieces.size() < 3) {
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, pieces.size());
        return std::unexpected(KivError::invalid_uri(
            std::string(trimmed),
            "expected at least 3 path segments (repository/entity_type/entity_id), got " +
                std::string(buf, res.ptr)));
    }
    if (auto dot = text::first_dot_segment(path)) {
        // A relative piece would let the manifest path leave the repository.
        return std::unexpected(KivError::invalid_uri(
            std::string(trimmed), "path segment '" + std::string(*dot) + "' is not allowed"));
    }

    KivUri uri;
    uri.repository = std::string(pieces[0]);
    uri.entity_type = EntityType::unchecked(std::string(pieces[1]));
    // With pieces repo, t, a, b the id becomes "a/b"; a doubled '/' in the id comes back as one.
    for (std::size_t k = 2; k < pieces.size(); ++k) {
        if (k > 2) uri.entity_id += '/';
        uri.entity_id += pieces[k];
    }
    uri.fragment = std::move(fragment);
    return uri;
}

KivUri KivUri::make(std::string repository, EntityType entity_type, std::string entity_id) {
    KivUri uri;
    uri.repository = std::move(repository);
    uri.entity_type = std::move(entity_type);
    uri.entity_id = std::move(entity_id);
    return uri;
}

std::string KivUri::identity() const {
    std::string out(kPrefix);
    out += repository;
    out += '/';
    out += entity_type.str();
    out += '/';
    out += entity_id;
    return out;
}

std::string KivUri::to_string() const {
    std::string out = identity();
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

std::string KivUri::manifest_path() const {
    // The type world ignores entity_id.
    if (entity_type.is_world()) return "repository.yaml";
    return entity_type.str() + "/" + entity_id + ".yaml";
}

std::string KivUri::serialize() const {
    std::string out = "{\"repository\":";
    json::write_string(out, repository);
    out += ",\"entity_type\":";
    json::write_string(out, entity_type.str());
    out += ",\"entity_id\":";
    json::write_string(out, entity_id);
    out += ",\"fragment\":";
    // An absent fragment becomes JSON null, unlike an empty one, which is written as "".
    if (fragment) {
        json::write_string(out, *fragment);
    } else {
        out += "null";
    }
    out += '}';
    return out;
}

}  // namespace kiv::model
