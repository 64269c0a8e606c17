// How hard an S3 request is tried: connection failures, time-outs, 429 and 5xx answers are tried again
// with exponential back-off and jitter, within a bounded number of attempts and a bounded time; anything
// else is final.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>

namespace kiv::storage::s3 {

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

// Whether a failure to get an answer is worth another attempt.
bool retryable(CURLcode code);
// Whether an answer is worth another attempt (429 and 5xx).
bool retryable_status(long status);

// The attempts at one request, the first begun on construction.
class Attempts {
public:
    explicit Attempts(const RetryPolicy& policy);

    // After a retryable failure: false when the policy allows no further attempt; otherwise waits out the
    // back-off and begins the next one.
    bool next();
    // " after N attempts" when more than one was made, else nothing.
    std::string note() const;

private:
    const RetryPolicy& policy_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::milliseconds backoff_;
    int made_ = 1;
};

}  // namespace kiv::storage::s3
