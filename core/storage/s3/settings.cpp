/*
 * Builds the S3 settings from the environment and turns them into where requests go. from_env
 * reads the region and key variables. resolve_endpoint parses the given or regional endpoint with
 * libcurl's URL parser and keeps only scheme, host, port and path, and object_url joins that base
 * with the encoded bucket and key. display_endpoint and redact keep passwords and secret keys out
 * of the texts built from these.
 */
#include "core/storage/s3/settings.hpp"

#include <curl/curl.h>

#include <memory>

#include "core/os/env.hpp"

namespace kiv::storage::s3 {

namespace {

// An empty value counts as unset.
std::optional<std::string> env(const char* name) {
    auto value = os::env_raw(name);
    // A variable exported as empty falls through to the next choice, as AWS_REGION does to
    // AWS_DEFAULT_REGION.
    if (value && value->empty()) return std::nullopt;
    return value;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_loopback_host(std::string_view host) {
    // A bracketed IPv6 literal such as "[::1]" is unwrapped before comparing.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (equals_ignoring_case(host, "localhost") || host == "::1") return true;
    if (host.substr(0, 4) != "127.") return false;
    for (char c : host)
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    return true;
}

struct UrlPart {
    char* text = nullptr;
    // curl_url_get allocates the text; freeing it here covers both the early return and the copy.
    ~UrlPart() { curl_free(text); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    UrlPart p;
    if (curl_url_get(url, part, &p.text, 0) != CURLUE_OK || p.text == nullptr) return std::nullopt;
    return std::string(p.text);
}

}  // namespace

Settings Settings::from_env() {
    Settings s;
    s.region = env("AWS_REGION").value_or(env("AWS_DEFAULT_REGION").value_or("us-east-1"));
    auto id = env("AWS_ACCESS_KEY_ID");
    auto secret = env("AWS_SECRET_ACCESS_KEY");
    // Only both key variables together make credentials. Neither leaves them unset, and just one
    // records a problem that Client::build refuses.
    if (id && secret) {
        s.credentials = Credentials{*id, *secret, env("AWS_SESSION_TOKEN").value_or("")};
    } else if (id) {
        s.credentials_problem = "AWS_ACCESS_KEY_ID is set but AWS_SECRET_ACCESS_KEY is not";
    } else if (secret) {
        s.credentials_problem = "AWS_SECRET_ACCESS_KEY is set but AWS_ACCESS_KEY_ID is not";
    }
    return s;
}

std::string display_endpoint(std::string_view endpoint) {
    const std::size_t scheme = endpoint.find("://");
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t end = endpoint.find_first_of("/?#", start);
    const std::size_t at = endpoint.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < start) return std::string(endpoint);
    return std::string(endpoint.substr(0, start)) + "***" + std::string(endpoint.substr(at));
}

std::expected<Endpoint, ObjectStoreError> resolve_endpoint(const Settings& settings) {
    const std::string given =
        settings.endpoint ? *settings.endpoint : "https://s3." + settings.region + ".amazonaws.com";
    auto invalid = [&](std::string why) {
        return std::unexpected(ObjectStoreError{"invalid S3 endpoint '" + display_endpoint(given) + "': " + why});
    };
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url) return invalid("out of memory");
    if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, given.c_str(), 0); rc != CURLUE_OK)
        return invalid(curl_url_strerror(rc));
    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    auto host = url_part(url.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return invalid("no host");
    Endpoint out;
    out.https = equals_ignoring_case(*scheme, "https");
    if (!out.https && !equals_ignoring_case(*scheme, "http")) return invalid("the scheme must be http or https");
    if (!out.https && !settings.allow_http)
        return invalid("plain HTTP is allowed only for an endpoint that begins with \"http://\"");
    out.loopback = is_loopback_host(*host);
    // The base is rebuilt from parsed parts, so user information, query and fragment of the given
    // endpoint are dropped.
    out.base = (out.https ? "https://" : "http://") + *host;
    if (auto port = url_part(url.get(), CURLUPART_PORT)) out.base += ":" + *port;
    std::string path = url_part(url.get(), CURLUPART_PATH).value_or("");
    while (!path.empty() && path.back() == '/') path.pop_back();
    out.base += path;
    return out;
}

std::string percent_encode(std::string_view text, bool keep_slash) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved || (keep_slash && c == '/')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // High nibble first, upper-case: a space (0x20) becomes "%20", and with keep_slash
            // false '/' becomes "%2F".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0f]);
        }
    }
    return out;
}

std::string object_url(const Endpoint& endpoint, std::string_view bucket, std::string_view key) {
    // The bucket's slashes are encoded and the key's kept, so key "a/b c" in bucket "bk" gives
    // base + "/bk/a/b%20c".
    return endpoint.base + "/" + percent_encode(bucket, false) + "/" + percent_encode(key, true);
}

std::string redact(std::string text, const std::optional<Credentials>& credentials) {
    if (!credentials) return text;
    for (const std::string* secret : {&credentials->secret_access_key, &credentials->session_token}) {
        if (secret->empty()) continue;
        // The search resumes three characters on, the length of "***", so a replacement just made
        // is not searched again.
        for (std::size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + 3))
            text.replace(at, secret->size(), "***");
    }
    return text;
}

}  // namespace kiv::storage::s3
