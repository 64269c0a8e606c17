/*
 * Implements the S3 object store over libcurl. head() and put() both go through send(), which
 * builds one Request (URL, signing headers when credentials are set, a content type for PUT),
 * leases an easy handle from the pool, and on each attempt resets and configures that handle with
 * a fresh Transfer before performing it. Transport failures and retryable statuses loop until
 * Attempts gives up. head() and put_with_digest() sort the final answer, and failure() and
 * refused() turn refusals into redacted error text. stage() hands the payload's SHA-256 to a
 * runtime worker so that Staged::finish can sign without computing it again.
 */
#include "core/storage/s3/client.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/storage/s3/reply.hpp"
#include "core/storage/s3/signing.hpp"

namespace kiv::storage::s3 {

namespace {

// Signing needs the payload's SHA-256; from this size on it is computed while the caller hashes.
constexpr std::size_t kStageThreshold = std::size_t{1} << 20;
// Enough of an error answer to find its code and message.
constexpr std::size_t kMaxErrorBody = 64 * 1024;

// Owns a libcurl header list and frees it at scope end; when curl_slist_append fails it returns
// null and the old list is kept, so only that one line is lost, not the whole list.
struct Slist {
    curl_slist* list = nullptr;
    Slist() = default;
    Slist(const Slist&) = delete;
    Slist& operator=(const Slist&) = delete;
    ~Slist() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
    }
};

}  // namespace

// A digest computed ahead of the PUT: the worker writes `sha256` while `data` stays borrowed from
// the caller.
struct Client::Staged final : StagedPut {
    const Client* client = nullptr;
    Bytes data;
    std::optional<std::string> sha256;
    // The worker writes `sha256` through a raw pointer to this object, so the handle's destructor
    // must cancel and wait for it before `sha256` and `data` go away.
    Runtime::JobHandle job;  // declared last: destroyed first

    std::expected<void, ObjectStoreError> finish(const std::string& key) override;
};

// The parts shared by every attempt: headers are built once, and is_put() picks upload or HEAD
// setup in configure().
struct Client::Request {
    const char* method;
    std::string url;
    Bytes body;
    Slist headers;
    bool is_put() const { return std::strcmp(method, "PUT") == 0; }
};

// Made afresh for each attempt, so the upload offset starts at 0 and the kept answer starts empty.
struct Client::Transfer {
    Bytes body;
    std::size_t offset = 0;
    Response response;
    char errbuf[CURL_ERROR_SIZE] = {0};

    // Copies what remains from `offset`, up to the buffer size; returning 0 ends the upload.
    // Example: a 10-byte body at offset 8 with a 16-byte buffer copies 2 bytes, and the next call
    // returns 0.
    static size_t read(char* buffer, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const std::size_t n = std::min(size * count, t->body.size() - t->offset);
        std::memcpy(buffer, t->body.data() + t->offset, n);
        t->offset += n;
        return n;
    }
    // Lets libcurl rewind the upload when it must resend the body. Only absolute positions from 0
    // to the body size are accepted; the body size itself leaves nothing more to send.
    static int seek(void* user, curl_off_t offset, int origin) {
        auto* t = static_cast<Transfer*>(user);
        if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > t->body.size())
            return CURL_SEEKFUNC_CANTSEEK;
        t->offset = static_cast<std::size_t>(offset);
        return CURL_SEEKFUNC_OK;
    }
    // Stores at most kMaxErrorBody bytes but always reports all `n` as taken, because returning
    // less makes libcurl abort the transfer.
    static size_t keep(char* data, size_t size, size_t count, void* user) {
        auto& body = static_cast<Transfer*>(user)->response.body;
        const std::size_t n = size * count;
        if (body.size() < kMaxErrorBody) body.append(data, std::min(n, kMaxErrorBody - body.size()));
        return n;
    }
};

Client::Client(Settings settings, Endpoint endpoint, RetryPolicy policy)
    : settings_(std::move(settings)), endpoint_(std::move(endpoint)), policy_(policy),
      sigv4_(sigv4_provider(settings_.region)) {}

// Checks settings before any client exists. A ':' in the region is refused before it reaches
// sigv4_provider. Endpoint errors are redacted with the credentials, as failure() does.
std::expected<std::unique_ptr<Client>, ObjectStoreError> Client::build(Settings settings, RetryPolicy policy) {
    if (settings.credentials_problem) return std::unexpected(ObjectStoreError{*settings.credentials_problem});
    if (settings.region.find(':') != std::string::npos)
        return std::unexpected(ObjectStoreError{"invalid region '" + settings.region + "'"});
    auto endpoint = resolve_endpoint(settings);
    if (!endpoint) return std::unexpected(ObjectStoreError{redact(endpoint.error().text, settings.credentials)});
    return std::unique_ptr<Client>(new Client(std::move(settings), std::move(*endpoint), policy));
}

// Called after curl_easy_reset on every attempt, so each option, including callbacks bound to this
// attempt's Transfer, must be set again here.
void Client::configure(CURL* h, Request& request, Transfer& transfer) const {
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, endpoint_.https ? "https" : "http,https");
    // Keeps "." and ".." segments of a key as sent, so they are not collapsed into another
    // object's path.
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(policy_.connect_timeout.count()));
    // A transfer moving under one byte per second for the stall timeout is aborted.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(policy_.stall_timeout.count()));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer.errbuf);
    // An empty proxy string stops libcurl from using a proxy taken from the environment for
    // loopback endpoints.
    if (endpoint_.loopback) curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, request.headers.list);
    if (settings_.credentials) sign(h, sigv4_, *settings_.credentials);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::keep);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (request.is_put()) {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &Transfer::read);
        curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &Transfer::seek);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, &transfer);
        // A known size lets libcurl send Content-Length instead of chunked encoding.
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // The payload follows its headers at once. (An empty "Expect:" header would suppress the
        // announcement instead, but the signer would sign a header that is never sent.)
        curl_easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, 0L);
    } else {
        // Makes the request a HEAD and reads no body.
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    }
}

// Any answer whose status is not retryable, 404 and 403 included, comes back as a Response for the
// caller to sort.
std::expected<Client::Response, ObjectStoreError> Client::send(const char* method, const std::string& key,
                                                               Bytes body, const std::string& payload_sha256) const {
    Request request{method, object_url(endpoint_, settings_.bucket, key), body, {}};
    if (settings_.credentials)
        for (const std::string& line : signing_headers(*settings_.credentials, payload_sha256))
            request.headers.add(line);
    if (request.is_put()) request.headers.add("Content-Type: application/octet-stream");

    // The lease returns the handle to the pool on every return path below, errors included.
    const HandlePool::Lease handle = pool_.lease();
    if (handle.get() == nullptr) return std::unexpected(failure(method, request.url, "out of memory"));
    for (Attempts attempts(policy_);;) {
        Transfer transfer;
        transfer.body = body;
        // Clears the previous attempt's options while libcurl keeps the handle's live connections.
        curl_easy_reset(handle.get());
        configure(handle.get(), request, transfer);
        const CURLcode rc = curl_easy_perform(handle.get());
        std::string problem;
        bool again = true;
        if (rc != CURLE_OK) {
            problem = curl_easy_strerror(rc);
            // The error buffer is appended only when it adds to the generic text for the code.
            if (transfer.errbuf[0] != '\0' && problem != transfer.errbuf)
                problem += " (" + std::string(transfer.errbuf) + ")";
            again = retryable(rc);
        } else {
            curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &transfer.response.status);
            // Retryable statuses fall through, and their text becomes the problem shown if the
            // retries run out.
            if (!retryable_status(transfer.response.status)) return std::move(transfer.response);
            problem = reply_problem(transfer.response.status, transfer.response.body);
        }
        // Stops on a transport error that is not retryable, or once Attempts allows no further
        // try; a 503 on every try ends with "status 503 Service Unavailable".
        if (!again || !attempts.next())
            return std::unexpected(failure(method, request.url + " failed" + attempts.note(), problem));
    }
}

// Builds text such as "PUT <url> failed: status 403 Forbidden (AccessDenied: ...)" and redacts it
// with the credentials.
ObjectStoreError Client::failure(std::string_view method, std::string_view what, std::string_view problem) const {
    std::string text(method);
    text.append(" ").append(what).append(": ").append(problem);
    return ObjectStoreError{redact(std::move(text), settings_.credentials)};
}

ObjectStoreError Client::refused(const char* method, const std::string& key, const Response& response) const {
    return failure(method, object_url(endpoint_, settings_.bucket, key) + " failed",
                   reply_problem(response.status, response.body));
}

// HEAD has no body, so it signs with the empty payload's digest. 2xx is Found, 404 is NotFound,
// and any other final status is an error.
std::expected<HeadResult, ObjectStoreError> Client::head(const std::string& key) const {
    auto response = send("HEAD", key, {}, kEmptyPayloadSha256);
    if (!response) return std::unexpected(std::move(response.error()));
    if (response->status >= 200 && response->status < 300) return HeadResult::Found;
    if (response->status == 404) return HeadResult::NotFound;
    return std::unexpected(refused("HEAD", key, *response));
}

std::expected<void, ObjectStoreError> Client::put_with_digest(const std::string& key, Bytes data,
                                                              const std::string& payload_sha256) const {
    auto response = send("PUT", key, data, payload_sha256);
    if (!response) return std::unexpected(std::move(response.error()));
    if (response->status >= 200 && response->status < 300) return {};
    return std::unexpected(refused("PUT", key, *response));
}

// The digest is computed only for signed requests; unsigned ones get an empty string.
std::expected<void, ObjectStoreError> Client::put(const std::string& key, Bytes data) const {
    return put_with_digest(key, data, settings_.credentials ? sha256_hex(data) : std::string());
}

std::size_t Client::stage_threshold() const { return kStageThreshold; }

// `sibling` is unused: the digest does not depend on where the object goes. Without credentials
// nullptr tells the caller to use put().
std::unique_ptr<StagedPut> Client::stage(Runtime& runtime, const std::optional<std::string>&, Bytes data) const {
    if (!settings_.credentials) return nullptr;  // unsigned requests need no digest
    auto staged = std::make_unique<Staged>();
    staged->client = this;
    staged->data = data;
    Staged* s = staged.get();
    s->job = runtime.spawn(
        [s, data](const std::atomic<bool>& cancelled) { s->sha256 = sha256_hex_cancellable(data, cancelled); });
    return staged;
}

// run_or_wait() computes the digest here when no worker has begun it, else waits; without a
// digest, put() computes one itself.
std::expected<void, ObjectStoreError> Client::Staged::finish(const std::string& key) {
    job.run_or_wait();
    if (!sha256) return client->put(key, data);
    return client->put_with_digest(key, data, *sha256);
}

}  // namespace kiv::storage::s3
