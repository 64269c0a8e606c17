// The S3 object store: HEAD and PUT of objects in one bucket over libcurl, path-style, signed with SigV4
// when credentials are set. Connection failures, time-outs, 429 and 5xx answers are retried with
// exponential back-off within a bounded time; other answers are final. Connections are kept and reused
// across requests and threads, and never shared with a forked child.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "core/storage/object_store.hpp"
#include "core/storage/s3_settings.hpp"

namespace kiv::storage::s3 {

// How hard a request is tried.
struct RetryPolicy {
    int max_attempts = 4;
    std::chrono::milliseconds first_backoff{100};
    std::chrono::milliseconds max_backoff{2000};
    // No new attempt starts once this much time has passed since the first.
    std::chrono::milliseconds budget{15000};
    std::chrono::milliseconds connect_timeout{5000};
    // A transfer slower than one byte a second for this long is abandoned.
    std::chrono::seconds stall_timeout{30};
};

class Client final : public ObjectStore {
public:
    static std::expected<std::unique_ptr<Client>, ObjectStoreError> build(Settings settings,
                                                                           RetryPolicy policy = {});
    ~Client() override;

    std::expected<HeadResult, ObjectStoreError> head(const std::string& key) const override;
    std::expected<void, ObjectStoreError> put(const std::string& key, Bytes data) const override;

    std::size_t stage_threshold() const override;
    // Computes the payload's SHA-256 (which signing needs) while the caller hashes it.
    std::unique_ptr<StagedPut> stage(Runtime& runtime, const std::optional<std::string>& sibling,
                                     Bytes data) const override;
    std::expected<void, ObjectStoreError> put_staged(StagedPut& staged, const std::string& key,
                                                     Bytes data) const override;

    const Endpoint& endpoint() const { return endpoint_; }

    struct HandlePool;

private:
    Client(Settings settings, Endpoint endpoint, RetryPolicy policy);

    struct Response {
        long status = 0;
        std::string body;
    };
    struct Request;   // one request: method, URL, payload, headers
    struct Transfer;  // one attempt at it: upload position, answer, error text

    // Sends with retries; any final answer comes back, failures to get one are errors.
    std::expected<Response, ObjectStoreError> send(const char* method, const std::string& key, Bytes body,
                                                   const std::string& payload_sha256) const;
    void configure(void* handle, Request& request, Transfer& transfer) const;
    std::expected<void, ObjectStoreError> put_with_digest(const std::string& key, Bytes data,
                                                          const std::string& payload_sha256) const;
    HandlePool& pool() const;
    // "<method> <what>: <problem>" with every secret masked.
    ObjectStoreError failure(std::string_view method, std::string_view what, std::string_view problem) const;
    ObjectStoreError refused(const char* method, const std::string& key, const Response& response) const;

    Settings settings_;
    Endpoint endpoint_;
    RetryPolicy policy_;
    std::string sigv4_;  // "aws:amz:<region>:s3"
    mutable std::atomic<HandlePool*> pool_{nullptr};
};

// The lower-case hexadecimal SHA-256 of `data`.
std::string sha256_hex(Bytes data);

}  // namespace kiv::storage::s3
