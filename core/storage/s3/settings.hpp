// How the S3 client is set up: the bucket, the endpoint and whether it may speak plain HTTP (given by the
// storage engine), the region and the credentials (from the usual AWS_ variables), and the helpers that
// turn a key into a request URL and keep secrets out of every text.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/storage/error.hpp"

namespace kiv::storage::s3 {

struct Credentials {
    std::string access_key_id;
    std::string secret_access_key;
    std::string session_token;  // empty when there is none
};

struct Settings {
    std::string bucket;
    std::optional<std::string> endpoint;  // none: the service's regional endpoint
    bool allow_http = false;
    std::string region;                   // AWS_REGION, else AWS_DEFAULT_REGION, else "us-east-1"
    // AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY (with AWS_SESSION_TOKEN when set); none when neither key
    // variable is set, and then requests go unsigned. No other source (no instance metadata) is asked.
    std::optional<Credentials> credentials;
    // Set when only one of the two key variables is set: the client refuses to build.
    std::optional<std::string> credentials_problem;

    // Region and credentials from the environment; bucket and endpoint are the caller's.
    static Settings from_env();
};

// Where requests go: "scheme://host[:port][/path]" without user information, query or trailing "/".
struct Endpoint {
    std::string base;
    bool loopback = false;  // localhost, 127.0.0.0/8 or ::1: reached without any proxy
    bool https = false;
};

// Checks the endpoint and settles where requests go. Plain HTTP only when `settings.allow_http`.
std::expected<Endpoint, ObjectStoreError> resolve_endpoint(const Settings& settings);

// The endpoint as it may be shown: user information (which may hold a password) masked.
std::string display_endpoint(std::string_view endpoint);

// Percent-encoding of everything but the unreserved characters (A-Z a-z 0-9 - . _ ~), and "/" when
// `keep_slash`; upper-case hexadecimal digits.
std::string percent_encode(std::string_view text, bool keep_slash);

// The path-style URL of `key` in `bucket`.
std::string object_url(const Endpoint& endpoint, std::string_view bucket, std::string_view key);

// `text` with every occurrence of the secret key and the session token replaced by "***".
std::string redact(std::string text, const std::optional<Credentials>& credentials);

}  // namespace kiv::storage::s3
