/*
 * Implements the S3 object store over libcurl. head and put go through send, which builds the
 * path-style URL and headers once and then runs each attempt on a pooled easy handle that
 * configure sets up afresh. Each outcome is sorted into a final answer, a retryable failure or an
 * error, and failure and refused turn problems into redacted messages. Signed PUTs need the
 * payload digest: stage computes it on a runtime job while the caller hashes, and put_staged waits
 * for it before sending. Handles live in a per-process pool that is made lazily and replaced after
 * a fork.
 */
#include "core/storage/s3_client.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace kiv::storage::s3 {

namespace {

// Sent as the digest of a HEAD, which carries no payload.
constexpr const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Signing needs the payload's SHA-256; from this size on it is computed while the caller hashes.
constexpr std::size_t kStageThreshold = std::size_t{1} << 20;
// The digest is fed in 4 MiB pieces so that cancellation is checked between them.
constexpr std::size_t kDigestPiece = std::size_t{4} << 20;
// Enough of an error answer to find its code and message.
constexpr std::size_t kMaxErrorBody = 64 * 1024;

// curl_global_init must run before any handle is made; call_once runs it exactly once even when
// several builds start together.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns a header list; copying is deleted so that the list is freed once.
struct Slist {
    curl_slist* list = nullptr;
    Slist() = default;
    Slist(const Slist&) = delete;
    Slist& operator=(const Slist&) = delete;
    ~Slist() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        // curl_slist_append returns null when it cannot allocate; the list then keeps its earlier
        // lines and this one is left out.
        if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
    }
};

bool retryable(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

// The overload on an HTTP status: 429 and any status of 500 or more are retried.
bool retryable(long status) { return status == 429 || status >= 500; }

// "status 404 Not Found" and the like.
std::string status_text(long status) {
    static constexpr std::pair<long, const char*> kReasons[] = {
        {301, "Moved Permanently"}, {307, "Temporary Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
        {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {409, "Conflict"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
        {429, "Too Many Requests"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
    std::string out = "status " + std::to_string(status);
    // Codes missing from the table keep the bare number: 418 gives "status 418".
    for (auto [code, reason] : kReasons)
        if (code == status) return out + " " + reason;
    return out;
}

std::string xml_unescape(std::string_view s) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    std::string out;
    // One pass, matched at each '&': "&amp;lt;" becomes "&lt;", not "<", and an entity not in the
    // table, such as "&#60;", is copied as it stands.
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

std::optional<std::string> xml_element(std::string_view body, std::string_view name) {
    std::string open = "<";
    open.append(name).push_back('>');
    std::string close = "</";
    close.append(name).push_back('>');
    const std::size_t start = body.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    // Only the first element of that name is taken, and one written with attributes, such as <Code
    // x="1">, is not found.
    const std::size_t end = body.find(close, start + open.size());
    if (end == std::string_view::npos) return std::nullopt;
    return xml_unescape(body.substr(start + open.size(), end - start - open.size()));
}

// " (Code: Message)" from an S3 error answer, or nothing. Only these two elements are shown: an answer may
// echo the signed request, session token included.
std::string error_detail(std::string_view body) {
    auto code = xml_element(body, "Code");
    auto message = xml_element(body, "Message");
    if (!code && !message) return {};
    // With only a message the text is " (Message)", and with only a code it is " (Code)".
    std::string out = " (" + code.value_or("");
    if (code && message) out += ": ";
    return out + message.value_or("") + ")";
}

std::string attempts_note(int attempts) {
    return attempts > 1 ? " after " + std::to_string(attempts) + " attempts" : std::string();
}

// Between half the back-off and all of it, so clients that failed together do not retry together.
std::chrono::milliseconds jittered(std::chrono::milliseconds backoff) {
    // Per-thread generator seeded once; a 400 ms back-off gives a wait of 200 to 400 ms.
    thread_local std::minstd_rand rng{std::random_device{}()};
    std::uniform_int_distribution<long> pick(backoff.count() / 2, backoff.count());
    return std::chrono::milliseconds(pick(rng));
}

// The digest in pieces, so a cancelled computation stops early (nullopt then).
std::optional<std::string> sha256_pieces(Bytes data, const std::atomic<bool>* cancelled) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    // 9 MiB is digested as 4, 4 and 1 MiB, with the flag checked before each piece.
    for (std::size_t at = 0; at < data.size(); at += kDigestPiece) {
        if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) return std::nullopt;
        EVP_DigestUpdate(ctx.get(), data.data() + at, std::min(kDigestPiece, data.size() - at));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(size * 2, '\0');
    for (unsigned i = 0; i < size; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0f];
    }
    return out;
}

// sha256 stays nullopt when the digest was cancelled or could not be computed.
struct S3Staged final : StagedPut {
    std::optional<std::string> sha256;
    Runtime::JobHandle job;  // declared last: destroyed first
};

}  // namespace

std::string sha256_hex(Bytes data) { return sha256_pieces(data, nullptr).value_or(""); }

// Easy handles keep their connections between requests. A forked child never uses its parent's: a
// connection carries one conversation, and the parent may still be in it.
struct Client::HandlePool {
    // The pid that made the pool; pool() compares it with the current pid to notice a fork.
    pid_t pid = ::getpid();
    std::mutex mu;
    std::vector<CURL*> idle;

    ~HandlePool() {
        for (CURL* h : idle) curl_easy_cleanup(h);
    }
    CURL* take() {
        {
            std::lock_guard lock(mu);
            if (!idle.empty()) {
                CURL* h = idle.back();
                idle.pop_back();
                return h;
            }
        }
        // Made outside the lock when none is idle; this may be null when curl_easy_init fails.
        return curl_easy_init();
    }
    void give_back(CURL* h) {
        std::lock_guard lock(mu);
        // Idle handles are freed only with the pool, so the pool grows to the largest number of
        // requests run at once.
        idle.push_back(h);
    }
};

namespace {

// A handle taken from the pool for one request and given back on every way out.
class PooledHandle {
public:
    explicit PooledHandle(Client::HandlePool& pool) : pool_(pool), h_(pool.take()) {}
    PooledHandle(const PooledHandle&) = delete;
    PooledHandle& operator=(const PooledHandle&) = delete;
    ~PooledHandle() {
        // A null handle from a failed curl_easy_init is not given back.
        if (h_ != nullptr) pool_.give_back(h_);
    }
    CURL* get() const { return h_; }

private:
    Client::HandlePool& pool_;
    CURL* h_;
};

}  // namespace

struct Client::Request {
    const char* method;
    std::string url;
    Bytes body;
    Slist headers;
    // Only PUT uploads; every other method is sent without a body.
    bool is_put() const { return std::strcmp(method, "PUT") == 0; }
};

struct Client::Transfer {
    Bytes body;
    std::size_t offset = 0;
    Response response;
    char errbuf[CURL_ERROR_SIZE] = {0};

    static size_t read(char* buffer, size_t size, size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        // Copies no more than libcurl's buffer holds; returning 0 once the body is used up ends
        // the upload.
        const std::size_t n = std::min(size * count, t->body.size() - t->offset);
        std::memcpy(buffer, t->body.data() + t->offset, n);
        t->offset += n;
        return n;
    }
    // Lets libcurl move the upload position: only absolute offsets from 0 to the body size are
    // accepted, and anything else is answered with "cannot seek".
    static int seek(void* user, curl_off_t offset, int origin) {
        auto* t = static_cast<Transfer*>(user);
        if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > t->body.size())
            return CURL_SEEKFUNC_CANTSEEK;
        t->offset = static_cast<std::size_t>(offset);
        return CURL_SEEKFUNC_OK;
    }
    static size_t keep(char* data, size_t size, size_t count, void* user) {
        auto& body = static_cast<Transfer*>(user)->response.body;
        const std::size_t n = size * count;
        // Keeps at most 64 KiB but reports every byte as taken, since returning less would make
        // libcurl abort the transfer.
        if (body.size() < kMaxErrorBody) body.append(data, std::min(n, kMaxErrorBody - body.size()));
        return n;
    }
};

// sigv4_ is built from settings_, which is initialised first because it is declared first.
Client::Client(Settings settings, Endpoint endpoint, RetryPolicy policy)
    : settings_(std::move(settings)), endpoint_(std::move(endpoint)), policy_(policy),
      sigv4_("aws:amz:" + settings_.region + ":s3") {}

Client::~Client() {
    HandlePool* p = pool_.load();
    // Another process's handles hold its connections: left alone.
    if (p != nullptr && p->pid == ::getpid()) delete p;
}

std::expected<std::unique_ptr<Client>, ObjectStoreError> Client::build(Settings settings, RetryPolicy policy) {
    global_init();
    // A half-set key pair stops the build before anything else is checked.
    if (settings.credentials_problem) return std::unexpected(ObjectStoreError{*settings.credentials_problem});
    // A ':' would break the colon-separated signing provider text that is built from the region.
    if (settings.region.find(':') != std::string::npos)
        return std::unexpected(ObjectStoreError{"invalid region '" + settings.region + "'"});
    auto endpoint = resolve_endpoint(settings);
    // The endpoint error may quote the endpoint, so the secrets are masked out of it as well.
    if (!endpoint) return std::unexpected(ObjectStoreError{redact(endpoint.error().text, settings.credentials)});
    return std::unique_ptr<Client>(new Client(std::move(settings), std::move(*endpoint), policy));
}

Client::HandlePool& Client::pool() const {
    // Acquire pairs with the exchange below, so a pool seen here is fully built.
    HandlePool* p = pool_.load(std::memory_order_acquire);
    const pid_t pid = ::getpid();
    // A null pool, or one made before a fork, is replaced; the old one is not freed, since its
    // handles hold the parent's connections.
    while (p == nullptr || p->pid != pid) {
        auto* fresh = new HandlePool();
        // When two threads race, one pool wins and the loser's is deleted; the loop then returns
        // the winner once it matches this pid.
        if (pool_.compare_exchange_strong(p, fresh, std::memory_order_acq_rel)) return *fresh;
        delete fresh;  // another thread installed one; `p` now holds it
    }
    return *p;
}

void Client::configure(void* handle, Request& request, Transfer& transfer) const {
    CURL* h = handle;
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // libcurl is kept from using signals, which matters when handles run on several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Only an http endpoint lets libcurl use plain http.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, endpoint_.https ? "https" : "http,https");
    // Keeps "." and ".." segments of a key as they are instead of letting libcurl collapse them.
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(policy_.connect_timeout.count()));
    // With LOW_SPEED_TIME: under 1 byte a second for stall_timeout seconds ends the transfer as a
    // time-out, which is retryable.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(policy_.stall_timeout.count()));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer.errbuf);
    // An empty proxy string turns off every proxy, including those set in the environment.
    if (endpoint_.loopback) curl_easy_setopt(h, CURLOPT_PROXY, "");
    // The header list is read during perform, so it must outlive every attempt; it belongs to the
    // request, which does.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, request.headers.list);
    if (const auto& creds = settings_.credentials) {
        curl_easy_setopt(h, CURLOPT_AWS_SIGV4, sigv4_.c_str());
        curl_easy_setopt(h, CURLOPT_USERNAME, creds->access_key_id.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, creds->secret_access_key.c_str());
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::keep);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (request.is_put()) {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &Transfer::read);
        curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &Transfer::seek);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, &transfer);
        // With a known size, libcurl sends the body with a length rather than in chunks.
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // The payload follows its headers at once. (An empty "Expect:" header would suppress the
        // announcement instead, but the signer would sign a header that is never sent.)
        curl_easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, 0L);
    } else {
        // HEAD: no body is asked for or read.
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    }
}

std::expected<Client::Response, ObjectStoreError> Client::send(const char* method, const std::string& key,
                                                               Bytes body, const std::string& payload_sha256) const {
    // The header list is built once and reused on every attempt.
    Request request{method, object_url(endpoint_, settings_.bucket, key), body, {}};
    if (const auto& creds = settings_.credentials) {
        request.headers.add("x-amz-content-sha256: " + payload_sha256);
        if (!creds->session_token.empty()) request.headers.add("x-amz-security-token: " + creds->session_token);
    }
    if (request.is_put()) request.headers.add("Content-Type: application/octet-stream");

    PooledHandle handle(pool());
    // A null handle means curl_easy_init failed.
    if (handle.get() == nullptr) return std::unexpected(failure(method, request.url, "out of memory"));
    const auto start = std::chrono::steady_clock::now();
    auto backoff = policy_.first_backoff;
    for (int attempt = 1;; ++attempt) {
        // A fresh Transfer for each attempt resets the upload offset, the answer and the error
        // text.
        Transfer transfer;
        transfer.body = body;
        // The reset clears the options of this handle's last request but keeps its connections, so
        // configure starts from the defaults.
        curl_easy_reset(handle.get());
        configure(handle.get(), request, transfer);
        const CURLcode rc = curl_easy_perform(handle.get());
        std::string problem;
        bool again = true;
        if (rc != CURLE_OK) {
            problem = curl_easy_strerror(rc);
            // libcurl's own detail is added only when it says more than the generic text.
            if (transfer.errbuf[0] != '\0' && problem != transfer.errbuf)
                problem += " (" + std::string(transfer.errbuf) + ")";
            again = retryable(rc);
        } else {
            curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &transfer.response.status);
            // Any status that is not retried, 403 or 404 included, comes back as an answer for the
            // caller to judge.
            if (!retryable(transfer.response.status)) return std::move(transfer.response);
            problem = status_text(transfer.response.status) + error_detail(transfer.response.body);
        }
        const auto waited = std::chrono::steady_clock::now() - start;
        // With the default policy, four attempts are separated by waits of about 50–100, 100–200
        // and 200–400 ms. The fourth failure, a failure that is not retried, or a spent budget
        // ends the loop.
        if (!again || attempt >= policy_.max_attempts || waited + backoff > policy_.budget)
            return std::unexpected(failure(method, request.url + " failed" + attempts_note(attempt), problem));
        std::this_thread::sleep_for(jittered(backoff));
        backoff = std::min(backoff * 2, policy_.max_backoff);
    }
}

ObjectStoreError Client::failure(std::string_view method, std::string_view what, std::string_view problem) const {
    std::string text(method);
    text.append(" ").append(what).append(": ").append(problem);
    // The whole message is masked, so a secret echoed in libcurl's error buffer is hidden too.
    return ObjectStoreError{redact(std::move(text), settings_.credentials)};
}

ObjectStoreError Client::refused(const char* method, const std::string& key, const Response& response) const {
    // The URL is rebuilt from the key and matches the one send used.
    return failure(method, object_url(endpoint_, settings_.bucket, key) + " failed",
                   status_text(response.status) + error_detail(response.body));
}

std::expected<HeadResult, ObjectStoreError> Client::head(const std::string& key) const {
    auto response = send("HEAD", key, {}, kEmptySha256);
    if (!response) return std::unexpected(std::move(response.error()));
    // A 403 is not taken as absent: it becomes an error that carries S3's code and message.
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

std::expected<void, ObjectStoreError> Client::put(const std::string& key, Bytes data) const {
    // Unsigned requests send no digest header, so no digest is computed and an empty one is
    // passed.
    return put_with_digest(key, data, settings_.credentials ? sha256_hex(data) : std::string());
}

std::size_t Client::stage_threshold() const { return kStageThreshold; }

std::unique_ptr<StagedPut> Client::stage(Runtime& runtime, const std::optional<std::string>&, Bytes data) const {
    if (!settings_.credentials) return nullptr;  // unsigned requests need no digest
    auto staged = std::make_unique<S3Staged>();
    S3Staged* s = staged.get();
    s->job = runtime.spawn(
        [s, data](const std::atomic<bool>& cancelled) { s->sha256 = sha256_pieces(data, &cancelled); });
    return staged;
}

std::expected<void, ObjectStoreError> Client::put_staged(StagedPut& staged, const std::string& key,
                                                         Bytes data) const {
    auto& s = static_cast<S3Staged&>(staged);
    s.job.run_or_wait();
    // A digest missing after the job, because it was cancelled or failed, is computed again by
    // put.
    if (!s.sha256) return put(key, data);
    return put_with_digest(key, data, *s.sha256);
}

}  // namespace kiv::storage::s3
