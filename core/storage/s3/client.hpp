// The S3 object store: HEAD and PUT of objects in one bucket over libcurl, path-style, signed with SigV4
// when credentials are set (signing.hpp), tried again on passing failures (retry.hpp), over easy handles
// that keep their connections (handle_pool.hpp). How a refusal is shown is reply.hpp's.
#pragma once

#include <memory>
#include <string>

#include "core/storage/object_store.hpp"
#include "core/storage/s3/handle_pool.hpp"
#include "core/storage/s3/retry.hpp"
#include "core/storage/s3/settings.hpp"

namespace kiv::storage::s3 {

class Client final : public ObjectStore {
public:
    static std::expected<std::unique_ptr<Client>, ObjectStoreError> build(Settings settings,
                                                                           RetryPolicy policy = {});

    std::expected<HeadResult, ObjectStoreError> head(const std::string& key) const override;
    std::expected<void, ObjectStoreError> put(const std::string& key, Bytes data) const override;

    std::size_t stage_threshold() const override;
    // Computes the payload's SHA-256 (which signing needs) while the caller hashes it.
    std::unique_ptr<StagedPut> stage(Runtime& runtime, const std::optional<std::string>& sibling,
                                     Bytes data) const override;

    const Endpoint& endpoint() const { return endpoint_; }

private:
    struct Staged;  // the payload's digest, computed on a worker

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
    void configure(CURL* handle, Request& request, Transfer& transfer) const;
    std::expected<void, ObjectStoreError> put_with_digest(const std::string& key, Bytes data,
                                                          const std::string& payload_sha256) const;
    // "<method> <what>: <problem>" with every secret masked.
    ObjectStoreError failure(std::string_view method, std::string_view what, std::string_view problem) const;
    ObjectStoreError refused(const char* method, const std::string& key, const Response& response) const;

    Settings settings_;
    Endpoint endpoint_;
    RetryPolicy policy_;
    std::string sigv4_;  // libcurl's signing provider for the region
    HandlePool pool_;
};

}  // namespace kiv::storage::s3
