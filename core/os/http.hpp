// The one owner of libcurl's process-wide set-up: every easy handle is made here, after that set-up has run
// once, so no user has to remember it (and none runs it a second time).
#pragma once

#include <curl/curl.h>

#include <memory>

namespace kiv::os {

struct HttpHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using HttpHandle = std::unique_ptr<CURL, HttpHandleDeleter>;

// A fresh easy handle; null when libcurl cannot make one (out of memory).
HttpHandle new_http_handle();

}  // namespace kiv::os
