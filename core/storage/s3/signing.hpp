// SigV4 signing of S3 requests. libcurl signs (CURLOPT_AWS_SIGV4) but leaves two headers to us: the
// payload's SHA-256 as x-amz-content-sha256, which it signs with the others, and the session token's.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/object_store.hpp"
#include "core/storage/s3/settings.hpp"

namespace kiv::storage::s3 {

// The SHA-256 of the empty payload (a HEAD request's).
inline constexpr const char* kEmptyPayloadSha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The lower-case hexadecimal SHA-256 of `data`; empty if the digest cannot be computed.
std::string sha256_hex(Bytes data);
// The same in pieces, stopping early once `cancelled` is set: nullopt then, or on failure.
std::optional<std::string> sha256_hex_cancellable(Bytes data, const std::atomic<bool>& cancelled);

// libcurl's signing provider text for S3 in `region`: "aws:amz:<region>:s3".
std::string sigv4_provider(std::string_view region);

// Has libcurl sign `handle`'s request for `provider` with `credentials`.
void sign(CURL* handle, const std::string& provider, const Credentials& credentials);

// The header lines a signed request needs beside libcurl's own.
std::vector<std::string> signing_headers(const Credentials& credentials, const std::string& payload_sha256);

}  // namespace kiv::storage::s3
