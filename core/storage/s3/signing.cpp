/*
 * Computes payload digests and sets up SigV4 signing on libcurl handles. sha256_pieces feeds the
 * data to OpenSSL in 4 MiB pieces and hex-encodes the result. sign gives libcurl the provider text
 * and the key pair, and signing_headers adds the digest and session-token lines.
 */
#include "core/storage/s3/signing.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace kiv::storage::s3 {

namespace {

// A cancelled digest checks for cancellation between pieces of this size.
constexpr std::size_t kDigestPiece = std::size_t{4} << 20;

std::optional<std::string> sha256_pieces(Bytes data, const std::atomic<bool>* cancelled) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    for (std::size_t at = 0; at < data.size(); at += kDigestPiece) {
        // A relaxed load is enough because only the flag itself is read; once it is set the digest
        // ends with nullopt. 9 MiB is fed as 4, 4 and 1 MiB.
        if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) return std::nullopt;
        EVP_DigestUpdate(ctx.get(), data.data() + at, std::min(kDigestPiece, data.size() - at));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    // Two hex digits per digest byte, so SHA-256's 32 bytes give 64 characters.
    std::string out(size * 2, '\0');
    for (unsigned i = 0; i < size; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0f];
    }
    return out;
}

}  // namespace

// A failed digest becomes an empty string rather than an error.
std::string sha256_hex(Bytes data) { return sha256_pieces(data, nullptr).value_or(""); }

std::optional<std::string> sha256_hex_cancellable(Bytes data, const std::atomic<bool>& cancelled) {
    return sha256_pieces(data, &cancelled);
}

std::string sigv4_provider(std::string_view region) { return "aws:amz:" + std::string(region) + ":s3"; }

void sign(CURL* handle, const std::string& provider, const Credentials& credentials) {
    curl_easy_setopt(handle, CURLOPT_AWS_SIGV4, provider.c_str());
    curl_easy_setopt(handle, CURLOPT_USERNAME, credentials.access_key_id.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, credentials.secret_access_key.c_str());
}

std::vector<std::string> signing_headers(const Credentials& credentials, const std::string& payload_sha256) {
    std::vector<std::string> lines{"x-amz-content-sha256: " + payload_sha256};
    if (!credentials.session_token.empty()) lines.push_back("x-amz-security-token: " + credentials.session_token);
    return lines;
}

}  // namespace kiv::storage::s3
