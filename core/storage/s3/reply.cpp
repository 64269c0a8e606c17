/*
 * Builds the displayable problem text for an S3 answer. status_text() adds a reason phrase for
 * known statuses. error_detail() extracts only the Code and Message elements from the body by
 * plain substring search and unescapes the five predefined XML entities.
 */
#include "core/storage/s3/reply.hpp"

#include <optional>
#include <utility>

namespace kiv::storage::s3 {

namespace {

// "status 404 Not Found" and the like.
std::string status_text(long status) {
    // Statuses missing from the table get their number only: 418 gives "status 418".
    static constexpr std::pair<long, const char*> kReasons[] = {
        {301, "Moved Permanently"}, {307, "Temporary Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
        {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {409, "Conflict"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
        {429, "Too Many Requests"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
    std::string out = "status " + std::to_string(status);
    for (auto [code, reason] : kReasons)
        if (code == status) return out + " " + reason;
    return out;
}

// Each entity is decoded once, so "&amp;lt;" gives "&lt;"; an '&' that begins none of them is
// copied unchanged.
std::string xml_unescape(std::string_view s) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        bool replaced = false;
        if (s[i] == '&') {
            for (auto [entity, c] : kEntities) {
                if (s.substr(i, entity.size()) == entity) {
                    out.push_back(c);
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out.push_back(s[i++]);
    }
    return out;
}

// Takes the first "<name>" and the next matching close tag; tags with attributes or self-closing
// ones are not found. "<Code>NoSuchKey</Code>" yields "NoSuchKey".
std::optional<std::string> xml_element(std::string_view body, std::string_view name) {
    std::string open = "<";
    open.append(name).push_back('>');
    std::string close = "</";
    close.append(name).push_back('>');
    const std::size_t start = body.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t end = body.find(close, start + open.size());
    if (end == std::string_view::npos) return std::nullopt;
    return xml_unescape(body.substr(start + open.size(), end - start - open.size()));
}

// " (Code: Message)" from an S3 error answer, or nothing.
std::string error_detail(std::string_view body) {
    auto code = xml_element(body, "Code");
    auto message = xml_element(body, "Message");
    if (!code && !message) return {};
    std::string out = " (" + code.value_or("");
    if (code && message) out += ": ";
    return out + message.value_or("") + ")";
}

}  // namespace

std::string reply_problem(long status, std::string_view body) { return status_text(status) + error_detail(body); }

}  // namespace kiv::storage::s3
