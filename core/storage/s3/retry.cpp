/*
 * Decides which S3 failures are worth another attempt and paces the attempts. retryable and
 * retryable_status sort a libcurl result or an HTTP status into retry or final. After each
 * retryable failure, next on an Attempts object (built as the first attempt begins) says whether
 * another may start, after sleeping out a jittered back-off that doubles each time. Attempts keeps
 * a reference to its policy, so the policy must outlive it.
 */
#include "core/storage/s3/retry.hpp"

#include <algorithm>
#include <random>
#include <thread>

namespace kiv::storage::s3 {

namespace {

// Between half the back-off and all of it, so clients that failed together do not retry together.
std::chrono::milliseconds jittered(std::chrono::milliseconds backoff) {
    // One generator per thread, seeded once, so concurrent retries share no state and need no
    // lock.
    thread_local std::minstd_rand rng{std::random_device{}()};
    std::uniform_int_distribution<long> pick(backoff.count() / 2, backoff.count());
    return std::chrono::milliseconds(pick(rng));
}

}  // namespace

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

// Every status from 500 up is retried, while 403 or 404 is final.
bool retryable_status(long status) { return status == 429 || status >= 500; }

Attempts::Attempts(const RetryPolicy& policy)
    : policy_(policy), start_(std::chrono::steady_clock::now()), backoff_(policy.first_backoff) {}

bool Attempts::next() {
    const auto waited = std::chrono::steady_clock::now() - start_;
    // The coming wait counts against the budget: with 14.9 s gone, a 200 ms back-off and a 15 s
    // budget, no attempt starts.
    if (made_ >= policy_.max_attempts || waited + backoff_ > policy_.budget) return false;
    std::this_thread::sleep_for(jittered(backoff_));
    backoff_ = std::min(backoff_ * 2, policy_.max_backoff);
    ++made_;
    return true;
}

std::string Attempts::note() const {
    return made_ > 1 ? " after " + std::to_string(made_) + " attempts" : std::string();
}

}  // namespace kiv::storage::s3
